// Baud-rate change and factory reset.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "logger.h"
#include "serialwork.h"
#include "statetexts.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const QString kBaudTitle = QStringLiteral("Изменить скорость");
const QString kResetTitle = QStringLiteral("Сброс в заводские установки");

// Rates by BaudCode - 1, also the connection settings' indexes.
constexpr int kRates[] = {9600, 19200, 38400, 57600};
constexpr int kRestoreMs = 3000;
constexpr int kResetPauseMs = 200;
constexpr int kUploadResetPauseMs = 1800;

// Codes 1 to 4 map to their rates, for example 2 gives 19200; any other code gives 0.
int rateOfCode(int code)
{
    return code >= 1 && code <= 4 ? kRates[code - 1] : 0;
}

// 0 for a rate outside the four.
int codeOfRate(int rate)
{
    for (int i = 0; i < 4; ++i) {
        if (kRates[i] == rate)
            return i + 1;
    }
    return 0;
}

} // namespace

// The current rate's button starts checked and disabled. It is checked before its toggled
// connection is made, so Apply stays disabled until another rate is chosen.
void MainWindow::on_action_BD_CHANGE_triggered()
{
    QDialog dialog(this);
    dialog.setWindowTitle(kBaudTitle);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Установить скорость обмена:"), &dialog));

    auto *apply = new QPushButton(QStringLiteral("Применить"), &dialog);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), &dialog);
    apply->setEnabled(false);

    const int current = connectionSettings.baudRate();
    QButtonGroup group(&dialog);
    group.setExclusive(true);
    QList<QRadioButton *> radios;
    for (int rate : kRates) {
        auto *radio = new QRadioButton(QString::number(rate), &dialog);
        group.addButton(radio);
        layout->addWidget(radio);
        if (radio->text().toInt(nullptr, 10) == current) {
            radio->setChecked(true);
            radio->setEnabled(false);
        }
        connect(radio, &QRadioButton::toggled, apply, [apply](bool checked) {
            if (checked)
                apply->setEnabled(true);
        });
        radios.append(radio);
    }

    auto *row = new QHBoxLayout();
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(apply);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(apply, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
        return;
    // At most one button is checked in the exclusive group. The chosen rate is sent as its code,
    // for example 38400 as 3.
    for (QRadioButton *radio : qAsConst(radios)) {
        if (radio->isChecked()) {
            requestedBaud = radio->text().toInt(nullptr, 10);
            sendServiceRequest(CMD_SET_BAUDRATE, codeOfRate(requestedBaud), 0);
            break;
        }
    }
    // The rate in use when the dialog opened is what set_old_baudrate returns to.
    oldBaud = current;
}

// The answer names a rate. An unknown code is ignored. A known one becomes the rate to fall back
// to, and the port then moves to the requested rate.
void MainWindow::handleSetBaudrate(QByteArray &ba)
{
    const int named = rateOfCode(payloadByte(ba, 0));
    if (named == 0)
        return;
    oldBaud = named;
    tryRequestedRate();
}

// The settings index is updated only for one of the four rates, while the port is always set to
// requestedBaud.
void MainWindow::tryRequestedRate()
{
    const int code = codeOfRate(requestedBaud);
    if (code != 0)
        connectionSettings.setBaudIndex(code - 1);
    serialWork->setBaudRate(requestedBaud);
    // During an upload the new rate is taken as established at once, and no restore timer runs.
    if (uploadInProgress) {
        setStatusText(state::establishedStatus(connectionSettings.baudRate()));
        return;
    }
    // Frames from an earlier failed change stop being excused, and the 3000 ms single-shot timer
    // starts. While it runs, serviceTimeoutUncounted does not count timeouts.
    abandonedBaud = 0;
    restoreTimer.setSingleShot(true);
    restoreTimer.start(kRestoreMs);
}

void MainWindow::rateChangeUnanswered()
{
    // Its answer may be all that was lost: the controller can be at the new
    // rate already, and only an answer there tells.
    if (!workerLive || uploadInProgress || restoreTimer.isActive() || requestedBaud == serialWork->baudRate())
        return;
    // Before any answer the controller has not been heard at all.
    if (!answerPassedChecks) {
        tellRateNotChanged();
        return;
    }
    tryRequestedRate();
}

void MainWindow::rateChangeRefused()
{
    // During an upload the upload's own failure path tells it.
    if (uploadInProgress)
        return;
    tellRateNotChanged();
}

// Polling is restarted if it was stopped, and the port goes back to oldBaud.
void MainWindow::set_old_baudrate()
{
    if (!pollTimer.isActive())
        pollTimer.start();
    // The frame in flight now went out at the rate being left.
    abandonedBaud = requestedBaud;
    serialWork->setBaudRate(oldBaud);
    const int code = codeOfRate(oldBaud);
    if (code != 0)
        connectionSettings.setBaudIndex(code - 1);
    setStatusText(state::establishedStatus(oldBaud));
    tellRateNotChanged();
}

