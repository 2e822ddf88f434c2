// Status poll and inputs panel, with the alarm they raise.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "lightstable.h"
#include "logger.h"
#include "serialwork.h"
#include "statetexts.h"

using namespace lights;

namespace {

const QString kShort = QStringLiteral("КОРОТКОЕ ЗАМЫКАНИЕ");
const QString kNormal = QStringLiteral("НОРМА");
const QString kAlarm = QStringLiteral("ТРЕВОГА");
const QString kBreak = QStringLiteral("ОБРЫВ");
const QString kUnknown = state::unknownState();
const QString kSensorOn = QStringLiteral("ВКЛ");
const QString kSensorOff = QStringLiteral("ВЫКЛ");
const QString kCaseOpen = QStringLiteral("Корпус вскрыт");
const QString kCaseClosed = QStringLiteral("Корпус закрыт");
const QString kConnectedCaption = QStringLiteral("Подключено светильников: ");

// InputState 0..3 of the poll answer.
const QString &inputStateText(int state)
{
    // Indexed by the low two bits only, so a caller may pass a packed byte already shifted right.
    // For example, 0x55 shifted by 2 gives 0x15, and 0x15 & 3 = 1 gives kNormal.
    static const QString *const texts[4] = {&kShort, &kNormal, &kAlarm, &kBreak};
    return *texts[state & 3];
}

// Values of the status block: inputs know no break.
QString blockInputText(quint8 value)
{
    // Zero maps to short, one to normal, and every other value to alarm, so no status-block value
    // ever shows kBreak.
    return value == 0 ? kShort : value == 1 ? kNormal : kAlarm;
}

// Indices 0..7 are the inputs, 8 the sensor, 9 a bare 0/1 digit and 10 the case. Any other index,
// or an unexpected value at 8, 9 or 10, yields an empty string.
QString blockItemText(int index, quint8 value)
{
    if (index < 8)
        return blockInputText(value);
    switch (index) {
    case 8:
        return value == 0 ? kSensorOff : value == 1 ? kSensorOn : QString();
    case 9:
        return value <= 1 ? QString::number(value) : QString();
    case 10:
        return value == 0 ? kCaseOpen : value == 1 ? kCaseClosed : QString();
    default:
        return QString();
    }
}

} // namespace

// Payload byte 0 holds flags, bytes 1..2 the eight input states at two bits each (inputs 0..3 in
// byte 1), byte 3 the connected count, and bytes 4 onward the light modes, four addresses a byte.
void MainWindow::handlerGetAllDataBits(QByteArray &ba)
{
    const quint8 flags = payloadByte(ba, 0);
    QList<QString> states;
    states.reserve(8);
    for (int i = 0; i < 8; ++i)
        states.append(inputStateText(payloadByte(ba, 1 + i / 4) >> (2 * (i % 4))));
    paintInputs(states);

    const QString &sensor = (flags & 0x01) ? kSensorOn : kSensorOff;
    if (ui->label_INP9->text() != sensor)
        ui->label_INP9->setText(sensor);
    // The serial worker is asked for a pause after each of these answers.
    serialWork->requestPause();
    // Flag bit 1 set means the case is closed. setTamperState returns early when the label already
    // shows that text.
    setTamperState((flags & 0x02) ? kCaseClosed : kCaseOpen);

    if (ui->label_CONNECTED_ADDRS->text() != kConnectedCaption)
        ui->label_CONNECTED_ADDRS->setText(kConnectedCaption);
    const int connected = payloadByte(ba, 3);
    const QString countText = ui->label_CNT_ADDR->text();
    // A changed count re-reads the online address bits. While the label still shows noValue (no
    // count yet), the first count is only displayed.
    if (countText != state::noValue() && countText.toInt() != connected)
        sendMissingRead(CMD_GET_ALL_ADDR_ON_LINE_BITS, 0, 0);
    const QString newCount = QString::number(connected);
    if (countText != newCount)
        ui->label_CNT_ADDR->setText(newCount);

    QTableWidget *table = ui->tableWidget_LIGHTS;
    {
        // The inner block confines both guards to the table update. pause.begin() is reached only
        // for a row whose mode text changes, so an answer without changes never begins it.
        SortingPause pause(table);
        RowBatch batch(table);
        lightsTable.forEachLiveRow(Mode, [&](int row, int address, const QTableWidgetItem *modeItem) {
            // Thirty-two mode bytes cover only addresses 1..128.
            if (address < 1 || address > 128)
                return;
            // Address 6, for example, reads byte 4 + 5/4 = 5 and shifts it by 2*(5%4) = 2.
            const int code = (payloadByte(ba, 4 + (address - 1) / 4) >> (2 * ((address - 1) % 4))) & 3;
            // Code 0 leaves the row's mode as it is.
            if (code == 0)
                return;
            const int mode = code == 1 ? ModeOff : code == 2 ? ModeStandby : ModeAlarm;
            // An unchanged mode cell is not rewritten, so a steady poll touches no row.
            if (modeItem->text() == modeText(mode))
                return;
            pause.begin();
            batch.add(row);
            setModeCell(quint8(mode), row);
        });
    }

    // A late GUI thread handles a pile of these answers at once; each asks
    // only for what is not already on its way.
    if (!alarmTimesReceivedFlag) {
        // Alarm-time banks 0..15 are asked for until alarmTimesReceivedFlag is set.
        for (int bank = 0; bank < 16; ++bank)
            sendMissingRead(CMD_GET_ALARM_TIME_BANK, bank, 0);
    }
    const QString version = ui->label_SW_VERSION->text();
    // A version label showing noValue or a single space counts as not yet read.
    if (version == state::noValue() || version == QLatin1String(" "))
        sendMissingRead(CMD_GET_FIRM_VERSION, 0, 0);
    for (int input = 0; input < 8; ++input) {
        if (!bindingReceived[input])
            sendMissingRead(CMD_GET_BINDING, input, 0);
    }
}

