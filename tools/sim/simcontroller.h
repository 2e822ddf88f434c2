#pragma once

#include "simbootloader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

namespace orvenksim {

// One registered light as the controller holds it.
struct SimLight {
    int address = 1;
    quint64 serial = 0;
    int line = 1;
    int group = 0;
    int mode = 30;
    int temperature = 25;
    bool online = true;
};

// The groups bound to one input and its reactions (light modes).
struct SimBinding {
    QList<int> groups;
    int onShort = 100;
    int onBreak = 100;
};

// What the controller keeps: either its working copy or the copy the last
// commit stored.
struct SimStoredState {
    QList<SimLight> lights; // ascending address
    QList<int> alarmTimes; // 128 entries, index group - 1
    QList<SimBinding> bindings; // 8 entries, index input - 1
};

// A complete request as received; atMs on the emulator's clock.
struct SimFrame {
    QByteArray bytes;
    qint64 atMs = 0;
    int lineBaud = 0; // the rate set on the line when it arrived
};

// One write of an answer's bytes to the line, stamped in the I/O thread as it
// was made.
struct SimWrite {
    qint64 sinceRequestUs = 0; // after the request that sent the answer out arrived
    int bytes = 0;
};

// Stand-in for the controller on a pseudo-terminal of its own. The I/O runs
// in a thread of its own; every method may be called from any thread.
//
// Setters of stored data (lights, alarm times, bindings) change both the
// working state and the stored copy, as if the controller had been set up
// that way. Requests change the working state only; the commit request
// stores it.
class SimController : public QObject
{
    Q_OBJECT
public:
    explicit SimController(QObject *parent = nullptr);
    ~SimController() override;

    bool start(const QString &linkPath, QString *error = nullptr);
    void stop();
    bool isRunning() const;
    QString linkPath() const;
    QString slavePath() const; // the pseudo-terminal's own device name
    qint64 nowMs() const; // ms since the first start()
    int lineBaudRate() const; // the rate currently set on the line, 0 if unknown

    // controller state
    void setAddress(int a);
    int address() const;
    void setBaudRate(int baud);
    int baudRate() const;
    void setFirmwareVersion(int major, int minor);
    int firmwareMajor() const;
    int firmwareMinor() const;
    void setInput(int index0to7, int state);
    // Several inputs (index, state) change in one step: no answer shows some
    // of them changed and others not.
    void setInputs(const QList<QPair<int, int>> &changes);
    int input(int index) const;
    void setTamperOpen(bool open);
    bool tamperOpen() const;
    void setLightSensor(int state); // 1 on, 0 off
    int lightSensor() const;
    void setLights(const QList<SimLight> &lights);
    QList<SimLight> lights() const;
    void setLightOnline(int address, bool online);
    void setLightMode(int address, int mode);
    void setLightTemperature(int address, int t);
    void setAlarmTime(int group1to128, int seconds);
    int alarmTime(int group) const;
    void setBinding(int input0to7, const QList<int> &groups, int onShort, int onBreak);
    SimBinding binding(int input0to7) const;
    QList<int> bindingGroups(int input0to7) const;
    int bindingOnShort(int input0to7) const;
    int bindingOnBreak(int input0to7) const;
    void makeInstallation(int lights, int groups, int bindings);

    // stored copy
    int commitCount() const; // commit requests carried out
    SimStoredState working() const; // the state requests change
    SimStoredState committed() const; // the state the last commit stored
    // Restart: working state := stored copy; the application in the flash
    // runs if it is valid, otherwise the bootloader (version 0.0).
    void powerCycle();
    void setBootloaderMode(bool on); // after a reset request the controller sits in its bootloader
    bool bootloaderMode() const;

    // The line's pace: a request counts as arrived when its last character
    // would have at the line's rate, and an answer goes out a character every
    // 10 bits at the controller's rate. Off by default.
    void setPaced(bool on);
    bool paced() const;
    // How late the last answer's last character went out against its paced
    // time (or its due time when unpaced), in ns.
    qint64 lastAnswerLateNs() const;

    // faults on demand (all off by default)
    void setSilent(bool on);
    void setReplyDelayMs(int ms);
    // Each answer waits until the next complete request has been heard (at
    // whatever rate) and goes out then: a controller too slow for its
    // master's wait, answered in the wait of the frame after.
    void setAnswerWithNextRequest(bool on);
    void setBadChecksum(bool on);
    void setNoise(const QByteArray &before, const QByteArray &after);
    // After the delay, gapMs between pieces: a piece written late delays the
    // rest of its answer.
    void setChunks(int pieces, int gapMs);
    void setQuestionMark(bool on);
    void setAnswerAddress(int a);
    void setOmitCarriageReturn(bool on);
    // A rate change is acknowledged but the old rate kept, so the controller
    // is silent at the new one.
    void setKeepRateOnChange(bool on);
    // A rate change's acknowledgement names this rate instead of the one the
    // controller is at (0: its own).
    void setRateAnswered(int baud);
    // After acknowledging an erase the controller answers nothing more (its
    // restart never ends); setSilent(false) brings it back.
    void setSilentAfterErase(bool on);
    // The next complete request, whatever it is, is answered with exactly
    // these bytes (FIFO), at once, past every fault and the rate check; the
    // request itself is not carried out.
    void pushScriptedReply(const QByteArray &bytes);
    // The nth request with this command from now on (1 = the next one) is
    // carried out, but its answer never goes out.
    void loseAnswer(int command, int nth = 1);
    // The nth request with this command from now on is answered with '?' and
    // no data, and nothing of it is carried out.
    void refuseRequest(int command, int nth = 1);
    // The nth request with this command from now on is carried out and
    // answered with a wrong checksum.
    void garbleAnswer(int command, int nth = 1);
    // Reads of these inputs' bindings are answered with '?' (empty: none).
    void setRefusedBindingReads(const QList<int> &inputs0to7);
    // Reads of these banks of alarm times are answered with '?' (empty: none).
    void setRefusedAlarmBanks(const QList<int> &banks0to15);
    void unplug(); // link removed, both ends closed; start() may follow
    // Requests with this command are heard but neither carried out nor answered.
    void setUnanswered(quint8 command, bool on);

    // bootloader (after a reset request, or while the version is 0.0)
    void setBootloaderSilent(bool on); // hears every frame, answers none
    void setEraseTimeMs(int ms); // per sector, any size; 250 by default
    int eraseTimeMs() const;
    // The nth answer (1 = the next) to a bootloader command (-1: any) gets the fault.
    void addBootFault(BootFault fault, int command, int nth, int lateMs = 0);
    QByteArray flash(quint32 address, int size) const;
    void loadFlash(quint32 address, const QByteArray &bytes);
    QList<int> erasedSectors() const; // in the order erased
    int blocksWritten() const;

    // observation
    QList<SimFrame> requests() const;
    void clearRequests();
    bool waitForRequests(int count, int timeoutMs) const;
    int answeredCount() const;
    // The writes of the answer whose last character went out last.
    QList<SimWrite> lastAnswerWrites() const;
    QByteArray rawReceived() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace orvenksim
