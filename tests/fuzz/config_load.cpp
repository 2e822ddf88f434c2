// Loads a configuration from arbitrary bytes.
#include "configuration.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// Swallows every Qt message while the target runs.
void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{ }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Installed once, on the first input, through a static set by a comma expression.
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;

    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);

    Configuration config;
    // An empty handler, so the configuration's own reports are dropped too.
    config.setMessageHandler([](Configuration::MessageKind, const QString &, const QString &) {});
    // A default-made record to compare against, because a refused load must leave config equal to
    // it.
    const Configuration before;
    if (!config.load(&buffer)) {
        // A refused file leaves the record as it was.
        if (config.serials != before.serials || config.groups != before.groups || config.bindings != before.bindings
            || config.crc != before.crc)
            std::abort();
        return 0;
    }
    // A loaded record must be valid, carry its own computed CRC, hold exactly BindingCount
    // bindings and stay within both maxima.
    if (!config.isValid() || config.crc != config.computeCrc() || config.bindings.size() != Configuration::BindingCount
        || config.serials.size() > Configuration::MaxAddress || config.groups.size() > Configuration::MaxGroup)
        std::abort();
    return 0;
}
