#pragma once
// Fixed values shared by the frame codec, the image check and the updater.
// The controller emulator keeps its own copies, written from the controller's side.

#include <QByteArray>
#include <QtGlobal>

namespace FirmwareConstants {

// Word the bootloader expects as the data of BOOT_CMD_ENTER.
inline constexpr char kEntryWord[] = "ORVBOOT";
inline constexpr int kEntryWordSize = 7;
static_assert(sizeof(kEntryWord) == kEntryWordSize + 1, "entry word is 7 bytes");

// Word every firmware file of the controller carries at kCodeWordAddress.
inline constexpr char kCodeWord[] = "ORVENK-FIRM";
inline constexpr int kCodeWordSize = 11;
static_assert(sizeof(kCodeWord) == kCodeWordSize + 1, "code word is 11 bytes");

inline QByteArray entryWord()
{
    return QByteArray(kEntryWord, kEntryWordSize);
}
inline QByteArray codeWord()
{
    return QByteArray(kCodeWord, kCodeWordSize);
}

// Controller flash: 1 MiB from 0x08000000. kFlashEnd is one past the last byte.
inline constexpr quint32 kFlashStart = 0x08000000u;
inline constexpr quint32 kFlashSize = 0x00100000u;
inline constexpr quint64 kFlashEnd = quint64(kFlashStart) + kFlashSize;

// Metadata block of a firmware image.
inline constexpr quint32 kCodeWordAddress = 0x08008200u;
inline constexpr quint32 kVersionMajorAddress = 0x0800820Bu;
inline constexpr quint32 kVersionMinorAddress = 0x0800820Cu;
inline constexpr quint32 kCrcAddress = 0x08008210u;
inline constexpr quint32 kMetadataStart = 0x08008200u;
inline constexpr quint32 kMetadataEnd = 0x08008220u; // one past the last byte

} // namespace FirmwareConstants
