// Answer validation and dispatch by command code.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "logger.h"
#include "serialwork.h"
#include "statetexts.h"

#include <QMessageBox>
#include <QProgressDialog>

// Each handler reads its payload by position; an answer with fewer data
// bytes than listed here is dropped before it reaches the handler.
const MainWindow::Dispatch *MainWindow::findDispatch(quint8 code)
{
    static const Dispatch table[] = {
        {CMD_SET_BAUDRATE, &MainWindow::handleSetBaudrate, 1},
        {CMD_RESET, &MainWindow::handlerReset, 0},
        {CMD_GET_OWN_ID, &MainWindow::handlerGetOwnId, 1},
        {CMD_GET_FIRM_VERSION, &MainWindow::handlerGetFirmVersion, 2},
        {CMD_GET_ALL_ADDR, &MainWindow::handlerGetAllAddr, 0},
        {CMD_GET_ADDR_DATA_ALL, &MainWindow::handlerGetAddrDataAll, 10},
        {CMD_GET_ADDR_DATA_LESS, &MainWindow::handlerGetAddrDataLess, 4},
        {CMD_SET_ADDR_LIGHT, &MainWindow::handlerSetAddrLight, 1},
        {CMD_SET_GROUP_LIGHT, &MainWindow::handlerSetGroupLight, 1},
        {CMD_SET_ADDR_GROUP, &MainWindow::handlerSetAddrGroup, 1},
        {CMD_GET_BINDING, &MainWindow::handlerGetBinding, 4},
        {CMD_SET_BINDING, &MainWindow::handlerSetBinding, 1},
        {CMD_GET_INPUTS, &MainWindow::handlerGetInputs, 12},
        {CMD_ERASE_MEM, &MainWindow::handlerEraseMem, 0},
        {CMD_GET_ALARM_TIME_BANK, &MainWindow::handlerGetAlermTimeBank, 17},
        {CMD_SET_FLASH_WRITE_FLAG, &MainWindow::handlerSetFlashWriteFlag, 0},
        {CMD_GET_IMPORTANT_DATA_FAST, &MainWindow::handlerGetImportantDataFast, 12},
        {CMD_SET_ADDRS_GROUP, &MainWindow::handlerSetAddrsGroup, 1},
        {CMD_GET_IMPORTANT_DATA_FAST2, &MainWindow::handlerGetImportantDataFast2, 12},
        {CMD_START_SEARCH, &MainWindow::handlerStartOrvenSsearch, 0},
        {CMD_READ_SERIAL_NUM_LIST, &MainWindow::handlerReadSerialNumList, 1},
        {CMD_ADD_SERIAL_NUM, &MainWindow::handlerAddSerialNum, 0},
        {CMD_DEL_SERIAL_NUM, &MainWindow::handlerDelSerialNum, 1},
        {CMD_GET_SERIAL_NUM, &MainWindow::handlerGetSerialNum, 9},
        {CMD_GET_ALL_ADDR_IN_MEM, &MainWindow::handlerGetAllAddrInMem, 0},
        {CMD_CLEAR_RUNTIME_DATA, &MainWindow::handlerClearRuntimeData, 0},
        {CMD_GET_TEMPERATURE, &MainWindow::handlerGetTemperature, 4},
        {CMD_GET_ALL_DATA_BITS, &MainWindow::handlerGetAllDataBits, 36},
        {CMD_GET_LIGHTS_TEMPERATURE_BANK, &MainWindow::handlerGetLightsTemperatureBank, 33},
        {CMD_GET_ALL_ADDR_ON_LINE_BITS, &MainWindow::handlerGetAllAddrOnLineBits, 16},
    };
    for (const Dispatch &entry : table) {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

quint8 MainWindow::payloadByte(const QByteArray &ba, int i)
{
    const int pos = 5 + 2 * i;
    if (i < 0 || pos + 1 >= ba.size())
        return 0;
    return SerialWork::hexPairToByte(ba.at(pos), ba.at(pos + 1));
}

void MainWindow::handleResponse(QString s)
{
    dispatchAnswer(s, 0);
}

void MainWindow::dispatchAnswer(const QString &s, int frameRate)
{
    if (bootloaderMode)
        return;
    if (!pollTimer.isActive() && connectionSettings.address() != 0 && !uploadInProgress)
        pollTimer.start(500);
    if (s.size() < 8) {
        // A timeout of this answer's own frame.
        countTimeout(QStringLiteral("Некорректное сообщение"), SSOI_CMD_t_m(0), frameRate);
        return;
    }

    QByteArray ba = s.toUtf8();
    if (!SerialWork::answerChecksumOk(ba)) {
        // Once the line has carried a good answer, a garbled one is a failed
        // transaction; before that it says no more than silence, so the scan
        // steps on as on a timeout of its frame.
        if (answerPassedChecks)
            countFailedTransaction(SSOI_CMD_t_m(0), false, frameRate);
        else
            countTimeout(QStringLiteral("Некорректное сообщение"), SSOI_CMD_t_m(0), frameRate);
        return;
    }
    // Only an answer that passes its checksum shows that the line works.
    timeoutCounter = 0;
    answerPassedChecks = true;

    const quint8 code = SerialWork::hexPairToByte(ba.at(3), ba.at(4));
    if (ba.at(0) == '?') {
        // A refusal: of a change, it ends its operation without the commit;
        // every refusal of what the operator asked for is told.
        requestRefused(code);
    } else {
        // Only an answer to a frame at the new rate confirms a rate change:
        // one at the old rate may have been on the line before the switch.
        if (restoreTimer.isActive() && (frameRate == 0 || frameRate == requestedBaud)) {
            restoreTimer.stop();
            setStatusText(state::establishedStatus(connectionSettings.baudRate()));
            ui->label_ORVEN_ADDR->setText(QString::number(connectionSettings.address()));
            if (!uploadInProgress) {
                QMessageBox::information(this, QStringLiteral("Изменить скорость"),
                                         QStringLiteral("Скорость изменена"));
                logger->logUserAction(QStringLiteral("Скорость изменена"),
                                      QStringLiteral("скорость: %1").arg(connectionSettings.baudRate()), QString());
            }
        }
        const Dispatch *entry = findDispatch(code);
        if (entry && payloadCount(ba) >= entry->payloadBytes) {
            ++handledAnswers;
            (this->*entry->handler)(ba);
        }
        changeRequestAnswered(code, true);
        awaitedAnswerCame(code, true);
    }

    if (connectionSettings.connectButtonText() == state::connectText())
        return;
    const QString status = ui->label_STATUS->text();
    if (status == state::lostStatus() || status == state::idleStatus()) {
        // The scan may have stepped on while this answer's frame was out: the
        // controller answered at the frame's rate.
        if (frameRate != 0 && frameRate != connectionSettings.baudRate()) {
            connectionSettings.selectBaud(frameRate);
            serialWork->setBaudRateNoSave(connectionSettings.baudRate());
        }
        ui->label_ORVEN_ADDR->setText(QString::number(connectionSettings.address()));
        setStatusText(state::establishedStatus(connectionSettings.baudRate()));
        logger->logConnection(QStringLiteral("Связь установлена"),
                              QStringLiteral("Адрес: %1").arg(connectionSettings.address()), QString());
        setConnectedMenus(true);
        sendMissingRead(CMD_GET_FIRM_VERSION, 0, 0);
        sendMissingRead(CMD_GET_ALL_ADDR_IN_MEM, 0, 0);
        for (int i = 0; i < 8; ++i)
            sendMissingRead(CMD_GET_BINDING, i, 0);
    }
}

void MainWindow::handlerStartOrvenSsearch(QByteArray &ba)
{
    Q_UNUSED(ba);
    serialWork->clearRequestList();
    sendRequest(CMD_GET_INPUTS, 0, 0);
}

void MainWindow::handlerAddSerialNum(QByteArray &ba)
{
    Q_UNUSED(ba);
    uploadProgressStep();
}
