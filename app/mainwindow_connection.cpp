// Connection life cycle: connect, disconnect, adapter loss, timeouts, the
// baud scan, and the two answers that bring a link up.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "logger.h"
#include "serialwork.h"
#include "statetexts.h"

#include <QMessageBox>
#include <QProgressDialog>

namespace {
// Upper bound for the worker's port opening; it normally takes milliseconds.
constexpr int kOpenWaitMs = 5000;
} // namespace

// Stops the worker without waiting for its transaction to end; the thread
// ends by itself once the worker has closed the port.
void MainWindow::endWorker()
{
    serialWork->stop();
    workerThread.quit();
    workerLive = false;
}

void MainWindow::takeWorkerAnswer(QString s)
{
    const TimeoutLedger::Entry entry = serialWork->ledger().takeAnswer();
    if (!entry.ended)
        dispatchAnswer(s, entry.rate);
}

void MainWindow::takeWorkerTimeout(QString s, SSOI_CMD_t_m cmd)
{
    const TimeoutLedger::Entry entry = serialWork->ledger().takeTimeout();
    if (!entry.ended)
        countTimeout(s, cmd, entry.rate);
}

void MainWindow::handleConnectRequest(QString portName, int baudRate, QString addr)
{
    if (workerLive)
        return;
    // A worker stopped by the last teardown may still be ending its last
    // transaction and hold the port; what it emitted belongs to its own
    // connection in the ledger.
    workerThread.wait();
    serialWork->setPortName(portName);
    serialWork->setBaudRate(baudRate);
    serialWork->setAddress(addr);
    serialWork->setStop(false);
    workerThread.start(QThread::NormalPriority);
    workerLive = true;

    // The worker reports the outcome of its opening; no fixed wait decides it.
    if (serialWork->waitForOpenResult(kOpenWaitMs)) {
        timeoutCounter = 0;
        answerPassedChecks = false;
        // The flag means "answered since the operator last connected": a
        // link of an earlier connection does not count.
        connectionSettings.setLinkEstablished(false);
        connectionSettings.showConnected();
        setConnectedMenus(true);
    } else {
        connectionSettings.showDisconnected();
        setConnectedMenus(false);
        endWorker();
    }
}

void MainWindow::tearDownConnection()
{
    endWorker();
    pollTimer.stop();
    // Back to the normal mode, whatever the ended connection was doing.
    bootloaderMode = false;
    bootloaderSwitch = false;
    serialWork->setRawMode(false);
    answerPassedChecks = false;

    tearDownGroupEditor();
    tearDownBindingsEditor();
    tearDownChangeOperations();
    tearDownUpload();
    tearDownService();
    tearDownFirmware();
    forgetStoredSettings();

    serialWork->clearRequestList();
}

void MainWindow::markStoredSettingsUnread()
{
    alarmTimesReceivedFlag = false;
    for (bool &flag : bindingReceived)
        flag = false;
}

void MainWindow::forgetStoredSettings()
{
    markStoredSettingsUnread();
    // The start value of the constructor: one unread entry per input and
    // the slot of the offered groups.
    bindings.clear();
    for (int i = 0; i < 9; ++i)
        bindings.append(QList<int>{0});
}

void MainWindow::handleDisconnectRequest()
{
    tearDownConnection();
    connectionSettings.showDisconnected();
    setConnectedMenus(false);
    ui->label_CNT_ADDR->setText(state::noValue());
    ui->label_CNT_ADDRS_IN_MEM->setText(state::noValue());
    ui->label_ORVEN_ADDR->setText(state::noValue());
    setStatusText(state::idleStatus());
    alarmSoundPlayer->stopAlarm();
    ui->pushButton_AlarmSound->setEnabled(false);
    clearTable();
    connectionSettings.setAddress(0);
    tellCutFirmwareUpdate();
}

void MainWindow::portClosen()
{
    logger->logConnection(QStringLiteral("Отключен COM порт"), QString(), QString());
    tearDownConnection();
    connectionSettings.showDisconnected();
    connectionSettings.refreshPorts();
    setConnectedMenus(false);
    ui->label_CNT_ADDR->setText(state::noValue());
    ui->label_CNT_ADDRS_IN_MEM->setText(state::noValue());
    setStatusText(state::idleStatus());
    connectionSettings.setAddress(0);
    tellCutFirmwareUpdate();
}

// The connection window may have been opened while the stopped worker was
// still ending its last transaction on the port.
void MainWindow::listReleasedPort()
{
    connectionSettings.listReleasedPort(serialWork->portName());
}

