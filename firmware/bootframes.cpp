/*
 * Each builder wraps one bootloader command in a raw frame through buildRawFrame, adding only the
 * command code and its data bytes; erase and write-block are the ones that lay out their data
 * here.
 */
#include "bootframes.h"

QByteArray buildEnterFrame(RawFrame &lastRequest, quint8 address, const QByteArray &entryWord)
{
    return buildRawFrame(lastRequest, address, BOOT_CMD_ENTER, entryWord);
}

QByteArray buildGetInfoFrame(RawFrame &lastRequest, quint8 address)
{
    return buildRawFrame(lastRequest, address, BOOT_CMD_GET_INFO, QByteArray());
}

QByteArray buildEraseSectorFrame(RawFrame &lastRequest, quint8 address, quint8 sector)
{
    return buildRawFrame(lastRequest, address, BOOT_CMD_ERASE_SECTOR, QByteArray(1, char(sector)));
}

QByteArray buildWriteBlockFrame(RawFrame &lastRequest, quint8 address, quint32 flashAddress, const QByteArray &block)
{
    QByteArray data;
    data.reserve(4 + block.size());
    // The flash address goes first, low byte first: 0x08008200 becomes 00 82 00 08, and the block
    // bytes follow unchanged.
    for (int shift = 0; shift < 32; shift += 8)
        data.append(char((flashAddress >> shift) & 0xFF));
    data.append(block);
    return buildRawFrame(lastRequest, address, BOOT_CMD_WRITE_BLOCK, data);
}

QByteArray buildJumpToAppFrame(RawFrame &lastRequest, quint8 address)
{
    return buildRawFrame(lastRequest, address, BOOT_CMD_JUMP_TO_APP, QByteArray());
}
