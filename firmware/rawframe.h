#pragma once
// Binary frames of the controller's bootloader:
// 0xA5, address, command, length (LE16), data, CRC-16/MODBUS (LE16).

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum BootCommand : quint8 {
    BOOT_CMD_GET_INFO = 0x02,
    BOOT_CMD_WRITE_BLOCK = 0x2B,
    BOOT_CMD_JUMP_TO_APP = 0x3D,
    BOOT_CMD_ERASE_SECTOR = 0x43,
    BOOT_CMD_ENTER = 0x6E,
};

inline constexpr quint8 kRawFrameStart = 0xA5;
// Start, address, command, two length bytes and two CRC bytes.
inline constexpr int kRawFrameOverhead = 7;

struct RawFrame {
    bool ok = false;
    QString error;
    quint8 address = 0;
    quint8 command = 0;
    QByteArray data;
};

quint16 calcCrc16Modbus(const char *data, qsizetype size);
quint16 calcCrc16Modbus(const QByteArray &data);

// Overwrites lastRequest (ok, address, command, data; not error) and
// returns the frame.
QByteArray buildRawFrame(RawFrame &lastRequest, quint8 address, quint8 command, const QByteArray &data);
// The frame of lastRequest, byte for byte what the last build returned.
QByteArray rebuildRawFrame(const RawFrame &lastRequest);
// Checks one received frame against the request it answers.
RawFrame parseRawFrame(const RawFrame &expected, const QByteArray &raw);
