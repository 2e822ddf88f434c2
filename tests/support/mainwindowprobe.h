#pragma once

#include "boxwatcher.h"
#include "logger.h"
#include "mainwindow.h"
#include "serialwork.h"
#include "statetexts.h"
#include "testhelpers.h"
#include "ui_mainwindow.h"
#if __has_include("simcontroller.h")
#include "simcontroller.h"
#endif

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>

// Reaches into the main window for tests.
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow *window) : w(window) { }

    Ui::MainWindow *ui() const { return w->ui; }
    SerialWork *work() const { return w->serialWork; }
    ConnectionSettings *settings() const { return &w->connectionSettings; }
    Bootloader *bootloader() const { return &w->bootloader; }
    QTimer *pollTimer() const { return &w->pollTimer; }
    QThread *thread() const { return &w->workerThread; }
    int timeoutCounter() const { return w->timeoutCounter; }
    quint64 handledAnswers() const { return w->handledAnswers; }
    bool bootloaderMode() const { return w->bootloaderMode; }
    void resetBootloaderMode() { w->bootloaderMode = false; }
    void response(const QString &answer) { w->handleResponse(answer); }
    void timeout(const QString &text, SSOI_CMD_t_m cmd) { w->processTimeout(text, cmd); }

    // Answers and ticks fed straight in, without a line.
    void answer(const QByteArray &frame) { w->handleResponse(QString::fromLatin1(frame)); }
    void statusBlock(QByteArray frame) { w->handlerGetInputs(frame); }
    void refresh() { w->refreshOrvenKData(); }
    void tick() { w->updateTimer(); }
    void setBootloaderMode(bool on) { w->bootloaderMode = on; }
    void disconnect() { w->handleDisconnectRequest(); }
    void clearQueue() { w->serialWork->clearRequestList(); }

    QTableWidget *table() const { return w->ui->tableWidget_LIGHTS; }
    const LightsTable &lights() const { return w->lightsTable; }
    int rows() const { return w->ui->tableWidget_LIGHTS->rowCount(); }
    // Rows that have their temperature and serial cells.
    int completeRows() const
    {
        const QTableWidget *t = w->ui->tableWidget_LIGHTS;
        int n = 0;
        for (int r = 0; r < t->rowCount(); ++r)
            n += t->item(r, 5) && t->item(r, 6) ? 1 : 0;
        return n;
    }
    AlarmSoundPlayer *player() const { return w->alarmSoundPlayer; }
    const BindingList &bindings() const { return w->bindings; }
    const AlarmTimeList &alarmTimes() const { return w->alarmTimes; }
    const GroupList &groups() const { return w->groups; }
    bool bindingReceived(int i) const { return w->bindingReceived[i]; }
    bool alarmTimesIn() const { return w->alarmTimesReceivedFlag; }
    // As if every stored setting and the firmware version had been read.
    void allStoredSettingsIn()
    {
        w->alarmTimesReceivedFlag = true;
        for (bool &b : w->bindingReceived)
            b = true;
        w->ui->label_SW_VERSION->setText(QStringLiteral("1.05"));
    }

    QString status() const { return w->ui->label_STATUS->text(); }
    QPushButton *connectButton() const
    {
        return w->connectionSettings.findChild<QPushButton *>(QStringLiteral("pushButton_CONNECT"));
    }

    // Подключение -> Настройки подключения, pick the port by its text, Подключиться.
    bool connectAsOperator(const QString &port, int baudIndex = 0, int address = 1)
    {
        // A worker stopped by the last teardown holds the port until its
        // transaction in flight ends; the window lists only free ports.
        if (!QTest::qWaitFor([&] { return !w->workerThread.isRunning(); }, 3000)) {
            qWarning() << "the last worker did not end";
            return false;
        }
        w->ui->action_CONNECT->trigger();
        // The operator clicks in the window that has come up in front; the
        // window closes itself on the link only when it is the active one.
        w->connectionSettings.activateWindow();
        if (!QTest::qWaitForWindowActive(&w->connectionSettings)) {
            qWarning() << "the connection window did not become active";
            return false;
        }
        auto *ports = w->connectionSettings.findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
        const int index = ports->findText(port);
        if (index < 0) {
            qWarning() << "port not listed:" << port;
            return false;
        }
        ports->setCurrentIndex(index);
        w->connectionSettings.setBaudIndex(baudIndex);
        w->connectionSettings.setAddress(address);
        QTest::mouseClick(connectButton(), Qt::LeftButton);
        return w->workerThread.isRunning();
    }

    bool waitStatus(const QString &text, int ms = 5000) const
    {
        return QTest::qWaitFor([&] { return status() == text; }, ms);
    }

    // ---- connection teardown ----
    // The link has ended and the window has handled its end: the worker's
    // thread stopped, the end signals it queued before that delivered, and
    // the window shows no connection.
    bool waitLinkEnded(int ms = 5000) const
    {
        if (!QTest::qWaitFor([&] { return !w->workerThread.isRunning(); }, ms)) {
            qWarning() << "the worker's thread did not stop";
            return false;
        }
        // The worker emits its end before its thread can stop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        const bool shown = QTest::qWaitFor(
            [&] { return connectButton()->text() == state::connectText() && status() == state::idleStatus(); }, ms);
        if (!shown)
            qWarning().noquote() << "the window shows" << connectButton()->text() << "and status" << status();
        return shown;
    }
    bool bootloaderSwitch() const { return w->bootloaderSwitch; }
    void disconnectAsOperator() { connectButton()->click(); }
    // ---- end of connection teardown ----

    // ---- lights table ----
    // ---- end of lights table ----

    // ---- group editor and mode dialog ----
    GroupForm *groupForm() const { return &w->groupForm; }
    LightForm *lightForm() const { return &w->lightForm; }
    bool alarmTimesReceived() const { return w->alarmTimesReceivedFlag; }
    // ---- end of group editor and mode dialog ----

    // ---- bindings editor ----
    BindingsForm *bindingsForm() const { return &w->bindingsForm; }
    bool bindingRead(int input0to7) const { return w->bindingReceived[input0to7]; }
    bool allBindingsRead() const
    {
        return std::all_of(std::begin(w->bindingReceived), std::end(w->bindingReceived), [](bool b) { return b; });
    }
    QList<int> binding(int input0to7) const { return w->bindings.value(input0to7); }
    // ---- end of bindings editor ----

    // ---- register window ----
    ListSerialNum *serialList() const { return &w->listSerialNum; }
    // ---- end of register window ----

    // ---- save and upload ----
    QProgressDialog *progressDialog() const { return w->progressDialog; }
    bool uploadInProgress() const { return w->uploadInProgress; }
    void setAlarmTimesReceived(bool received) { w->alarmTimesReceivedFlag = received; }
    void setBindingReceived(int input, bool received) { w->bindingReceived[input] = received; }
    // The table holds these many lights, each with its link and serial cells.
    bool tableRead(int lights) const
    {
        const QTableWidget *t = w->ui->tableWidget_LIGHTS;
        if (t->rowCount() != lights)
            return false;
        for (int r = 0; r < t->rowCount(); ++r) {
            if (!t->item(r, 6) || !t->item(r, 3))
                return false;
        }
        return true;
    }
    // ---- end of save and upload ----

    // ---- baud change and factory reset ----
    QTimer *restoreTimer() const { return &w->restoreTimer; }
    bool factoryReset() const { return w->factoryReset; }
    bool storedSettingsRead() const
    {
        return w->alarmTimesReceivedFlag
            && std::all_of(std::begin(w->bindingReceived), std::end(w->bindingReceived), [](bool b) { return b; });
    }
    int oldBaud() const { return w->oldBaud; }
    void setOldBaud(int baud) { w->oldBaud = baud; }
    void setRequestedBaud(int baud) { w->requestedBaud = baud; }
    void setUploadInProgress(bool on) { w->uploadInProgress = on; }
    // ---- end of baud change and factory reset ----

    // ---- firmware update ----
    // ---- end of firmware update ----

    // ---- answers taken ----
    // The window has taken every answer the worker had emitted when this was
    // called, each dispatched unless its connection had ended.
    bool waitAnswersTaken(int ms = 5000) const
    {
        const TimeoutLedger &ledger = w->serialWork->ledger();
        const quint64 noted = ledger.answersNoted();
        return QTest::qWaitFor([&] { return ledger.answersTaken() >= noted; }, ms);
    }
    // ---- end of answers taken ----

private:
    MainWindow *w;
};
