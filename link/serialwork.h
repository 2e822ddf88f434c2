#pragma once

#include "ssoicmd.h"
#include "timeoutledger.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>
#include <atomic>

class QElapsedTimer;
class QSerialPort;

// The controller link: owns the serial port, runs one transaction at a time
// in its own thread, polls the controller when idle.
class SerialWork : public QObject
{
    Q_OBJECT
public:
    explicit SerialWork(QObject *parent = nullptr);
    ~SerialWork() override;

    // Frame helpers (no member state except the address text).
    static quint8 hexPairToByte(char hi, char lo);
    // Sum of the floor(count / 2) hex pairs after the start character. The
    // count is not wrapped at 256: long frames are summed whole, for
    // requests and answers alike.
    static quint8 checksum(const char *frame, int count);
    // True when an answer frame (start character .. CR) carries a correct sum.
    static bool answerChecksumOk(const QByteArray &answer);
    static QByteArray byteToHex(quint8 value);
    QByteArray buildFrame(quint8 command, quint8 first, quint8 second) const;
    QByteArray buildFrame(const QByteArray &request) const;
    // Picks the builder for a request taken off the queue.
    QByteArray frameForRequest(const QByteArray &request) const;
    static bool isListCommand(quint8 command);

    void stop();
    void setStop(bool stop);
    void setPortName(const QString &name);
    QString portName() const;
    void setBaudRate(int baud);
    void setBaudRateNoSave(int baud);
    int baudRate() const;
    void setAddress(const QString &address);
    bool isOpen() const;
    void clearRequestList();
    // Takes the first queued copy of each request off the queue, leaving the
    // rest in order; each entry tells whether that request was still queued
    // (false: it has gone out, or never was queued).
    QList<bool> withdrawRequests(const QList<QByteArray> &requests);
    bool isQueued(const QByteArray &request) const;
    // Queues a request behind a gate: from the first such request on nothing
    // goes out, not even a poll, until openGate(gate); withdrawGate(gate)
    // takes them off the queue. A gate is a nonzero number of the caller's.
    void addGatedRequest(quint64 gate, const QByteArray &request);
    void openGate(quint64 gate);
    void withdrawGate(quint64 gate);
    int requestCount() const;
    void requestPause();
    void setRawMode(bool raw);
    bool linkAlive() const { return linkAliveFlag.load(); }
    // Blocks until the loop started by the thread has tried to open the
    // port (or until timeoutMs); true when the port is open.
    bool waitForOpenResult(int timeoutMs);
    // Each timeout and answer emitted, with its connection and line rate;
    // setStop(false) begins a connection in it, stop() ends it.
    TimeoutLedger &ledger() { return timeoutLedger; }

    static constexpr int MaxQueued = 500; // appended while the queue holds this many or fewer
    static constexpr int WaitAliveMs = 630;
    static constexpr int WaitNotAliveMs = 200;
    static constexpr int WaitEraseMs = 1000;
    static constexpr int WaitRawMs = 200;
    // Nothing of the normal mode goes out for this long after an answer to a
    // reset request, unless the link is switched to raw mode first.
    static constexpr int ResetHoldMs = 2000;
    // Longest wait for a request while there is nothing else to send.
    static constexpr int IdleWaitMs = 10;

    // Bootloader frames: start byte, address, command, length (LE16), data,
    // CRC-16 (LE16).
    static constexpr quint8 RawStart = 0xA5;
    static constexpr int RawCommandPos = 2;
    static constexpr int RawHeaderBytes = 5;
    static constexpr int RawFrameOverhead = 7; // bytes besides the data
    // The bootloader's sector erase, the one raw command with the long wait.
    static constexpr quint8 BootEraseSector = 0x43;

signals:
    void finished();
    void portClosedUnexpectedly();
    void response(QString s);
    void responseRaw(QByteArray raw);
    void error(QString s);
    void timeout(QString s, SSOI_CMD_t_m cmd);
    void setStatusLabel(QString s);

public slots:
    void addToRequestList(QByteArray request);
    void process();

private:
    // "$" and the address digits; broadcast set for address 0 or no number.
    QByteArray frameStart(bool *broadcast) const;
    QByteArray takeNextFrame();
    void enqueue(const QByteArray &request, quint64 gate);
    void runCycle(class AdapterPresence &adapter, bool *ended);
    // Closes and releases the port when the adapter has gone; true then.
    bool adapterGone(class AdapterPresence &adapter);
    // The wait m of a transaction, for the write and as the read deadline.
    int waitMs(const QByteArray &frame, bool raw) const;
    void collectAscii(QByteArray &buffer, const QElapsedTimer &clock, int m);
    void collectRaw(QByteArray &buffer, const QElapsedTimer &clock, int m);
    static QByteArray cleanAscii(const QByteArray &buffer);
    static QByteArray cleanRaw(const QByteArray &buffer);
    void endLoop();
    void emitReadTimeout(quint8 cmd);
    void emitTimeout(const QString &text, quint8 cmd);
    void setOpenState(int state);

    QSerialPort *port = nullptr;
    mutable QMutex mutex;
    QList<QByteArray> requestList;
    QList<quint64> requestGates; // one per queued request; 0 when not gated
    std::atomic<int> queued{0}; // requestList's length, written under mutex
    std::atomic<bool> stopRequested{false};
    bool baudChanged = false;
    std::atomic<bool> linkAliveFlag{false};
    std::atomic<bool> pauseOnce{false};
    bool rawMode = false;
    QDeadlineTimer pollHold{0}; // under mutex
    QWaitCondition requestQueued;
    QString portNameText;
    std::atomic<int> currentBaudRate{9600}; // written under mutex, read without it
    QString addressText;
    uint globalErrorCount = 0;

    // Outcome of the current connection's port opening: 0 pending, 1 open, 2 failed.
    int openState = 0;
    QWaitCondition openDecided;
    int portBaudRate = 0; // the rate set on the open port; worker only
    TimeoutLedger timeoutLedger;
    quint32 ledgerConnection = 0; // the connection the loop notes under; worker only
};
