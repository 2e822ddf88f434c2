#pragma once
// Check of a firmware image by its metadata block and CRC-32.

#include "hexfile.h"

struct FirmwareMetadata {
    bool ok = false;
    QString error;
    QByteArray codeWord;
    quint8 versionMajor = 0;
    quint8 versionMinor = 0;
    quint32 expectedCrc = 0;
    quint32 computedCrc = 0;
};

// image: a result of readHexFile that is ok.
FirmwareMetadata checkFirmwareImage(const FirmwareImage &image);

// CRC-32/ISO-HDLC; 0 for an empty array.
quint32 calcCrc32(const QByteArray &data);

// "major.minor" in decimal, as the firmware window shows it.
QString firmwareVersionText(const FirmwareMetadata &metadata);
