/*
 * Checks that a parsed HEX image is controller firmware. It flattens the segments through
 * buildFlatImage, which also reports the base address, and requires the metadata block to lie
 * inside the result. It then matches the code word, reads the version bytes, and compares the
 * stored CRC-32 with one computed over the whole buffer. Every failure returns metadata with ok
 * false and a message for the operator; ok is set only after all checks pass.
 */
#include "firmwareimage.h"

#include "firmwareconstants.h"

#include <QDebug>

#include <zlib.h>

using namespace FirmwareConstants;

namespace {

quint32 crc32Update(quint32 crc, const char *data, qsizetype size)
{
    // zlib's crc32_z continues a running CRC, so feeding the bytes piece by piece with each
    // previous result equals one call over all of them; a start value of 0 gives the plain CRC-32.
    return quint32(crc32_z(uLong(crc), reinterpret_cast<const Bytef *>(data), z_size_t(size)));
}

QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

quint32 calcCrc32(const QByteArray &data)
{
    return crc32Update(0, data.constData(), data.size());
}

FirmwareMetadata checkFirmwareImage(const FirmwareImage &image)
{
    FirmwareMetadata result;
    quint32 base = 0;
    const QByteArray flat = buildFlatImage(image, base);

    qDebug() << "=== DEBUG INFO ===";
    qDebug() << "Segments count:" << image.segments.size();
    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it)
        qDebug().noquote() << QStringLiteral("  segment addr=0x%1 size=%2").arg(hex8(it.key())).arg(it->size());
    qDebug().noquote() << "baseAddr =" << QStringLiteral("0x%1").arg(hex8(base));
    qDebug() << "image.size() =" << flat.size();

    // The metadata must lie inside the flat buffer: with base 0x08000000 the buffer needs at least
    // 0x8220 bytes to reach kMetadataEnd.
    if (flat.isEmpty() || base > kMetadataStart || quint64(base) + quint64(flat.size()) < kMetadataEnd) {
        result.error = QStringLiteral("В файле нет данных по адресу метаданных прошивки — это не "
                                      "файл прошивки ОРВЕН-К, либо файл повреждён");
        return result;
    }

    // These are offsets into the flat buffer; the check above keeps every metadata address at or
    // above base and before its end.
    const auto at = [&](quint32 address) { return qsizetype(address - base); };
    result.codeWord = flat.mid(at(kCodeWordAddress), kCodeWordSize);
    if (result.codeWord != codeWord()) {
        result.error = QStringLiteral("Кодовое слово не совпадает — выбранный файл не является прошивкой ОРВЕН-К");
        return result;
    }

    result.versionMajor = quint8(flat.at(at(kVersionMajorAddress)));
    result.versionMinor = quint8(flat.at(at(kVersionMinorAddress)));
    const qsizetype crcAt = at(kCrcAddress);
    // The stored CRC is little-endian: bytes 78 56 34 12 at kCrcAddress give 0x12345678.
    for (int i = 3; i >= 0; --i)
        result.expectedCrc = (result.expectedCrc << 8) | quint8(flat.at(crcAt + i));

    // The CRC field itself counts as four zero bytes.
    static const char zeros[4] = {0, 0, 0, 0};
    quint32 crc = crc32Update(0, flat.constData(), crcAt);
    crc = crc32Update(crc, zeros, 4);
    crc = crc32Update(crc, flat.constData() + crcAt + 4, flat.size() - crcAt - 4);
    result.computedCrc = crc;

    if (result.expectedCrc != result.computedCrc) {
        result.error = QStringLiteral("Контрольная сумма файла не совпадает (ожидалось 0x%1, "
                                      "посчитано 0x%2) — файл повреждён или был изменён после сборки")
                           .arg(hex8(result.expectedCrc), hex8(result.computedCrc));
        return result;
    }
    result.ok = true;
    return result;
}

QString firmwareVersionText(const FirmwareMetadata &metadata)
{
    return QStringLiteral("%1.%2").arg(uint(metadata.versionMajor)).arg(uint(metadata.versionMinor));
}
