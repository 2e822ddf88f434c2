/*
 * Simulates the controller's bootloader on a binary frame protocol. handle() checks a frame's
 * length, CRC-16 and address, carries the command out on a byte-array model of the flash, and
 * builds the answer with frame(). Erase and write commands track the span of the image programmed
 * since its first erase, which validApplication() later checks with a CRC-32 over that span.
 * Faults queued by addFault(), with text parsed by parseFault(), count down on matching answers
 * and change how the next one goes out. Until the entry word is accepted, every other command goes
 * unanswered.
 */
#include "simbootloader.h"

#include <QStringList>

#include <algorithm>

namespace orvenksim {

namespace {

// First byte of every binary frame, request and answer alike.
constexpr quint8 kStart = 0xA5;
// Bytes around the data: start, address, command, two length bytes and two CRC bytes.
constexpr int kOverhead = 7;
// BOOT_ENTER is accepted only when its data equals this word exactly.
const QByteArray kEntryWord = QByteArrayLiteral("ORVBOOT");
// Firmware files of the controller carry this word at kCodeWordAt.
const QByteArray kCodeWord = QByteArrayLiteral("ORVENK-FIRM");
// The code word starts 0x8200 bytes into the flash. The two bytes right after its 11 characters
// hold the application's major and minor version.
constexpr quint32 kCodeWordAt = 0x08008200u;

// The twelve sizes add up to kFlashSize, so sectorStart(12) lands on the end of the flash.
constexpr quint32 kSectorSizes[SimBootloader::kSectors] = {
    0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000,
};

// Four little-endian bytes, 16 bytes after the code word, that validApplication compares with the
// image's CRC-32.
constexpr quint32 kCrcAt = 0x08008210u;

// CRC-32/ISO-HDLC without its final XOR, so that it can go on.
quint32 crcRun(quint32 crc, const char *data, int size)
{
    // Start with 0xFFFFFFFF and XOR the result with 0xFFFFFFFF to finish. Calls chained over
    // consecutive pieces give the same result as one call over the whole.
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Little-endian 32-bit value at at; the caller must have four bytes there.
quint32 le32(const QByteArray &b, int at)
{
    return quint32(quint8(b.at(at))) | quint32(quint8(b.at(at + 1))) << 8 | quint32(quint8(b.at(at + 2))) << 16
        | quint32(quint8(b.at(at + 3))) << 24;
}

} // namespace

// Zero bytes read as programmed. Since writes only clear bits, a block written without erasing its
// sector stays all zero.
SimBootloader::SimBootloader() : flash_(int(kFlashSize), char(0x00)) // an old application, nothing erased
{ }

// Adds up the sizes of the sectors before it: sector 4 starts at 0x08010000 and sector 5 at
// 0x08020000. A number past the last sector gives the end of the flash, and a negative one gives
// kFlashStart.
quint32 SimBootloader::sectorStart(int sector)
{
    quint32 at = kFlashStart;
    for (int i = 0; i < sector && i < kSectors; ++i)
        at += kSectorSizes[i];
    return at;
}

// 0 for a sector number outside 0 to 11.
quint32 SimBootloader::sectorSize(int sector)
{
    return sector >= 0 && sector < kSectors ? kSectorSizes[sector] : 0;
}

// Runs over every byte given. frame() passes it everything from the start byte through the data,
// and the CRC goes out low byte first.
quint16 SimBootloader::crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// The length goes out low byte first; an empty data array gives a 7-byte frame.
QByteArray SimBootloader::frame(quint8 address, quint8 command, const QByteArray &data)
{
    QByteArray out;
    out.reserve(kOverhead + data.size());
    out.append(char(kStart));
    out.append(char(address));
    out.append(char(command));
    out.append(char(data.size() & 0xFF));
    out.append(char((data.size() >> 8) & 0xFF));
    out.append(data);
    const quint16 crc = crc16(out);
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

// The checks come in order: enough bytes for the header, the start byte, enough bytes for the
// stated length, the CRC, then the address. A failing check leaves the Answer at its default, with
// send false, so the frame goes unanswered. The same happens to every command but BOOT_ENTER
// before entry, and to a wrong entry word.
SimBootloader::Answer SimBootloader::handle(const QByteArray &in, quint8 ownAddress)
{
    Answer a;
    if (in.size() < kOverhead || quint8(in.at(0)) != kStart)
        return a;
    // The length comes from bytes 3 and 4, low byte first. For example 0x44, 0x00 gives 68: a
    // write block's address plus 64 data bytes, in a 75-byte frame.
    const int n = quint8(in.at(3)) | quint8(in.at(4)) << 8;
    if (in.size() < n + kOverhead)
        return a;
    const quint16 crc = quint16(quint8(in.at(5 + n)) | quint8(in.at(6 + n)) << 8);
    // Only the first 5 + n bytes count toward the CRC; any bytes past the CRC are ignored.
    if (crc != crc16(in.left(5 + n)))
        return a; // a garbled frame goes unanswered
    if (quint8(in.at(1)) != ownAddress)
        return a;
    const quint8 command = quint8(in.at(2));
    const QByteArray data = in.mid(5, n);

    // The first byte of every reply except BOOT_GET_INFO's is a status: 0 for done, 0xFF for
    // refused, 0xFE for unknown, or the sector number after an erase.
    QByteArray reply(1, char(0x00)); // status: done
    switch (command) {
    case BOOT_ENTER:
        if (data != kEntryWord)
            return a;
        entered = true;
        break;
    case BOOT_GET_INFO:
        if (!entered)
            return a;
        // bootloader 1.0, 1024 KiB of flash, 12 sectors
        reply = QByteArray::fromHex("010000040c");
        break;
    case BOOT_ERASE_SECTOR: {
        if (!entered)
            return a;
        const int sector = data.size() == 1 ? quint8(data.at(0)) : -1;
        if (sector < 0 || sector >= kSectors) {
            reply[0] = char(0xFF);
            break;
        }
        const quint32 from = sectorStart(sector) - kFlashStart;
        std::fill(flash_.begin() + from, flash_.begin() + from + sectorSize(sector), char(0xFF));
        // Erases that follow each other directly belong to one image. The first erase after a
        // write starts a new, empty image span.
        if (!erasing_)
            imageFrom_ = imageTo_ = 0; // a new image begins
        untouched_ = false;
        erasing_ = true;
        erased.append(sector);
        // A successful erase echoes its sector number, so erasing sector 0 answers with the same
        // status byte as done.
        reply[0] = char(sector);
        // The answer waits eraseMs, the same for small and large sectors.
        a.delayMs = eraseMs;
        break;
    }
    case BOOT_WRITE_BLOCK: {
        if (!entered)
            return a;
        // Write data must be 68 bytes: the address, then the block. Anything else yields address
        // 0, which the range check below refuses.
        const quint32 at = data.size() == 4 + kBlockSize ? le32(data, 0) : 0;
        // 64-bit sums stop an address near the top of the 32-bit range from wrapping past the
        // check. No alignment is required, so a block may straddle two sectors.
        if (at < kFlashStart || quint64(at) + kBlockSize > quint64(kFlashStart) + kFlashSize) {
            reply[0] = char(0xFF);
            break;
        }
        // Programming only clears bits: an unerased block keeps what was there.
        char *dst = flash_.data() + (at - kFlashStart);
        for (int i = 0; i < kBlockSize; ++i)
            dst[i] = char(quint8(dst[i]) & quint8(data.at(4 + i)));
        ++writes;
        const quint32 off = at - kFlashStart;
        // An empty span, where from equals to, starts at this block. Later blocks stretch it to
        // the lowest and highest written offsets, holes included.
        if (imageFrom_ == imageTo_) {
            imageFrom_ = off;
            imageTo_ = off + kBlockSize;
        } else {
            imageFrom_ = std::min(imageFrom_, off);
            imageTo_ = std::max(imageTo_, off + quint32(kBlockSize));
        }
        untouched_ = false;
        // Clearing erasing_ makes the next erase begin a new image.
        erasing_ = false;
        break;
    }
    case BOOT_JUMP_TO_APP:
        if (!entered)
            return a;
        // The jump drops entry, so a new session must send the entry word again.
        entered = false;
        a.startApplication = true;
        break;
    default:
        if (!entered)
            return a;
        reply[0] = char(0xFE); // unknown command
        break;
    }

    // A silent bootloader still carries out the command: only sending is suppressed, and faults
    // still count down.
    a.send = !silent;
    quint8 address = ownAddress;
    quint8 answerCommand = command;
    bool corrupt = false;
    // Every queued fault whose command matches, or is -1, counts down once per answered frame. A
    // fault that reaches 0 applies and is removed, so several can hit the same answer. With nth 2,
    // the first matching answer leaves it at 1 and the second one is hit.
    for (int i = 0; i < faults_.size();) {
        Pending &f = faults_[i];
        if (f.command >= 0 && f.command != command) {
            ++i;
            continue;
        }
        if (--f.left > 0) {
            ++i;
            continue;
        }
        switch (f.fault) {
        case BootFault::Drop:
            a.send = false;
            break;
        case BootFault::Corrupt:
            corrupt = true;
            break;
        case BootFault::Late:
            a.delayMs += f.lateMs;
            break;
        case BootFault::OtherAddress:
            // The next address up, or 254 for address 255.
            address = quint8(ownAddress == 255 ? 254 : ownAddress + 1);
            break;
        case BootFault::OtherCommand:
            // Flipping the top bit keeps the command byte in range but different.
            answerCommand = quint8(command ^ 0x80);
            break;
        }
        faults_.removeAt(i);
    }
    a.bytes = frame(address, answerCommand, reply);
    // XOR with 0x5A changes the last byte, which is the CRC's high byte.
    if (corrupt)
        a.bytes[a.bytes.size() - 1] = char(a.bytes.at(a.bytes.size() - 1) ^ 0x5A);
    return a;
}

// Checks only the code word, not the CRC; the version comes from the two bytes right after the
// word.
bool SimBootloader::application(int *major, int *minor) const
{
    const int at = int(kCodeWordAt - kFlashStart);
    if (flash_.mid(at, kCodeWord.size()) != kCodeWord)
        return false;
    *major = quint8(flash_.at(at + 11));
    *minor = quint8(flash_.at(at + 12));
    return true;
}

bool SimBootloader::validApplication(int *major, int *minor) const
{
    if (untouched_)
        return false;
    if (!application(major, minor))
        return false;
    const quint32 crcOff = kCrcAt - kFlashStart;
    // The programmed span must hold all four CRC bytes.
    if (imageFrom_ > crcOff || imageTo_ < crcOff + 4)
        return false;
    const quint32 expected = le32(flash_, int(crcOff));
    // The image's CRC-32 with its own field as 0. The last block may carry
    // up to 63 bytes of 0xFF padding after the image's end.
    QByteArray region = flash_.mid(int(imageFrom_), int(imageTo_ - imageFrom_));
    // The field is zeroed in the copy, matching a CRC computed before the field was filled in.
    std::fill(region.begin() + (crcOff - imageFrom_), region.begin() + (crcOff - imageFrom_) + 4, char(0));
    const int size = int(region.size());
    // The metadata block ends at 0x08008220, inside the image.
    const int shortest = std::max(int(crcOff + 16 - imageFrom_), size - (kBlockSize - 1));
    if (shortest > size)
        return false;
    // The CRC of the shortest candidate is computed once, then extended by one byte for each
    // further candidate.
    quint32 crc = crcRun(0xFFFFFFFFu, region.constData(), shortest);
    for (int end = shortest; end <= size; ++end) {
        // A candidate matches when the finished CRC equals the stored one and every byte after it,
        // up to the span's end, is 0xFF.
        if ((crc ^ 0xFFFFFFFFu) == expected) {
            bool padding = true;
            for (int i = end; i < size && padding; ++i)
                padding = quint8(region.at(i)) == 0xFF;
            if (padding)
                return true;
        }
        if (end < size)
            crc = crcRun(crc, region.constData() + end, 1);
    }
    return false;
}

QByteArray SimBootloader::flash(quint32 address, int size) const
{
    // An out-of-range read or a negative size gives an empty array.
    if (address < kFlashStart || size < 0 || quint64(address) + quint64(size) > quint64(kFlashStart) + kFlashSize)
        return QByteArray();
    return flash_.mid(int(address - kFlashStart), size);
}

// Overwrites the bytes instead of ANDing them like a block write, and ignores a range outside the
// flash. The range becomes the whole image span, so only the last load counts in validApplication.
void SimBootloader::loadFlash(quint32 address, const QByteArray &bytes)
{
    if (address < kFlashStart || quint64(address) + quint64(bytes.size()) > quint64(kFlashStart) + kFlashSize)
        return;
    std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - kFlashStart));
    untouched_ = false;
    erasing_ = false;
    imageFrom_ = address - kFlashStart;
    imageTo_ = imageFrom_ + quint32(bytes.size());
}

void SimBootloader::addFault(BootFault fault, int command, int nth, int lateMs)
{
    // An nth below 1 becomes 1, and a negative delay becomes 0.
    faults_.append({fault, command, std::max(1, nth), std::max(0, lateMs)});
}

// On failure it writes a message to *error and returns false; out may already hold the fields
// parsed before the bad one.
bool SimBootloader::parseFault(const QString &text, FaultSpec *out, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(','));
    const auto bad = [&](const QString &why) {
        *error = QStringLiteral("bad boot fault \"%1\": %2").arg(text, why);
        return false;
    };
    if (parts.size() < 3 || parts.size() > 4)
        return bad(QStringLiteral("want kind,command,nth[,ms]"));
    static const struct {
        const char *name;
        BootFault fault;
    } kinds[] = {{"drop", BootFault::Drop},
                 {"corrupt", BootFault::Corrupt},
                 {"late", BootFault::Late},
                 {"other-address", BootFault::OtherAddress},
                 {"other-command", BootFault::OtherCommand}};
    bool known = false;
    // Names must match exactly, case included.
    for (const auto &k : kinds) {
        if (parts[0] == QLatin1String(k.name)) {
            out->fault = k.fault;
            known = true;
        }
    }
    if (!known)
        return bad(QStringLiteral("kind is drop, corrupt, late, other-address or other-command"));
    static const struct {
        const char *name;
        int command;
    } commands[] = {{"enter", BOOT_ENTER},       {"info", BOOT_GET_INFO},    {"erase", BOOT_ERASE_SECTOR},
                    {"write", BOOT_WRITE_BLOCK}, {"jump", BOOT_JUMP_TO_APP}, {"any", -1}};
    known = false;
    for (const auto &c : commands) {
        if (parts[1] == QLatin1String(c.name)) {
            out->command = c.command;
            known = true;
        }
    }
    // Otherwise the command is a number. Base 0 lets toInt take a 0x prefix for hex and a leading
    // 0 for octal.
    if (!known) {
        bool ok = false;
        out->command = parts[1].toInt(&ok, 0);
        if (!ok || out->command < 0 || out->command > 255)
            return bad(QStringLiteral("command is enter, info, erase, write, jump, any or 0-255"));
    }
    bool ok = false;
    out->nth = parts[2].toInt(&ok);
    if (!ok || out->nth < 1)
        return bad(QStringLiteral("nth counts from 1"));
    // A delay is required for late; for the other kinds it is accepted and stored as well.
    out->lateMs = 0;
    if (parts.size() == 4) {
        out->lateMs = parts[3].toInt(&ok);
        if (!ok || out->lateMs < 0)
            return bad(QStringLiteral("ms is a delay in milliseconds"));
    } else if (out->fault == BootFault::Late) {
        return bad(QStringLiteral("late wants its delay in ms"));
    }
    return true;
}

void SimBootloader::clearFaults()
{
    faults_.clear();
}

} // namespace orvenksim
