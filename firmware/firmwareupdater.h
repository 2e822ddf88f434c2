#pragma once
// One firmware update over the bootloader protocol: enter, read the
// information, erase the touched sectors, write 64-byte blocks, jump.

#include "hexfile.h"
#include "rawframe.h"
#include "ssoicmd.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

struct FlashSector {
    quint8 erased = 0;
    quint8 toErase = 0;
    quint8 number = 0;
    quint32 start = 0;
    quint32 size = 0;
};

class FirmwareUpdater : public QObject
{
    Q_OBJECT
public:
    enum UpdaterState : int {
        Idle = 0,
        Entering = 1,
        ReadingInfo = 2,
        Erasing = 3,
        Writing = 4,
        Jumping = 5,
        Stopped = 6,
    };

    // Resends of the entry request before the update fails.
    static constexpr int EnterRetryLimit = 20;
    // Resends in a row without a good answer in the later steps.
    static constexpr int RetryLimit = 5;

    explicit FirmwareUpdater(QObject *parent = nullptr);

    void setImage(const FirmwareImage &newImage);
    void setAddress(quint8 newAddress);
    void setDeviceInBootloader(bool inBootloader);
    bool deviceInBootloader() const { return inBootloader; }
    UpdaterState state() const { return currentState; }
    // The controller has answered the information request and the erase
    // step waits for startErase.
    bool waitingForStart() const;

    void start();
    void startErase();
    void cancel();
    // Stops without a signal: the connection it ran on has ended.
    void abort();
    void reset();

    const QList<FlashSector> &sectorTable() const { return sectors; }
    quint32 blockCount() const { return totalBlocks; }
    quint32 answeredBlocks() const { return ackedBlocks; }

    // A running update: from the entry request until the jump is sent.
    static bool isRunning(UpdaterState s) { return s >= Entering && s <= Writing; }

public slots:
    void handleResponse(QByteArray raw);
    void handleTimeout(QString msg, SSOI_CMD_t_m cmd);

signals:
    void addRequest(QByteArray frame);
    void sendPercent(uchar p);
    void updateFailed(QString s);
    void updateSuccesfullFinished();
    // The information answer is in while the operator has still to start.
    void readyForStart();

private:
    void send(quint8 command, const QByteArray &data);
    void resendLast();
    void sendEnter();
    void sendGetInfo();
    void sendNextErase();
    void onEraseAnswer();
    void prepareBlocks();
    void sendNextBlock();
    void onWriteAnswer();
    void fail(const QString &text);
    // True when the block at blockAddress must reach the flash after every other.
    bool holdsCodeWord(quint32 blockAddress, const QByteArray &block) const;

    FirmwareImage image;
    QMap<quint32, QByteArray> pendingBlocks;
    QMap<quint32, QByteArray> heldBlocks;
    UpdaterState currentState = Idle;
    RawFrame lastRequest;
    QList<FlashSector> sectors;
    quint8 enterRetries = 0;
    quint8 retries = 0;
    quint8 currentSector = 0;
    quint32 totalBlocks = 0;
    quint32 ackedBlocks = 0;
    quint32 lastPercent = 0;
    bool inBootloader = false;
    quint8 address = 0;
    QByteArray entryWord;
    QByteArray codeWord;
    bool infoReceived = false;
};
