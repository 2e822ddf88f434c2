#pragma once
// Firmware images made at test time: the bytes with their metadata block,
// turned into Intel HEX by GNU objcopy.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace testfirmware {

constexpr quint32 kFlashStart = 0x08000000u;
constexpr quint32 kMetadataAt = 0x08008200u;
inline const QByteArray kCodeWord = QByteArrayLiteral("ORVENK-FIRM");

// CRC-32/ISO-HDLC, bit by bit.
inline quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// size bytes from base, with a metadata block at 0x08008200 (which must lie
// inside) carrying codeWord, the version and the CRC-32 of the whole.
inline QByteArray image(quint32 base, int size, int major, int minor, const QByteArray &codeWord = kCodeWord,
                        quint32 seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 23);
    }
    const int at = int(kMetadataAt - base);
    bytes.replace(at, codeWord.size(), codeWord);
    bytes[at + 11] = char(major);
    bytes[at + 12] = char(minor);
    for (int i = 0; i < 4; ++i)
        bytes[at + 16 + i] = 0;
    const quint32 crc = crc32(bytes);
    for (int i = 0; i < 4; ++i)
        bytes[at + 16 + i] = char((crc >> (8 * i)) & 0xFF);
    return bytes;
}

inline QString objcopy()
{
    return QStandardPaths::findExecutable(QStringLiteral("objcopy"));
}

// Writes bytes at base as an Intel HEX file through objcopy; true on success.
inline bool writeHex(const QByteArray &bytes, quint32 base, const QString &hexPath)
{
    const QString binPath = hexPath + QStringLiteral(".bin");
    QFile bin(binPath);
    if (!bin.open(QIODevice::WriteOnly) || bin.write(bytes) != bytes.size())
        return false;
    bin.close();
    QProcess p;
    p.start(objcopy(),
            {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"), QStringLiteral("ihex"),
             QStringLiteral("--change-addresses=0x%1").arg(base, 8, 16, QLatin1Char('0')), binPath, hexPath});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    QFile::remove(binPath);
    return QFile::exists(hexPath);
}

} // namespace testfirmware