// Only labels whose text changes are handled, so a repeated alarm state does not restart the
// sound. Anything but alarm, short or break, including the unknown text, goes through
// updateAlarm(false).
void MainWindow::paintInputs(const QList<QString> &states)
{
    for (int i = 0; i < 8 && i < states.size(); ++i) {
        QLabel *label = inputLabels.at(i);
        if (label->text() == states.at(i))
            continue;
        label->setText(states.at(i));
        const QString &text = states.at(i);
        if (text == kAlarm || text == kShort || text == kBreak) {
            updateAlarm(true);
            inputNameLabels.at(i)->setStyleSheet(QStringLiteral("font-weight: bold;"));
        } else {
            updateAlarm(false);
            inputNameLabels.at(i)->setStyleSheet(QStringLiteral("font-weight: normal;"));
        }
        colorInputLabel(label);
    }
}

void MainWindow::colorInputLabel(QLabel *label)
{
    const QString text = label->text();
    // Short and break are tested before alarm and share one colour. Every other text is shown
    // green.
    if (text.contains(kShort) || text.contains(kBreak))
        label->setStyleSheet(QStringLiteral("color: #B8860B;"));
    else if (text.contains(kAlarm))
        label->setStyleSheet(QStringLiteral("color: red; "));
    else
        label->setStyleSheet(QStringLiteral("color: green; "));
}

// The sound button's enabled state marks a sounding alarm, so startAlarm runs only on the change
// from disabled to enabled.
void MainWindow::updateAlarm(bool raise)
{
    if (raise) {
        if (!ui->pushButton_AlarmSound->isEnabled()) {
            ui->pushButton_AlarmSound->setEnabled(true);
            alarmSoundPlayer->startAlarm();
        }
        return;
    }
    // Silencing needs every input label at kNormal and the case closed. A single unknown or alarm
    // input keeps the alarm on.
    for (const QLabel *label : qAsConst(inputLabels)) {
        if (label->text() != kNormal)
            return;
    }
    if (ui->label_case->text() == kCaseClosed)
        silenceAlarm();
}

// Reached from the button and from updateAlarm. It clears the bold on every caption and on the
// case label, but keeps the case colour.
void MainWindow::silenceAlarm()
{
    alarmSoundPlayer->stopAlarm();
    ui->pushButton_AlarmSound->setEnabled(false);
    for (QLabel *caption : qAsConst(inputNameLabels))
        caption->setStyleSheet(QStringLiteral("font-weight: normal;"));
    const QString tamper = ui->label_case->text();
    if (tamper == kCaseOpen)
        ui->label_case->setStyleSheet(QStringLiteral("background-color: red; font-weight: normal;"));
    else if (tamper == kCaseClosed)
        ui->label_case->setStyleSheet(QStringLiteral("background-color: green; font-weight: normal;"));
}

// Open sets bold red and raises the alarm. Closed keeps any bold that is still unacknowledged and
// then tries to lower the alarm. Any other text, such as the empty text from blockItemText, shows
// noValue.
void MainWindow::setTamperState(const QString &text)
{
    QLabel *label = ui->label_case;
    if (label->text() == text)
        return;
    if (text == kCaseOpen) {
        label->setText(text);
        label->setStyleSheet(QStringLiteral("background-color: red; font-weight: bold;"));
        updateAlarm(true);
    } else if (text == kCaseClosed) {
        // Bold as its style sheet makes it; the polished font lags behind.
        const bool bold = label->styleSheet().contains(QLatin1String("font-weight: bold;"));
        label->setText(text);
        label->setStyleSheet(bold ? QStringLiteral("background-color: green; font-weight: bold;")
                                  : QStringLiteral("background-color: green;"));
        updateAlarm(false);
    } else {
        label->setText(state::noValue());
    }
}

void MainWindow::on_pushButton_AlarmSound_clicked()
{
    silenceAlarm();
    logger->logUserAction(QStringLiteral("Сброс звуковой сигнализации"), QString(), QString());
}

