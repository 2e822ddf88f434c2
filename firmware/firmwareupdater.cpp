/*
 * Drives one bootloader update as a chain of requests and answers. handleResponse picks the next
 * request from the command of the one just answered, and handleTimeout resends it or fails. The
 * order is start (enter), get-info, then startErase marks each sector touched by an image segment
 * and erases the marked sectors one by one. Next, prepareBlocks cuts the segments into padded
 * write blocks, and after the last write the jump request goes out. Every frame leaves through
 * addRequest, and lastRequest keeps the one sent, so a resend and the answer check both use its
 * command, address and data. reset drops the image, so setImage is needed again before the next
 * run.
 */
#include "firmwareupdater.h"

#include "bootframes.h"
#include "firmwareconstants.h"

namespace {

struct SectorSpan {
    quint32 start;
    quint32 size;
};

constexpr SectorSpan kSectors[] = {
    {0x08000000u, 0x4000u},  {0x08004000u, 0x4000u},  {0x08008000u, 0x4000u},  {0x0800C000u, 0x4000u},
    {0x08010000u, 0x10000u}, {0x08020000u, 0x20000u}, {0x08040000u, 0x20000u}, {0x08060000u, 0x20000u},
    {0x08080000u, 0x20000u}, {0x080A0000u, 0x20000u}, {0x080C0000u, 0x20000u}, {0x080E0000u, 0x20000u},
};

} // namespace

FirmwareUpdater::FirmwareUpdater(QObject *parent) :
    QObject(parent), entryWord(FirmwareConstants::entryWord()), codeWord(FirmwareConstants::codeWord())
{
    // Sectors are numbered from 0 in table order, and this number is the one byte an erase request
    // carries.
    quint8 number = 0;
    for (const SectorSpan &span : kSectors) {
        FlashSector s;
        s.number = number++;
        s.start = span.start;
        s.size = span.size;
        sectors.append(s);
    }
}

void FirmwareUpdater::setImage(const FirmwareImage &newImage)
{
    image = newImage;
}

void FirmwareUpdater::setAddress(quint8 newAddress)
{
    address = newAddress;
}

void FirmwareUpdater::setDeviceInBootloader(bool device)
{
    inBootloader = device;
}

bool FirmwareUpdater::waitingForStart() const
{
    return inBootloader && infoReceived && currentState == ReadingInfo;
}

void FirmwareUpdater::send(quint8 command, const QByteArray &data)
{
    emit addRequest(buildRawFrame(lastRequest, address, command, data));
}

void FirmwareUpdater::resendLast()
{
    emit addRequest(rebuildRawFrame(lastRequest));
}

void FirmwareUpdater::sendEnter()
{
    send(BOOT_CMD_ENTER, entryWord);
}

void FirmwareUpdater::sendGetInfo()
{
    send(BOOT_CMD_GET_INFO, QByteArray());
}

void FirmwareUpdater::start()
{
    infoReceived = false;
    currentState = Entering;
    sendEnter();
}

void FirmwareUpdater::startErase()
{
    infoReceived = false;
    // The overlap test uses inclusive ends in 64 bits, so first + size - 1 cannot wrap. For
    // example, a segment at 0x08003FF0 of 0x20 bytes ends at 0x0800400F, so it marks sector 0 (up
    // to 0x08003FFF) and sector 1 (from 0x08004000). Empty segments are skipped because their last
    // address would fall before their first.
    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it) {
        if (it->isEmpty())
            continue;
        const quint64 first = it.key();
        const quint64 last = first + quint64(it->size()) - 1;
        for (FlashSector &s : sectors) {
            const quint64 sectorLast = quint64(s.start) + s.size - 1;
            if (s.start <= last && first <= sectorLast)
                s.toErase = 1;
        }
    }
    currentState = Erasing;
    sendNextErase();
}

