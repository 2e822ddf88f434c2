#pragma once

#include "alarmsoundplayer.h"
#include "bindingsform.h"
#include "bootloader.h"
#include "changeoperation.h"
#include "connectionsettings.h"
#include "contacts.h"
#include "editortypes.h"
#include "groupform.h"
#include "instruction.h"
#include "lightform.h"
#include "lightstable.h"
#include "listserialnum.h"
#include "programversion.h"
#include "ssoicmd.h"

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QThread>
#include <QTimer>

class Configuration;
class QColor;
class Logger;
class QProgressDialog;
class SerialWork;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one way a connection status text is shown.
    void setStatusText(const QString &text);
    // Queues the three-byte request [command, a, b].
    void sendRequest(int command, int a, int b);
    static QByteArray shortRequest(int command, int a, int b);

signals:
    void disconnect_clicked();
    void addRequest(QByteArray reques);
    void alarmTimesReceived();
    void bindingsReceived();

public slots:
    void handleConnectRequest(QString portName, int baudRate, QString addr);
    void handleDisconnectRequest();

private slots:
    void on_tableWidget_LIGHTS_cellDoubleClicked(int row, int column);
    void handleResponse(QString s);
    void processError(QString s);
    void processTimeout(QString s, SSOI_CMD_t_m cmd);
    void onApplicationAboutToQuit();

    // Answer handlers, one per command code.
    void handleSetBaudrate(QByteArray &ba);
    void handlerReset(QByteArray &ba);
    void handlerGetOwnId(QByteArray &ba);
    void handlerGetFirmVersion(QByteArray &ba);
    void handlerGetAllAddr(QByteArray &ba);
    void handlerGetAddrDataAll(QByteArray &ba);
    void handlerGetAddrDataLess(QByteArray &ba);
    void handlerSetAddrLight(QByteArray &ba);
    void handlerSetGroupLight(QByteArray &ba);
    void handlerSetAddrGroup(QByteArray &ba);
    void handlerGetBinding(QByteArray &ba);
    void handlerSetBinding(QByteArray &ba);
    void handlerGetInputs(QByteArray &ba);
    void handlerEraseMem(QByteArray &ba);
    void handlerGetAlermTimeBank(QByteArray &ba);
    void handlerSetFlashWriteFlag(QByteArray &ba);
    void handlerGetImportantDataFast(QByteArray &ba);
    void handlerSetAddrsGroup(QByteArray &ba);
    void handlerGetImportantDataFast2(QByteArray &ba);
    void handlerStartOrvenSsearch(QByteArray &ba);
    void handlerReadSerialNumList(QByteArray &ba);
    void handlerAddSerialNum(QByteArray &ba);
    void handlerDelSerialNum(QByteArray &ba);
    void handlerGetSerialNum(QByteArray &ba);
    void handlerGetAllAddrInMem(QByteArray &ba);
    void handlerClearRuntimeData(QByteArray &ba);
    void handlerGetTemperature(QByteArray &ba);
    void handlerGetAllDataBits(QByteArray &ba);
    void handlerGetLightsTemperatureBank(QByteArray &ba);
    void handlerGetAllAddrOnLineBits(QByteArray &ba);

    int fintAddrInTable(QString addr);
    int fintAddrInBuf(QByteArray &buf, int addr);
    void clearTable();
    void portClosen();
    void listReleasedPort();
    void requestBindingAddrs(int bind_num);
    void refreshOrvenKData();
    void updateTimer();
    void set_old_baudrate();
    void FirmwareUpdateStarted();
    void FirmwareUpdateFinished();
    void FirmwareUpdateFailed(QString message);

    void on_action_CONNECT_triggered();
    void on_action_BD_CHANGE_triggered();
    void on_action_SERIAL_NUM_LIST_triggered();
    void on_action_GROUPS_triggered();
    void on_action_BINDINGS_triggered();
    void on_action_SAVE_CONFIG_triggered();
    void on_action_LOAD_CONFIG_triggered();
    void on_action_MEM_CLEAR_triggered();
    void on_action_BOOTLOADER_triggered();
    void on_action_instruction_triggered();
    void on_action_contacts_triggered();
    void on_pushButton_AlarmSound_clicked();

