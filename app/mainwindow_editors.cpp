// Hand-over to the configuration editors and the answers to their requests.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "lightstable.h"
#include "logger.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <iterator>

namespace {
// Which alarm-time banks have arrived; one record for the whole process.
struct AlarmBankRecord {
    bool bank[16] = {};
    bool complete = false;
};
AlarmBankRecord alarmBanks;
} // namespace

void MainWindow::on_action_GROUPS_triggered()
{
    if (alarmTimesReceivedFlag) {
        openGroupForm();
        return;
    }
    for (int bank = 0; bank < 16; ++bank)
        sendMissingRead(CMD_GET_ALARM_TIME_BANK, bank, 0);
    // One opening however often the entry is chosen meanwhile.
    if (groupFormPending)
        return;
    groupFormPending = connect(this, &MainWindow::alarmTimesReceived, this, [this] {
        QObject::disconnect(groupFormPending);
        groupFormPending = QMetaObject::Connection();
        openGroupForm();
    });
}

void MainWindow::openGroupForm()
{
    const SerialTextMap serials = lightsTable.serialTexts();
    rebuildGroups();
    groupForm.clearTables();
    groupForm.setGroups(groups);
    groupForm.setAlarmTimes(alarmTimes);
    groupForm.setSerialNumbers(serials);
    groupForm.refreshAlarmTimes();
    groupForm.refreshTables();
    groupForm.exec();
}

void MainWindow::rebuildGroups()
{
    groups = lightsTable.groups();
    // Once for the whole list: the editor takes it as read back.
    if (!groups.isEmpty())
        groupForm.mergeGroups(groups);
}

void MainWindow::on_action_BINDINGS_triggered()
{
    bool requested = false;
    for (int i = 0; i < 8; ++i) {
        if (!bindingReceived[i]) {
            sendMissingRead(CMD_GET_BINDING, i, 0);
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
    const QTableWidgetItem *address = lightsTable.cell(row, lights::Address);
    const QTableWidgetItem *group = lightsTable.cell(row, lights::Group);
    if (column == lights::Address) {
        if (address && group)
            sendMissingRead(CMD_GET_ADDR_DATA_ALL, address->text().toInt(), 0);
        return;
    }
    // A row still waiting for its data has no group cell: nothing to switch.
    if (column != lights::Group || !group)
        return;
    const QString text = group->text();
    lightForm.setGroupText(QStringLiteral("Группа: "), text);
    // Only a real group: group 0 would switch every light without one.
    static const QRegularExpression groupCell(QStringLiteral("^Группа ([1-9][0-9]{0,2})$"));
    const QRegularExpressionMatch match = groupCell.match(text);
    if (!match.hasMatch() || match.captured(1).toInt() > 128)
        return;
    lightForm.exec();
}

void MainWindow::on_action_SERIAL_NUM_LIST_triggered()
{
    listSerialNum.setSerialNumbers(lightsTable.serialNumbers());
    listSerialNum.setUnreadAddresses(lightsTable.unreadAddresses());
    listSerialNum.show();
}

void MainWindow::requestBindingAddrs(int bind_num)
{
    if (bind_num < 0 || bind_num > 7)
        return;
    const QList<int> entry = bindings.at(bind_num);
    // Inputs bound to the same groups ask for the same lights: each read
    // waits in the queue once.
    for (int k = 0; k + 2 < entry.size(); ++k) {
        for (int address : lightsTable.addressesInGroup(entry.at(k), true))
            sendMissingRead(CMD_GET_ADDR_DATA_LESS, address, 0, 1);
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
        sendMissingRead(CMD_GET_BINDING, input, 0);
    QThread::msleep(1);
    if (uploadInProgress)
        uploadProgressStep();
    else
        requestBindingAddrs(input);
}

void MainWindow::handlerSetGroupLight(QByteArray &ba)
{
    // Group 0 is the "Нет группы" rows.
    const QList<int> addresses = lightsTable.addressesInGroup(payloadByte(ba, 0));
    QThread::msleep(1);
    // The new mode of each light of the group is read back.
    for (int address : qAsConst(addresses))
        sendMissingRead(CMD_GET_ADDR_DATA_LESS, address, 0, 1);
}

void MainWindow::handlerSetAddrsGroup(QByteArray &ba)
{
    Q_UNUSED(ba);
    QThread::msleep(1);
    uploadProgressStep();
}

void MainWindow::handlerSetAddrGroup(QByteArray &ba)
{
    const int address = payloadByte(ba, 0);
    QThread::msleep(1);
    sendMissingRead(CMD_GET_ADDR_DATA_ALL, address, 0);
}

void MainWindow::handlerSetAddrLight(QByteArray &ba)
{
    Q_UNUSED(ba);
    QThread::msleep(10);
}

void MainWindow::handlerSetFlashWriteFlag(QByteArray &ba)
{
    Q_UNUSED(ba);
    uploadProgressStep();
    // Everything stored is read again.
    markStoredSettingsUnread();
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
    // A "Группы" chosen in this connection must not open in the next one.
    QObject::disconnect(groupFormPending);
    groupFormPending = QMetaObject::Connection();
    forgetAlarmBanks();
    // Nor may an editor of this connection apply anything without it.
    lightForm.reject();
    groupForm.reject();
}

// Banks read in this connection do not count in the next, nor in another
// window's.
void MainWindow::forgetAlarmBanks()
{
    alarmBanks = AlarmBankRecord();
}

void MainWindow::tearDownBindingsEditor()
{
    // A "Привязки" chosen in this connection must not open the editor in a later one.
    QObject::disconnect(bindingsFeedOnArrival);
    bindingsForm.closeWithPicker();
}