// Must run before the labels are updated: whether a state was "received" or has "changed" is
// judged from the text the label still shows. Indices 9 and 11 are never logged.
void MainWindow::logStatusChange(int index, quint8 value)
{
    QString action;
    QString details;
    if (index >= 0 && index < 8) {
        const QString shown = inputLabels.at(index)->text();
        const bool first = shown == state::noValue() || shown == kUnknown || shown.isEmpty();
        action = first ? QStringLiteral("Получено состояние тревожного входа")
                       : QStringLiteral("Изменилось состояние тревожного входа");
        details = QStringLiteral("Вход %1: %2").arg(index + 1).arg(blockInputText(value));
    } else if (index == 8) {
        const QString shown = ui->label_INP9->text();
        const bool first = shown == state::noValue() || shown == kUnknown;
        action = first ? QStringLiteral("Получено состояние датчика освещения")
                       : QStringLiteral("Изменилось состояние датчика освещения");
        // For the sensor, any value other than 1 is logged as off.
        details = QStringLiteral("Датчик: %1").arg(value == 1 ? kSensorOn : kSensorOff);
    } else if (index == 10) {
        action = ui->label_case->text().isEmpty() ? QStringLiteral("Получено состояние датчика вскрытия корпуса")
                                                  : QStringLiteral("Изменилось состояние датчика вскрытия корпуса");
        details = QStringLiteral("Корпус %1").arg(value == 0 ? QStringLiteral("вскрыт") : QStringLiteral("закрыт"));
    } else {
        return;
    }
    logger->logDeviceState(action, details, QString());
}

bool MainWindow::handleStatusBlock(const QByteArray &ba)
{
    // Shorter blocks are rejected, and the fast handlers then stop as well.
    if (ba.size() < 32)
        return false;
    QList<QString> texts;
    texts.reserve(12);
    for (int k = 0; k < 12; ++k) {
        const quint8 value = payloadByte(ba, k);
        // Compared against the previous accepted block, which is stored only after this loop.
        const quint8 old = payloadByte(lastInputs, k);
        if (value != old)
            logStatusChange(k, value);
        texts.append(blockItemText(k, value));
        if (k == 8 && value <= 1)
            serialWork->requestPause();
        // A zero at index 11 refreshes both counters from the table's own rows rather than from
        // the answer.
        if (k == 11 && value == 0) {
            ui->label_CONNECTED_ADDRS->setText(kConnectedCaption);
            ui->label_CNT_ADDR->setText(QString::number(connectedRowCount()));
            ui->label_ADDRS_IN_MEM->setText(QStringLiteral("Светильников записано в памяти: "));
            ui->label_CNT_ADDRS_IN_MEM->setText(QString::number(ui->tableWidget_LIGHTS->rowCount()));
        }
    }
    lastInputs = ba;
    paintInputs(texts.mid(0, 8));
    ui->label_INP9->setText(texts.at(8));
    setTamperState(texts.at(10));
    return true;
}

void MainWindow::handlerGetInputs(QByteArray &ba)
{
    handleStatusBlock(ba);
}

void MainWindow::handlerGetImportantDataFast(QByteArray &ba)
{
    if (!handleStatusBlock(ba))
        return;
    QTableWidget *table = ui->tableWidget_LIGHTS;
    // Records of light address and mode; the count never reaches past the payload.
    const int records = (ba.size() - 32) / 4;
    // Record i is the address at payload byte 12 + 2i and the mode at 13 + 2i. A size of 40, for
    // example, gives 2 records.
    for (int i = 0; i < records; ++i) {
        const int address = payloadByte(ba, 12 + 2 * i);
        const quint8 mode = payloadByte(ba, 13 + 2 * i);
        // The table is searched by the address's decimal text, and a negative row means the
        // address has no row.
        const int row = fintAddrInTable(QString::number(address));
        SortingPause pause(table);
        if (row >= 0) {
            pause.begin();
            setRowStyle(row, false, Qt::black);
            markRowOnline(row, address);
            setModeCell(mode, row);
        }
        // An unknown address, or a row lacking its Line or Group cell, asks for the light's full
        // data.
        if (row < 0 || !table->item(row, Line) || !table->item(row, Group))
            sendMissingRead(CMD_GET_ADDR_DATA_ALL, address, 0);
    }
    table->viewport()->update();
}

void MainWindow::handlerGetImportantDataFast2(QByteArray &ba)
{
    if (!handleStatusBlock(ba))
        return;
    QTableWidget *table = ui->tableWidget_LIGHTS;
    const int records = (ba.size() - 32) / 8;
    {
        SortingPause pause(table);
        for (int i = 0; i < records; ++i) {
            const int address = payloadByte(ba, 12 + 4 * i);
            const quint8 mode = payloadByte(ba, 13 + 4 * i);
            // The temperature is little-endian and signed; for example, bytes 0xFE, 0xFF give -2.
            const qint16 temperature = qint16(payloadByte(ba, 14 + 4 * i) | (payloadByte(ba, 15 + 4 * i) << 8));
            const int row = fintAddrInTable(QString::number(address));
            // Unlike the four-byte variant, an unknown address is skipped without a full-data
            // request.
            if (row < 0)
                continue;
            pause.begin();
            setRowStyle(row, false, Qt::black);
            markRowOnline(row, address);
            lightsTable.setCentredCell(row, Temperature, new QTableWidgetItem(temperatureText(temperature)));
            setModeCell(mode, row);
        }
    }
    table->viewport()->update();
}
