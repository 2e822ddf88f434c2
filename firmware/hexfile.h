#pragma once
// Intel HEX firmware files: records to address segments and a flat image.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QtGlobal>

struct FirmwareImage {
    bool ok = false;
    QString error = QStringLiteral("No error");
    QMap<quint32, QByteArray> segments; // start address -> contiguous bytes
};

// The whole 1 MiB flash written one data byte a record, CR LF line ends
// and an address record for every 64 KiB, rounded up.
inline constexpr qint64 kMaxHexFileSize = 16 * 1024 * 1024;

// Refuses a path that is not a regular file or is larger than kMaxHexFileSize.
FirmwareImage readHexFile(const QString &path);
// The same reader over the file's contents.
FirmwareImage readHexData(const QByteArray &text);

// Every segment in one array from the lowest start to the largest end,
// 0xFF where no segment lies; a higher start wins where segments overlap.
// Gives back the base address. Empty (base 0) for no segments or for a span
// larger than the controller's flash.
QByteArray buildFlatImage(const FirmwareImage &image, quint32 &baseAddress);
