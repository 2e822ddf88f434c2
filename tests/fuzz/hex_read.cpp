// Input: the contents of a HEX file.
#include "firmwareconstants.h"
#include "firmwareimage.h"
#include "hexfile.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

static void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{ }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Installed on the first input only; the previous handler is kept just so the call can sit in
    // a static initialiser.
    static const auto previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous);

    const FirmwareImage image = readHexData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!image.ok)
        return 0;
    if (image.segments.isEmpty())
        std::abort();
    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it) {
        // Each segment must be non-empty and inside flash; the end is summed in 64 bits so it
        // cannot wrap, e.g. 0xFFFFFFF0 + 0x20 stays 0x100000010.
        if (it->isEmpty() || it.key() < FirmwareConstants::kFlashStart
            || quint64(it.key()) + quint64(it->size()) > FirmwareConstants::kFlashEnd)
            std::abort();
    }
    quint32 base = 0;
    // base must come back as the first, lowest key of the segment map.
    const QByteArray flat = buildFlatImage(image, base);
    if (flat.isEmpty() || base != image.segments.firstKey())
        std::abort();
    // Every segment reads back unchanged from the flat image.
    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it) {
        // A segment at key k sits at offset k - base, e.g. key 0x08000100 with base 0x08000000 at
        // offset 0x100.
        if (flat.mid(it.key() - base, it->size()) != *it)
            std::abort();
    }
    const FirmwareMetadata md = checkFirmwareImage(image);
    if (md.ok != md.error.isEmpty())
        std::abort();
    return 0;
}