private:
    using Handler = void (MainWindow::*)(QByteArray &);
    struct Dispatch {
        quint8 code;
        Handler handler;
        int payloadBytes; // data bytes the handler reads by position
    };
    static const Dispatch *findDispatch(quint8 code);
    // Queues a read unless the same request already waits in the queue: the
    // waiting one goes out after whatever asked for this one, so it reads the
    // same state. pauseMs: the pause before it, taken only when it is queued.
    // Never for changes, commits or an operation's own reads.
    void sendMissingRead(const QByteArray &request, int pauseMs = 0);
    void sendMissingRead(int command, int a, int b, int pauseMs = 0);
    // Data bytes carried by an answer frame of this length.
    static int payloadCount(const QByteArray &ba) { return (ba.size() - 8) / 2; }
    static quint8 payloadByte(const QByteArray &ba, int i);

    void setConnectedMenus(bool enabled);
    // Stops the worker; its thread ends by itself after the transaction in flight.
    void endWorker();
    void openGroupForm();
    void rebuildGroups();
    void openBindingsForm();
    QList<int> collectGroupNumbers();

    int versionNumber = 0;
    int buildNumber = version::build;
    QTimer pollTimer;
    QTimer restoreTimer;
    Ui::MainWindow *ui = nullptr;
    BindingsForm bindingsForm;
    ConnectionSettings connectionSettings;
    Contacts contacts;
    GroupForm groupForm;
    Instruction instruction;
    LightForm lightForm;
    ListSerialNum listSerialNum;
    Bootloader bootloader;
    AlarmSoundPlayer *alarmSoundPlayer = nullptr;
    Configuration *configuration = nullptr;
    Logger *logger = nullptr;
    SerialWork *serialWork = nullptr;
    QProgressDialog *progressDialog = nullptr;
    QThread workerThread;
    QList<QLabel *> inputLabels;
    QList<QLabel *> inputNameLabels;
    GroupList groups;
    AlarmTimeList alarmTimes;
    QByteArray lastInputs;
    BindingList bindings;
    bool bindingReceived[8] = {false, false, false, false, false, false, false, false};
    bool uploadInProgress = false;
    bool alarmTimesReceivedFlag = false;
    bool factoryReset = false;
    bool bootloaderMode = false;
    bool bootloaderSwitch = false;
    int requestedBaud = 9600;
    int oldBaud = 9600;
    int pollInterval = 500;
    quint8 timeoutCounter = 0;

    // Answers that reached a handler.
    quint64 handledAnswers = 0;

    // ---- Monitoring: lights table, status poll and alarm ----
    void setRowStyle(int row, bool bold, const QColor &color);
    void setRowOffline(int row);
    void clearRowLiveCells(int row);
    void setModeCell(quint8 mode, int row);
    void restoreRowStyle(int row);
    // A new "Подключен" link cell; logs the change when the row read "Отключен".
    void markRowOnline(int row, int address);
    // Logs the change, turns the link cell to "Отключен", drops the live cells.
    void markRowOffline(int row, int address);
    int connectedRowCount() const;
    bool rowComplete(int row) const;
    bool rowOnline(int row) const;
    void paintInputs(const QList<QString> &states);
    void colorInputLabel(QLabel *label);
    void updateAlarm(bool raise);
    void silenceAlarm();
    void setTamperState(const QString &text);
    void logStatusChange(int index, quint8 value);
    // The status block shared by the three older status answers; false when too short.
    bool handleStatusBlock(const QByteArray &ba);
    // ---- end of monitoring ----

    // ---- connection teardown ----
    // Every end of a connection (disconnect, adapter loss, link loss) runs this.
    void tearDownConnection();
    // Each subject's own step of the teardown, defined in that subject's file.
    void tearDownGroupEditor(); // mainwindow_editors.cpp
    void forgetAlarmBanks(); // mainwindow_editors.cpp
    void tearDownBindingsEditor(); // mainwindow_editors.cpp
    void tearDownUpload(); // mainwindow_config.cpp
    void tearDownService(); // mainwindow_service.cpp
    void tearDownFirmware(); // mainwindow_firmware.cpp
    // Counts a timeout or a garbled answer; ends the link at the limit.
    // frameRate: the line rate of the failed frame, 0 when not known.
    void countFailedTransaction(SSOI_CMD_t_m cmd, bool baudScan, int frameRate);
    void dispatchAnswer(const QString &s, int frameRate);
    void countTimeout(const QString &s, SSOI_CMD_t_m cmd, int frameRate);
