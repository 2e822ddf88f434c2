#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The controller's bootloader: binary frames 0xA5, address, command,
// length (LE16), data, CRC-16/MODBUS (LE16); a model of its 1 MiB flash in
// twelve sectors. Not thread-safe by itself: SimController guards it.
namespace orvenksim {

enum BootCommand : quint8 {
    BOOT_GET_INFO = 0x02,
    BOOT_WRITE_BLOCK = 0x2B,
    BOOT_JUMP_TO_APP = 0x3D,
    BOOT_ERASE_SECTOR = 0x43,
    BOOT_ENTER = 0x6E,
};

// What can go wrong with one answer.
enum class BootFault {
    Drop, // carried out, but the answer is lost
    Corrupt, // a CRC byte of the answer is wrong
    Late, // the answer leaves later by the fault's delay
    OtherAddress, // the answer names another controller
    OtherCommand, // the answer names another command
};

class SimBootloader
{
public:
    static constexpr quint32 kFlashStart = 0x08000000u;
    static constexpr quint32 kFlashSize = 0x00100000u;
    static constexpr int kSectors = 12;
    static constexpr int kBlockSize = 64;
    static constexpr int kDefaultEraseMs = 250;

    struct Answer {
        bool send = false;
        QByteArray bytes;
        int delayMs = 0;
        bool startApplication = false; // the jump: the application runs once the answer is out
    };

    SimBootloader();

    // One complete frame from the line; ownAddress is the controller's.
    Answer handle(const QByteArray &frame, quint8 ownAddress);

    // The application in the flash, if its code word is in place.
    bool application(int *major, int *minor) const;
    // The factory's application is in the flash: nothing erased, written or
    // loaded since the start. Its version is the controller's own setting.
    bool factoryApplication() const { return untouched_; }
    // A programmed or loaded image whose code word is in place and whose
    // CRC-32 (over the image with its CRC field as 0) matches,
    // with the version of its metadata.
    bool validApplication(int *major, int *minor) const;
    QByteArray flash(quint32 address, int size) const;
    void loadFlash(quint32 address, const QByteArray &bytes); // as if programmed at the factory
    static quint32 sectorStart(int sector);
    static quint32 sectorSize(int sector);

    // The fault hits the nth answer (1 = the next) to command (-1: any) from now on.
    void addFault(BootFault fault, int command, int nth, int lateMs = 0);
    void clearFaults();

    // "kind,command,nth[,ms]" as the emulator's command line takes it: kind
    // drop, corrupt, late, other-address or other-command; command enter,
    // info, erase, write, jump, any or a number; ms the delay of late.
    struct FaultSpec {
        BootFault fault = BootFault::Drop;
        int command = -1;
        int nth = 1;
        int lateMs = 0;
    };
    static bool parseFault(const QString &text, FaultSpec *out, QString *error);

    static quint16 crc16(const QByteArray &bytes);
    static QByteArray frame(quint8 address, quint8 command, const QByteArray &data);

    bool silent = false; // never answers
    int eraseMs = kDefaultEraseMs; // time to erase one sector, any size
    bool entered = false; // the entry word has been accepted
    QList<int> erased; // sector numbers in the order erased
    int writes = 0; // blocks stored

private:
    struct Pending {
        BootFault fault;
        int command;
        int left;
        int lateMs;
    };

    QByteArray flash_;
    QList<Pending> faults_;
    // The image programmed since its first erase: [imageFrom_, imageTo_) in
    // flash offsets; untouched_ while the factory's application is there.
    bool untouched_ = true;
    bool erasing_ = false; // the last change was an erase
    quint32 imageFrom_ = 0;
    quint32 imageTo_ = 0;
};

} // namespace orvenksim