void MainWindow::clearTable()
{
    ui->tableWidget_LIGHTS->setRowCount(0);
    for (QLabel *label : qAsConst(inputLabels)) {
        label->setText(state::unknownState());
        label->setStyleSheet(QStringLiteral("color: black; "));
    }
    for (QLabel *caption : qAsConst(inputNameLabels))
        caption->setStyleSheet(QStringLiteral("font-weight: normal;"));
    ui->label_INP9->setText(state::unknownState());
    ui->label_INP9->setStyleSheet(QStringLiteral("color: black; "));
    ui->label_case->setText(state::unknownState());
    ui->label_case->setStyleSheet(QString());
    ui->label_CNT_ADDR->setText(state::noValue());
    ui->label_CNT_ADDRS_IN_MEM->setText(state::noValue());
    ui->label_SW_VERSION->setText(state::noValue());
    ui->label_ORVEN_ADDR->setText(state::noValue());
    alarmSoundPlayer->stopAlarm();
    ui->pushButton_AlarmSound->setEnabled(false);
}

void MainWindow::processTimeout(QString s, SSOI_CMD_t_m cmd)
{
    countTimeout(s, cmd, 0);
}

void MainWindow::countTimeout(const QString &s, SSOI_CMD_t_m cmd, int frameRate)
{
    if (bootloaderMode) {
        bootloader.onSerialTimeout(s, cmd);
        return;
    }
    if (pollTimer.isActive())
        pollTimer.stop();
    // The scan goes on until the window itself has had a good answer: the
    // worker may already have read one that is still on its way here.
    const bool scan = (!serialWork->linkAlive() || !answerPassedChecks) && !restoreTimer.isActive();
    // During the baud scan a timeout of a frame sent at a rate the scan has
    // already left says nothing about the rate being tried now.
    if (frameRate != 0 && scan && frameRate != connectionSettings.baudRate())
        return;
    countFailedTransaction(cmd, scan, frameRate);
}

void MainWindow::countFailedTransaction(SSOI_CMD_t_m cmd, bool baudScan, int frameRate)
{
    ++timeoutCounter;
    int limit = 4;
    if (baudScan) {
        connectionSettings.selectNextBaud();
        serialWork->setBaudRateNoSave(connectionSettings.baudRate());
        limit = 8;
    }
    if (uploadInProgress)
        limit = 7;
    if (serviceTimeoutUncounted(cmd, frameRate))
        --timeoutCounter;

    if (timeoutCounter >= limit) {
        connectionSettings.reportConnectionFailed();
        factoryReset = false;
        --timeoutCounter;
        if (connectionSettings.connectButtonText() != state::connectText()) {
            if (ui->label_STATUS->text() != state::lostStatus())
                logger->logConnection(QStringLiteral("Связь потеряна"), QString(), QString());
            setStatusText(state::lostStatus());
        }
        serialWork->clearRequestList();
        if (progressDialog)
            progressDialog->close();
        QWidget *windows[] = {&groupForm, &lightForm, &bindingsForm, &listSerialNum, &bootloader};
        for (QWidget *w : windows) {
            if (w->isActiveWindow())
                w->close();
        }
        setConnectedMenus(false);
        alarmSoundPlayer->stopAlarm();
        ui->pushButton_AlarmSound->setEnabled(false);
        ui->tableWidget_LIGHTS->clearContents();
        ui->tableWidget_LIGHTS->setRowCount(0);
        handleDisconnectRequest();
        QMessageBox::information(
            this, QStringLiteral("Связь потеряна"),
            QStringLiteral("Потеряна связь с контроллером ОРВЕН-К. Проверьте параметры подключения, "
                           "линию связи и состояние контроллера. "));
    }

    serviceAnswerLost(cmd);
    changeRequestTimedOut(cmd);
    awaitedAnswerTimedOut(cmd);
    uploadRequestFailed(cmd);
}

void MainWindow::handlerGetOwnId(QByteArray &ba)
{
    const int id = payloadByte(ba, 0);
    connectionSettings.setAddress(id);
    serialWork->setAddress(QString::number(id));
}

void MainWindow::handlerGetFirmVersion(QByteArray &ba)
{
    connectionSettings.setLinkEstablished(true);
    const int major = payloadByte(ba, 0);
    const int minor = payloadByte(ba, 1);
    if (major != 0 || minor != 0) {
        ui->label_SW_VERSION->setText(QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0')));
        factoryReset = false;
        if (ui->label_ORVEN_ADDR->text() == state::noValue())
            ui->label_ORVEN_ADDR->setText(QString::number(connectionSettings.address()));
        return;
    }
    pollTimer.stop();
    serialWork->clearRequestList();
    serialWork->setAddress(QString::number(connectionSettings.address()));
    bootloaderSwitch = false;
    serialWork->setRawMode(true);
    bootloaderMode = true;
    bootloader.setAddress(connectionSettings.address());
    bootloader.enterBootloader();
    bootloader.setDeviceInBootloader(true);
    QMessageBox::information(
        this, QStringLiteral("Обновление встроенного ПО"),
        QStringLiteral("Контроллер ОРВЕН-К запущен в режиме загрузчика. Текущее состояние вызвано незавершенным "
                       "или некорректным обновлением встроенного ПО."));
    bootloader.show();
}