void FirmwareUpdater::sendNextErase()
{
    // Takes the lowest-numbered sector still marked. onEraseAnswer clears that mark, so each erase
    // answer moves on to the next sector. When nothing is marked, including an image that touches
    // no sector, the update goes straight to writing.
    for (const FlashSector &s : qAsConst(sectors)) {
        if (s.toErase) {
            currentSector = s.number;
            send(BOOT_CMD_ERASE_SECTOR, QByteArray(1, char(s.number)));
            return;
        }
    }
    // Nothing (left) to erase.
    currentSector = 0;
    currentState = Writing;
    prepareBlocks();
    sendNextBlock();
}

void FirmwareUpdater::onEraseAnswer()
{
    // Only the sector named in the last erase request counts as erased. Erasing continues only
    // while the state is still Erasing.
    for (FlashSector &s : sectors) {
        if (s.number == currentSector) {
            s.erased = 1;
            s.toErase = 0;
        }
    }
    if (currentState == Erasing)
        sendNextErase();
}

// A block is held back in two cases: its address range overlaps the span of the code word from
// kCodeWordAddress, or the code word's bytes appear anywhere inside it. A non-empty code word
// placed 10 bytes into a block is caught by the first test even when the block holds only part of
// it.
bool FirmwareUpdater::holdsCodeWord(quint32 blockAddress, const QByteArray &block) const
{
    // Any byte of the code word at its fixed place, also when the word
    // straddles two blocks.
    const quint64 first = blockAddress;
    const quint64 end = first + quint64(block.size());
    const quint64 wordFirst = FirmwareConstants::kCodeWordAddress;
    const quint64 wordEnd = wordFirst + quint64(codeWord.size());
    if (first < wordEnd && wordFirst < end)
        return true;
    return !codeWord.isEmpty() && block.contains(codeWord);
}

// Both maps are keyed by address, so each drains in ascending order. totalBlocks counts blocks in
// both maps and is the basis of the percentage. A short tail is padded with 0xFF: with a block
// size of 64, a 100-byte segment gives blocks at +0 and +64, and the second holds 36 data bytes
// and 28 bytes of 0xFF.
void FirmwareUpdater::prepareBlocks()
{
    pendingBlocks.clear();
    heldBlocks.clear();
    totalBlocks = 0;
    ackedBlocks = 0;
    emit sendPercent(0);

    for (auto it = image.segments.cbegin(); it != image.segments.cend(); ++it) {
        const QByteArray &data = it.value();
        for (qsizetype offset = 0; offset < data.size(); offset += kWriteBlockSize) {
            QByteArray block = data.mid(offset, kWriteBlockSize);
            if (block.size() < kWriteBlockSize)
                block.append(QByteArray(kWriteBlockSize - block.size(), char(0xFF)));
            const quint32 blockAddress = it.key() + quint32(offset);
            if (holdsCodeWord(blockAddress, block))
                heldBlocks.insert(blockAddress, block);
            else
                pendingBlocks.insert(blockAddress, block);
            ++totalBlocks;
        }
    }
}

void FirmwareUpdater::sendNextBlock()
{
    // All pending blocks go before any held block, so a block that holds the code word reaches the
    // flash last. When both maps are empty, the jump request follows instead.
    QMap<quint32, QByteArray> *from = !pendingBlocks.isEmpty() ? &pendingBlocks
        : !heldBlocks.isEmpty()                                ? &heldBlocks
                                                               : nullptr;
    if (!from) {
        currentState = Jumping;
        send(BOOT_CMD_JUMP_TO_APP, QByteArray());
        return;
    }
    const auto first = from->begin();
    const quint32 blockAddress = first.key();
    const QByteArray block = first.value();
    // The block leaves its map before any answer comes. A timeout resends it from lastRequest, not
    // from the map.
    from->erase(first);
    emit addRequest(buildWriteBlockFrame(lastRequest, address, blockAddress, block));
}

void FirmwareUpdater::onWriteAnswer()
{
    ++ackedBlocks;
    // Integer percent: 37 of 150 answered blocks gives 3700 / 150 = 24. The signal is emitted only
    // when the value changes. With no blocks the value is 100.
    const quint32 percent = totalBlocks ? ackedBlocks * 100 / totalBlocks : 100;
    if (percent != lastPercent) {
        lastPercent = percent;
        emit sendPercent(uchar(percent));
    }
    sendNextBlock();
}

