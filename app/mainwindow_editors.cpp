// Hand-over to the configuration editors and the answers to their requests.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "lightstable.h"
#include "logger.h"

#include <algorithm>
#include <iterator>

namespace {
// Which alarm-time banks have arrived; one record for the whole process.
struct AlarmBankRecord {
    bool bank[16] = {};
    bool complete = false;
};
AlarmBankRecord alarmBanks;

// A group cell as a number: "Нет группы" is 0.
int groupNumber(const QString &text)
{
    if (text == lights::noGroupText())
        return 0;
    QString digits = text;
    digits.remove(QStringLiteral("Группа "));
    return digits.toInt();
}
} // namespace

void MainWindow::on_action_GROUPS_triggered()
{
}

void MainWindow::openGroupForm()
{
}

void MainWindow::rebuildGroups()
{
    const QTableWidget *table = ui->tableWidget_LIGHTS;
    groups.clear();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *address = table->item(row, lights::Address);
        const QTableWidgetItem *group = table->item(row, lights::Group);
        if (!address || !group)
            continue;
        const int g = groupNumber(group->text());
        auto it = std::find_if(groups.begin(), groups.end(),
                               [g](const QList<int> &entry) { return !entry.isEmpty() && entry.first() == g; });
        if (it != groups.end())
            it->append(address->text().toInt());
        else
            groups.append(QList<int>{g, address->text().toInt()});
        groupForm.mergeGroups(groups);
    }
}

void MainWindow::on_action_BINDINGS_triggered()
{
    bool requested = false;
    for (int i = 0; i < 8; ++i) {
        if (!bindingReceived[i]) {
            sendRequest(CMD_GET_BINDING, i, 0);
            requested = true;
        }
    }
    if (requested) {
        QObject::disconnect(bindingsFeedOnArrival);
        bindingsFeedOnArrival = connect(this, &MainWindow::bindingsReceived, this, [this] {
            QObject::disconnect(bindingsFeedOnArrival);
            openBindingsForm();
        });
    }
    openBindingsForm();
}

void MainWindow::openBindingsForm()
{
    const QList<int> offered = collectGroupNumbers();
    bindings.append(offered);
    const BindingList fed = bindings;
    bindings.removeLast();
    if (bindingsForm.isVisible()) {
        bindingsForm.updateBindings(fed);
        return;
    }
    bindingsForm.setBindings(fed);
    bindingsForm.exec();
}

QList<int> MainWindow::collectGroupNumbers()
{
    if (bindings.size() == 9)
        bindings.removeLast();
    QList<int> numbers = lightsTable.groupNumbers();
    for (int i = 0; i < 8 && i < bindings.size(); ++i) {
        const QList<int> &entry = bindings.at(i);
        for (int k = 0; k + 2 < entry.size(); ++k)
            numbers.removeAll(entry.at(k));
    }
    return numbers;
}

void MainWindow::on_tableWidget_LIGHTS_cellDoubleClicked(int row, int column)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
}

void MainWindow::on_action_SERIAL_NUM_LIST_triggered()
{
    listSerialNum.setSerialNumbers(lightsTable.serialNumbers());
    listSerialNum.show();
}

void MainWindow::requestBindingAddrs(int bind_num)
{
    if (bind_num < 0 || bind_num > 7)
        return;
    const QList<int> entry = bindings.at(bind_num);
    for (int k = 0; k + 2 < entry.size(); ++k) {
        for (int address : lightsTable.addressesInGroup(entry.at(k), true)) {
            QThread::msleep(1);
            sendRequest(CMD_GET_ADDR_DATA_LESS, address, 0);
        }
    }
}

void MainWindow::handlerGetAlermTimeBank(QByteArray &ba)
{
    const int bank = payloadByte(ba, 0);
    if (bank > 15)
        return;
    if (!alarmTimesReceivedFlag && alarmBanks.complete)
        alarmBanks = AlarmBankRecord();
    alarmBanks.bank[bank] = true;

    QString details;
    for (int k = 0; k < 8; ++k) {
        const int seconds = payloadByte(ba, 1 + 2 * k) + 256 * payloadByte(ba, 2 + 2 * k);
        alarmTimes[8 * bank + k] = seconds;
        details += QStringLiteral("гр%1 = %2с,").arg(8 * bank + k + 1).arg(seconds);
    }
    if (!alarmTimesReceivedFlag)
        logger->logConfiguration(QStringLiteral("Получено время тревожного освещения"), details, QString());

    if (std::all_of(std::begin(alarmBanks.bank), std::end(alarmBanks.bank), [](bool b) { return b; })) {
        alarmTimesReceivedFlag = true;
        alarmBanks.complete = true;
        emit alarmTimesReceived();
    }
}

void MainWindow::handlerGetBinding(QByteArray &ba)
{
    const int input = payloadByte(ba, 0);
    const int count = payloadByte(ba, 1);
    // The whole frame: N group bytes, both reactions, checksum and CR.
    if (ba.size() < 2 * count + 16 || input > 7)
        return;
    QList<int> &entry = bindings[input];
    entry.clear();
    QString details = QStringLiteral("Группы: ");
    for (int k = 0; k < count; ++k) {
        const int group = payloadByte(ba, 2 + k);
        entry.append(group);
        details += QStringLiteral("%1, ").arg(group);
    }
    const int onShort = payloadByte(ba, 2 + count);
    const int onBreak = payloadByte(ba, 3 + count);
    entry.append(onShort);
    entry.append(onBreak);
    if (!bindingReceived[input]) {
        details += QStringLiteral("при КЗ - %1, ").arg(onShort);
        details += QStringLiteral("при ОБРЫВ - %1, ").arg(onBreak);
        logger->logConfiguration(QStringLiteral("Получена привязка к входу %1").arg(input + 1), details, QString());
    }
    bindingReceived[input] = true;
    if (std::all_of(std::begin(bindingReceived), std::end(bindingReceived), [](bool b) { return b; }))
        emit bindingsReceived();
}

void MainWindow::handlerSetBinding(QByteArray &ba)
{
    const int input = payloadByte(ba, 0);
    QThread::msleep(1);
    if (!uploadInProgress && input < 8)
        sendRequest(CMD_GET_BINDING, input, 0);
    QThread::msleep(1);
    if (uploadInProgress)
        uploadProgressStep();
    else
        requestBindingAddrs(input);
}

void MainWindow::handlerSetGroupLight(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerSetAddrsGroup(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerSetAddrGroup(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerSetAddrLight(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerSetFlashWriteFlag(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerReadSerialNumList(QByteArray &ba)
{
    // n records of 9 bytes: address, then the serial, first byte least significant.
    const int n = payloadByte(ba, 0);
    if (payloadCount(ba) < 1 + 9 * n)
        return;
    SerialNumberMap serials;
    for (int k = 0; k < n; ++k) {
        const int at = 1 + 9 * k;
        quint64 serial = 0;
        for (int i = 7; i >= 0; --i)
            serial = (serial << 8) | payloadByte(ba, at + 1 + i);
        serials.insert(payloadByte(ba, at), serial);
    }
    listSerialNum.setSerialNumbers(serials);
}

void MainWindow::tearDownGroupEditor()
{
}

void MainWindow::tearDownBindingsEditor()
{
    // A "Привязки" chosen in this connection must not open the editor in a later one.
    QObject::disconnect(bindingsFeedOnArrival);
}