private slots:
    // The worker's signals: each takes its own entry from the worker's
    // ledger, and one of an ended connection goes no further.
    void takeWorkerAnswer(QString s);
    void takeWorkerTimeout(QString s, SSOI_CMD_t_m cmd);

private:
    bool answerPassedChecks = false; // in this connection
    // True from a connect until the next teardown; a connect meanwhile is
    // ignored. (What a stopped worker still emits, the ledger marks late.)
    bool workerLive = false;
    // Nothing read from the controller of the ended connection counts as
    // read in the next: the stored-settings flags and the bindings go back
    // to their start values.
    void forgetStoredSettings();
    // The alarm times and all bindings are to be read again (after a commit,
    // a broken upload, or with forgetStoredSettings).
    void markStoredSettingsUnread();
    // ---- end of connection teardown ----

    // ---- lights table ----
    // The lights table's rows and the queries the editors and saving read:
    // groups(), serialTexts(), serialNumbers(), groupNumbers(),
    // addressesInGroup(), savedLights() (see lightstable.h).
    LightsTable lightsTable;
    // ---- end of lights table ----

    // ---- group editor and mode dialog ----
    // Opens the group editor once the alarm times chosen for it are in;
    // dropped with the connection it was made in.
    QMetaObject::Connection groupFormPending;
    // ---- end of group editor and mode dialog ----

    // ---- bindings editor ----
    // Feeds the editor when the missing bindings are in; one shot, and
    // dropped when the connection ends.
    QMetaObject::Connection bindingsFeedOnArrival;
    // ---- end of bindings editor ----

    // ---- register window ----
    // ---- operations that commit (mainwindow_changes.cpp) ----
    // Every request of the upload and of the editors' Apply comes here: the
    // changes go out at once, the commit and what follows it wait for the
    // changes' acknowledgements.
    void takeOperationRequest(ChangeOperation::Kind kind, const QByteArray &request);
    // An answer ("!" or "?") or a timeout of a change request.
    void changeRequestAnswered(quint8 code, bool accepted);
    void changeRequestTimedOut(SSOI_CMD_t_m cmd);
    void resolveChange(quint8 code, ChangeOperation::Outcome outcome);
    void breakOffOperation(ChangeOperation &op);
    void advanceOperation(ChangeOperation &op);
    void finishBrokenOperation(ChangeOperation &op);
    void dropOperation(quint64 id);
    ChangeOperation *findOperation(quint64 id);
    bool uploadHoldsCommit() const;
    // The upload's stall: its oldest change counts as unanswered.
    void stallUploadChange();
    void startChangeWatch();
    void watchOutstandingChanges();
    void tearDownChangeOperations();
    // A commit released to the line, a group's mode change and a service
    // request end told: a refusal, a timeout or an answer lost in a garbled
    // frame is shown. operation: the one a commit belongs to.
    void awaitAnswer(AwaitedAnswer::Kind kind, const QByteArray &request,
                     ChangeOperation::Kind operation = ChangeOperation::Kind::Upload);
    void awaitedAnswerCame(quint8 code, bool accepted);
    void awaitedAnswerTimedOut(SSOI_CMD_t_m cmd);
    void awaitedAnswerFailed(const AwaitedAnswer &awaited, const QString &reason, bool refused);
    bool takeAwaitedUploadCommit(AwaitedAnswer *commit);
    void takeModeRequest(const QByteArray &request);
    // Sends a service request whose answer lost in a garbled frame is told
    // as its timeout is.
    void sendServiceRequest(int command, int a, int b);
    // A service request timed out or its answer came garbled: its own
    // failure path (restart, factory reset, rate change); nothing for others.
    void serviceAnswerLost(SSOI_CMD_t_m cmd);
    // A "?" answer: its request was not carried out.
    void requestRefused(quint8 code);
    // A warning titled "Ошибка", shown from the event loop, not from inside
    // the handler that noticed the failure.
    void warnLater(const QString &text);
    QList<ChangeOperation> changeOperations;
    QList<AwaitedAnswer> awaitedAnswers;
    QList<OutstandingChange> outstandingChanges;
    quint64 lastOperationId = 0;
    QTimer changeWatch;
    // ---- end of operations that commit ----
    // ---- end of register window ----

    // ---- save and upload ----
    // One step of the upload's progress bar; nothing outside an upload.
    void uploadProgressStep();
    // Sends the record's upload sequence.
    void uploadConfiguration();
    // The stored-address answer ends the upload when it answers the upload's
    // own last request.
    void uploadStoredListAnswered();
    // One of the upload's own requests refused or unanswered ends it as failed.
    void uploadRequestFailed(SSOI_CMD_t_m cmd);
    void finishUpload();
    void failUpload();
    // The upload's commit refused or unanswered.
    void failUploadCommit(const QString &reason, bool refused);
    void endFailedUpload(const QString &text);
    // Ends the upload's state and closes its dialog; telling the operator is the caller's.
    void endUpload();
    void showUploadProgress();
    // The progress dialog and the upload's timers, made once.
    void prepareUploadDialog();

    enum class UploadPhase { Idle, Clearing, Sending };
    UploadPhase uploadPhase = UploadPhase::Idle;
    int uploadAcks = 0; // progress steps since the sequence went out
    int uploadAcksExpected = 0; // one per request before the final stored-address read
    QTimer uploadStallTimer; // no progress for this long ends the upload
    QTimer uploadBarTimer; // moves the bar from the event loop, not inside a handler
    // ---- end of save and upload ----

    // ---- baud change and factory reset ----
    // True when this timeout does not count toward link loss: while a rate
    // change is confirmed, for a frame still in flight at a rate just left,
    // and within the bounded grace after a factory reset (a timeout of the
    // erase request itself ends that grace). frameRate: the failed frame's
    // line rate, 0 when not known.
    bool serviceTimeoutUncounted(SSOI_CMD_t_m cmd, int frameRate);
    // The port goes to the requested rate; outside an upload an answer there
    // within the restore time confirms the change, else the old rate returns.
    void tryRequestedRate();
    // A rate change that got no acknowledgement may have been carried out:
    // the requested rate is tried as after one.
    void rateChangeUnanswered();
    void rateChangeRefused();
    void tellRateNotChanged();
    void eraseRefused();
    void eraseUnanswered();
    void tellEraseFailed();
    // Timeouts forgiven after a factory reset while the controller restarts.
    static constexpr int kResetGraceTimeouts = 8;
    int resetGraceLeft = 0;
    // The rate a failed change has left; 0 when none.
    int abandonedBaud = 0;
    // ---- end of baud change and factory reset ----

    // ---- firmware update ----
    // Tells the operator of an update that a teardown cut off; nothing if none.
    void tellCutFirmwareUpdate();
    // The restart request refused or unanswered.
    void restartFailed();
    // The controller's address of an update the last teardown cut off; -1: none.
    int cutUpdateAddress = -1;
    // Set while the update's own failure ends the connection.
    bool firmwareUpdateEnding = false;
    // ---- end of firmware update ----

    friend class MainWindowProbe;
};