void FirmwareUpdater::handleResponse(QByteArray raw)
{
    // Answers after fail, cancel, abort or success are ignored, so a late answer starts nothing.
    if (currentState == Idle || currentState == Stopped)
        return;
    const RawFrame answer = parseRawFrame(lastRequest, raw);
    // A bad or mismatched frame is resent at once and does not count toward retries. Only timeouts
    // count, and a good answer sets the count back to zero, so RetryLimit bounds timeouts in a
    // row.
    if (!answer.ok) {
        resendLast();
        return;
    }
    retries = 0;
    switch (lastRequest.command) {
    case BOOT_CMD_ENTER:
        currentState = ReadingInfo;
        sendGetInfo();
        break;
    case BOOT_CMD_GET_INFO:
        // A device that was not in the bootloader goes straight to erasing. Otherwise the first
        // info answer emits readyForStart, and the operator's startErase continues the update.
        // Further info answers in that state do nothing.
        if (!inBootloader) {
            startErase();
        } else if (!infoReceived) {
            infoReceived = true;
            emit readyForStart();
        }
        break;
    case BOOT_CMD_ERASE_SECTOR:
        onEraseAnswer();
        break;
    case BOOT_CMD_WRITE_BLOCK:
        onWriteAnswer();
        break;
    case BOOT_CMD_JUMP_TO_APP:
        // reset runs before the success signal, so a handler of that signal sees an idle updater
        // with no image.
        currentState = Idle;
        reset();
        emit updateSuccesfullFinished();
        break;
    default:
        break;
    }
}

void FirmwareUpdater::handleTimeout(QString msg, SSOI_CMD_t_m cmd)
{
    Q_UNUSED(msg);
    Q_UNUSED(cmd);
    // The entry step has its own counter and the larger EnterRetryLimit. ReadingInfo sends a fresh
    // get-info request, while later steps resend the last frame byte for byte. With RetryLimit 5,
    // five resends go out and the sixth timeout in a row fails.
    switch (currentState) {
    case Entering:
        if (enterRetries < EnterRetryLimit) {
            ++enterRetries;
            sendEnter();
        } else {
            enterRetries = 0;
            fail(QStringLiteral("Не удалось перевести устройство в режим загрузчика"));
        }
        break;
    case ReadingInfo:
        if (retries < RetryLimit) {
            ++retries;
            sendGetInfo();
        } else {
            retries = 0;
            fail(QStringLiteral("Не удалось получить информацию о загрузчике"));
        }
        break;
    case Erasing:
    case Writing:
    case Jumping:
        if (retries < RetryLimit) {
            ++retries;
            resendLast();
        } else {
            retries = 0;
            fail(currentState == Erasing ? QStringLiteral("Не удалось полностью стереть память")
                     : currentState == Writing ? QStringLiteral("Не удалось полностью отправить прошивку")
                                               : QStringLiteral("Не удалось выполнить прыжок в программу"));
        }
        break;
    case Idle:
    case Stopped:
        break;
    }
}

void FirmwareUpdater::fail(const QString &text)
{
    // Stopped is set first, so handleResponse ignores any answer that arrives after the failure.
    currentState = Stopped;
    reset();
    emit updateFailed(text);
}

void FirmwareUpdater::cancel()
{
    fail(QStringLiteral("Обновление ПО остановлено пользователем"));
}

void FirmwareUpdater::abort()
{
    currentState = Stopped;
    reset();
}

void FirmwareUpdater::reset()
{
    // reset leaves currentState, address, inBootloader and the two words as they are; its callers
    // set the state. The default image error text is cleared as well.
    image = FirmwareImage();
    image.error.clear();
    pendingBlocks.clear();
    heldBlocks.clear();
    for (FlashSector &s : sectors) {
        s.erased = 0;
        s.toErase = 0;
    }
    currentSector = 0;
    enterRetries = 0;
    retries = 0;
    totalBlocks = 0;
    ackedBlocks = 0;
    lastPercent = 0;
    infoReceived = false;
}
