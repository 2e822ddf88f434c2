#pragma once

#include <QByteArray>

// The controller's side of the ASCII line protocol: hex pairs, the 8-bit sum
// over address, command and every data byte, requests in, answers out.
namespace orvenksim::codec {

constexpr char kCarriageReturn = '\r';

// Value of an upper-case hex digit, -1 for anything else.
int hexValue(char c);
void appendHex(QByteArray &out, quint8 byte);
quint8 sum8(quint8 address, quint8 command, const QByteArray &data);

struct Request {
    bool ok = false; // well formed and the checksum matches
    quint8 address = 0;
    quint8 command = 0;
    QByteArray data;
};

// frame: '$' through the carriage return.
Request parseRequest(const QByteArray &frame);

QByteArray buildAnswer(char start, quint8 address, quint8 command, const QByteArray &payload, bool badChecksum = false,
                       bool carriageReturn = true);

// Binary (bootloader) frame length from its header, 0 while fewer than 5 bytes.
int binaryFrameLength(const QByteArray &head);

} // namespace orvenksim::codec