// The log names both the rate that was asked for and the rate still in use.
void MainWindow::tellRateNotChanged()
{
    QMessageBox::information(this, kBaudTitle, QStringLiteral("Не удалось изменить скорость"));
    logger->logConnection(QStringLiteral("Неудачная попытка изменить скорость на %1").arg(requestedBaud),
                          QStringLiteral("Текущая скорость: %1").arg(oldBaud), QString());
}

// Cancel is the default button, so pressing Enter does not erase. On confirmation the erase is
// sent and the reset grace starts with kResetGraceTimeouts. The table is also emptied at once,
// without waiting for the answer.
void MainWindow::on_action_MEM_CLEAR_triggered()
{
    QMessageBox box;
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(kResetTitle);
    box.setText(QStringLiteral("Будут удалены все пользовательские данные:\n"
                               "• Все зарегистрированные светильники\n"
                               "• Группы и настройки времени\n"
                               "• Привязки к тревожным входам\n"
                               "• Скорость RS-485 сбросится до 9600 бод\n"
                               "\n"
                               "Выполнить сброс?"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Продолжить"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() == QMessageBox::Ok) {
        sendServiceRequest(CMD_ERASE_MEM, 0, 0);
        factoryReset = true;
        resetGraceLeft = kResetGraceTimeouts;
        logger->logUserAction(QStringLiteral("Сброс в заводские настройки"), QString(), QString());
        clearTable();
        ui->tableWidget_LIGHTS->setRowCount(0);
    }
    // This pause blocks the calling thread for 200 ms.
    QThread::msleep(kResetPauseMs);
}

// After the erase the controller runs at 9600. The port follows without saving that rate, and the
// alarm-time and binding flags are cleared, so the editors ask for their data again.
void MainWindow::handlerEraseMem(QByteArray &ba)
{
    Q_UNUSED(ba);
    clearTable();
    serialWork->setBaudRateNoSave(9600);
    connectionSettings.setBaudIndex(0);
    setStatusText(state::establishedStatus(connectionSettings.baudRate()));
    alarmTimesReceivedFlag = false;
    for (bool &flag : bindingReceived)
        flag = false;

    // During an upload, the rate used before the reset is restored after a pause of 1800 ms and an
    // emptied queue. For example, oldBaud 38400 sends code 3, while 9600 (code 1) needs no change.
    if (uploadInProgress) {
        uploadProgressStep();
        QThread::msleep(kUploadResetPauseMs);
        serialWork->clearRequestList();
        const int code = codeOfRate(oldBaud);
        if (code > 1) {
            sendRequest(CMD_SET_BAUDRATE, code, 0);
            requestedBaud = oldBaud;
        }
    } else {
        QMessageBox::information(this, kResetTitle, QStringLiteral("Сброс в заводские установки произведён успешно"));
    }
    ui->label_CNT_ADDRS_IN_MEM->setText(QStringLiteral("0"));
}

void MainWindow::serviceAnswerLost(SSOI_CMD_t_m cmd)
{
    switch (cmd) {
    case CMD_RESET:
        restartFailed();
        break;
    case CMD_ERASE_MEM:
        // Nothing restarts that the grace after a reset would wait for.
        factoryReset = false;
        resetGraceLeft = 0;
        eraseUnanswered();
        break;
    case CMD_SET_BAUDRATE:
        rateChangeUnanswered();
        break;
    default:
        break;
    }
}

// A refused erase changed nothing, so nothing shown has to be read again. That is the difference
// from eraseUnanswered.
void MainWindow::eraseRefused()
{
    // Nothing was erased and nothing restarts.
    factoryReset = false;
    resetGraceLeft = 0;
    tellEraseFailed();
}

void MainWindow::eraseUnanswered()
{
    // It may have been carried out: what is shown is read again.
    markStoredSettingsUnread();
    tellEraseFailed();
}

void MainWindow::tellEraseFailed()
{
    if (uploadInProgress)
        QMessageBox::warning(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось загрузить настройки!"));
    else
        QMessageBox::information(this, kResetTitle, QStringLiteral("Не удалось сбросить в заводские установки"));
}

// The answer is true when a timeout should not count against the connection. The checks run in
// order: the reset grace, then the restore timer, then frames sent at an abandoned rate.
bool MainWindow::serviceTimeoutUncounted(SSOI_CMD_t_m cmd, int frameRate)
{
    // The erase itself went unanswered: nothing restarts.
    if (cmd == CMD_ERASE_MEM)
        factoryReset = false;
    // Each timeout during the grace uses up one step. With a grace of 3, the first three are
    // excused, and the fourth ends the reset wait and falls through to the later checks.
    if (factoryReset) {
        if (resetGraceLeft > 0) {
            --resetGraceLeft;
            return true;
        }
        // The controller has not come back from its restart.
        factoryReset = false;
    }
    if (restoreTimer.isActive())
        return true;
    // Only frames sent at the rate that set_old_baudrate gave up are excused; frames at the
    // restored rate still count.
    return abandonedBaud != 0 && frameRate == abandonedBaud;
}

// Clears every pending rate change and reset wait, so none of them can excuse timeouts on the next
// connection.
void MainWindow::tearDownService()
{
    restoreTimer.stop();
    abandonedBaud = 0;
    factoryReset = false;
    resetGraceLeft = 0;
}
