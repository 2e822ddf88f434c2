/*
 * Encodes and decodes the ASCII line frames. Each byte travels as two upper-case hex digits, and
 * the checksum is the low 8 bits of the sum of address, command and data. parseRequest splits a
 * received frame into its fields, buildAnswer does the reverse for answers, and binaryFrameLength
 * tells the receiver when a binary frame is complete.
 */
#include "simcodec.h"

namespace orvenksim::codec {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendHex(QByteArray &out, quint8 byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(digits[byte >> 4]);
    out.append(digits[byte & 0x0F]);
}

// Wraps modulo 256: address 0x01, command 0x02 and a data byte 0xFF sum to 0x102, giving 0x02.
quint8 sum8(quint8 address, quint8 command, const QByteArray &data)
{
    unsigned sum = address + command;
    for (char c : data)
        sum += quint8(c);
    return quint8(sum);
}

static bool decodePairs(const char *p, int pairs, QByteArray &out)
{
    out.resize(pairs);
    for (int i = 0; i < pairs; ++i) {
        const int hi = hexValue(p[2 * i]);
        const int lo = hexValue(p[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = char(hi * 16 + lo);
    }
    return true;
}

Request parseRequest(const QByteArray &frame)
{
    Request r;
    // The shortest frame is '$', six digits for address, command and checksum, and CR, which makes
    // 8 characters. An odd count cannot split into hex pairs.
    const int n = frame.size();
    // '$', address, command, 2N digits, checksum, CR
    if (n < 8 || (n % 2) != 0 || frame.at(0) != '$' || frame.at(n - 1) != kCarriageReturn)
        return r;
    QByteArray bytes;
    if (!decodePairs(frame.constData() + 1, (n - 2) / 2, bytes))
        return r;
    r.address = quint8(bytes.at(0));
    r.command = quint8(bytes.at(1));
    r.data = bytes.mid(2, bytes.size() - 3);
    r.ok = sum8(r.address, r.command, r.data) == quint8(bytes.back());
    return r;
}

QByteArray buildAnswer(char start, quint8 address, quint8 command, const QByteArray &payload, bool badChecksum,
                       bool carriageReturn)
{
    QByteArray out;
    out.reserve(8 + 2 * payload.size());
    out.append(start);
    appendHex(out, address);
    appendHex(out, command);
    for (char c : payload)
        appendHex(out, quint8(c));
    quint8 sum = sum8(address, command, payload);
    // One more than the right sum, so the receiver's check fails.
    if (badChecksum)
        sum = quint8(sum + 1);
    appendHex(out, sum);
    if (carriageReturn)
        out.append(kCarriageReturn);
    return out;
}

int binaryFrameLength(const QByteArray &head)
{
    if (head.size() < 5)
        return 0;
    // Bytes 3 and 4 hold the data length, low byte first: 0x44, 0x00 gives 7 + 68 = 75.
    return 7 + quint8(head.at(4)) * 256 + quint8(head.at(3));
}

} // namespace orvenksim::codec
