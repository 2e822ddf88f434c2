#pragma once
// Builders of the bootloader's requests; each overwrites lastRequest like
// buildRawFrame does.

#include "rawframe.h"

inline constexpr int kWriteBlockSize = 64;

QByteArray buildEnterFrame(RawFrame &lastRequest, quint8 address, const QByteArray &entryWord);
QByteArray buildGetInfoFrame(RawFrame &lastRequest, quint8 address);
QByteArray buildEraseSectorFrame(RawFrame &lastRequest, quint8 address, quint8 sector);
// block: the kWriteBlockSize image bytes to store at flashAddress.
QByteArray buildWriteBlockFrame(RawFrame &lastRequest, quint8 address, quint32 flashAddress, const QByteArray &block);
QByteArray buildJumpToAppFrame(RawFrame &lastRequest, quint8 address);
