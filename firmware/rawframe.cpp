/*
 * Builds and checks bootloader frames. buildRawFrame records the request in lastRequest.
 * rebuildRawFrame can then send the same bytes again, and parseRawFrame can check an answer's
 * address and command against the request. The CRC covers every byte from the start byte through
 * the data.
 */
#include "rawframe.h"

quint16 calcCrc16Modbus(const char *data, qsizetype size)
{
    // Initial value 0xFFFF, bits processed low bit first. Empty input returns 0xFFFF.
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 1)
                crc = quint16((crc >> 1) ^ 0xA001);
            else
                crc = quint16(crc >> 1);
        }
    }
    return crc;
}

quint16 calcCrc16Modbus(const QByteArray &data)
{
    return calcCrc16Modbus(data.constData(), data.size());
}

static QByteArray frameOf(quint8 address, quint8 command, const QByteArray &data)
{
    // The length and the CRC both go low byte first: 300 data bytes give length bytes 0x2C, 0x01.
    const quint16 length = quint16(data.size() & 0xFFFF);
    QByteArray frame;
    frame.reserve(data.size() + kRawFrameOverhead);
    frame.append(char(kRawFrameStart));
    frame.append(char(address));
    frame.append(char(command));
    frame.append(char(length & 0xFF));
    frame.append(char(length >> 8));
    frame.append(data);
    const quint16 crc = calcCrc16Modbus(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray buildRawFrame(RawFrame &lastRequest, quint8 address, quint8 command, const QByteArray &data)
{
    lastRequest.ok = true;
    lastRequest.address = address;
    lastRequest.command = command;
    lastRequest.data = data;
    return frameOf(address, command, data);
}

QByteArray rebuildRawFrame(const RawFrame &lastRequest)
{
    return frameOf(lastRequest.address, lastRequest.command, lastRequest.data);
}

static RawFrame failed(const QString &error)
{
    RawFrame result;
    result.error = error;
    return result;
}

static RawFrame tooShort(qsizetype received, qsizetype needed)
{
    return failed(QStringLiteral("Неполный ответ (получено байтов: %1, нужно: %2)").arg(received).arg(needed));
}

RawFrame parseRawFrame(const RawFrame &expected, const QByteArray &raw)
{
    const qsizetype size = raw.size();
    const auto byteAt = [&raw](qsizetype i) { return quint8(raw.at(i)); };

    // Checks follow the frame's order, so the error names the first wrong field. A short frame
    // reports the size it needed: the 7-byte overhead until the length is known, then length + 7,
    // for example 11 bytes for a length of 4. Bytes past that size are ignored.
    if (size < 1 || byteAt(0) != kRawFrameStart)
        return failed(QStringLiteral("Отсутствует стартовый байт"));

    if (size < 2)
        return tooShort(size, kRawFrameOverhead);
    if (byteAt(1) != expected.address) {
        RawFrame result = failed(QStringLiteral("Ответ от другого устройства (ожидался: 0x%1, получено: 0x%2)")
                                     .arg(uint(expected.address), 2, 16, QLatin1Char('0'))
                                     .arg(uint(byteAt(1)), 2, 16, QLatin1Char('0')));
        // The address actually received is kept so the caller can see which device answered.
        result.address = byteAt(1);
        return result;
    }

    if (size < 3)
        return tooShort(size, kRawFrameOverhead);
    if (byteAt(2) != expected.command)
        return failed(QStringLiteral("Ожидаемый ответ пришел от другой команды"));

    if (size < kRawFrameOverhead)
        return tooShort(size, kRawFrameOverhead);
    const qsizetype length = qsizetype(byteAt(3)) | (qsizetype(byteAt(4)) << 8);
    const qsizetype frameSize = length + kRawFrameOverhead;
    if (size < frameSize)
        return tooShort(size, frameSize);

    // The CRC sits right after the data, at 5 + length and 6 + length. It is computed over the 5 +
    // length bytes before it.
    const quint16 received = quint16(byteAt(5 + length) | (byteAt(6 + length) << 8));
    if (calcCrc16Modbus(raw.constData(), 5 + length) != received)
        return failed(QStringLiteral("Не сошлась контрольная сумма"));

    RawFrame result;
    result.ok = true;
    // Address and command come from expected; the checks above have shown that the raw bytes match
    // them.
    result.address = expected.address;
    result.command = expected.command;
    result.data = raw.mid(5, length);
    return result;
}
