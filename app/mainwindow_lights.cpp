// Lights table: the answers that create, fill and update its rows.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "lightstable.h"
#include "logger.h"
#include "qptablewidgetitem.h"
#include "serialwork.h"

#include <QProgressDialog>

using namespace lights;

namespace {

QTableWidgetItem *centred(QTableWidgetItem *item)
{
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

void MainWindow::markRowOnline(int row, int address)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    if (cellText(table, row, Link) == offlineText())
        logger->logDeviceState(QStringLiteral("Изменилось состояние светильника"),
                               QStringLiteral("Адрес: %1").arg(address), onlineText());
    table->setItem(row, Link, new QTableWidgetItem(onlineText()));
}

void MainWindow::markRowOffline(int row, int address)
{
    logger->logDeviceState(QStringLiteral("Изменилось состояние светильника"),
                           QStringLiteral("Адрес: %1").arg(address), offlineText());
    if (QTableWidgetItem *link = ui->tableWidget_LIGHTS->item(row, Link))
        link->setText(offlineText());
    clearRowLiveCells(row);
}

int MainWindow::fintAddrInTable(QString addr)
{
    const QTableWidget *table = ui->tableWidget_LIGHTS;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, Address);
        if (item && item->text() == addr)
            return row;
    }
    return -1;
}

int MainWindow::fintAddrInBuf(QByteArray &buf, int addr)
{
    const int n = payloadCount(buf);
    for (int i = 0; i < n; ++i) {
        if (payloadByte(buf, i) == quint8(addr))
            return 5 + 2 * i;
    }
    return -1;
}

void MainWindow::setRowStyle(int row, bool bold, const QColor &color)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    if (row < 0 || row >= table->rowCount())
        return;
    const QBrush brush(color);
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem *item = table->item(row, column);
        if (!item)
            continue;
        QFont font = item->font();
        font.setBold(bold);
        item->setFont(font);
        item->setForeground(brush);
    }
}

void MainWindow::setRowOffline(int row)
{
    setRowStyle(row, true, QColor(150, 150, 150));
}

void MainWindow::clearRowLiveCells(int row)
{
    // An off-line light shows no line, mode or temperature, whichever of them it had.
    QTableWidget *table = ui->tableWidget_LIGHTS;
    if (row < 0 || row >= table->rowCount())
        return;
    for (int column : {int(Line), int(Mode), int(Temperature)})
        delete table->takeItem(row, column);
}

void MainWindow::setModeCell(quint8 mode, int row)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    if (row < 0 || row >= table->rowCount())
        return;
    table->setItem(row, Mode, centred(new QTableWidgetItem(modeText(mode))));
    setRowStyle(row, false, mode == ModeAlarm ? QColor(Qt::red) : QColor(Qt::black));
}

void MainWindow::restoreRowStyle(int row)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    if (row < 0 || row >= table->rowCount())
        return;
    const QTableWidgetItem *link = table->item(row, Link);
    if (!link)
        return;
    if (link->font().bold()) {
        setRowOffline(row);
        return;
    }
    const bool red = link->foreground().color() == QColor(Qt::red);
    setRowStyle(row, false, red ? QColor(Qt::red) : QColor(Qt::black));
}

int MainWindow::connectedRowCount() const
{
    const QTableWidget *table = ui->tableWidget_LIGHTS;
    int count = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        count += cellText(table, row, Link) == onlineText() ? 1 : 0;
    return count;
}

bool MainWindow::rowComplete(int row) const
{
    const QTableWidget *table = ui->tableWidget_LIGHTS;
    for (int column = 0; column < ColumnCount; ++column) {
        if (!table->item(row, column))
            return false;
    }
    return true;
}

bool MainWindow::rowOnline(int row) const
{
    return row >= 0 && cellText(ui->tableWidget_LIGHTS, row, Link) == onlineText();
}

void MainWindow::handlerGetAllAddrInMem(QByteArray &ba)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    uploadStoredListAnswered();
    ui->label_ORVEN_ADDR->setText(QString::number(connectionSettings.address()));

    const int n = payloadCount(ba);
    if (n == 0) {
        table->setRowCount(0);
        ui->label_CNT_ADDRS_IN_MEM->setText(QStringLiteral("0"));
        return;
    }

    for (int i = 0; i < n; ++i) {
        const quint8 address = payloadByte(ba, i);
        const QString text = QString::number(address);
        const int row = fintAddrInTable(text);
        if (row < 0) {
            {
                SortingPause pause(table);
                pause.begin();
                const int added = table->rowCount();
                table->insertRow(added);
                table->setItem(added, Address, centred(new QpTableWidgetItem(text)));
                setRowOffline(added);
            }
            sendRequest(CMD_GET_ADDR_DATA_ALL, address, 0);
        } else if (!rowComplete(row)) {
            sendRequest(CMD_GET_ADDR_DATA_ALL, address, 0);
        }
    }

    if (table->rowCount() > n) {
        for (int row = 0; row < table->rowCount();) {
            const QTableWidgetItem *item = table->item(row, Address);
            if (item && fintAddrInBuf(ba, item->text().toInt()) < 0) {
                table->removeRow(row);
                rebuildGroups();
                continue;
            }
            ++row;
        }
    }
    ui->label_CNT_ADDRS_IN_MEM->setText(QString::number(table->rowCount()));
}

void MainWindow::handlerGetAddrDataAll(QByteArray &ba)
{
    const int length = ba.size();
    if (length != 28 && length != 38)
        return;
    QTableWidget *table = ui->tableWidget_LIGHTS;
    const int address = payloadByte(ba, 0);
    quint64 serial = 0;
    for (int i = 0; i < 8; ++i)
        serial |= quint64(payloadByte(ba, 2 + i)) << (8 * i);
    const QString serialCell = serialText(serial);
    const int row = fintAddrInTable(QString::number(address));

    if (length == 28) {
        const int group = payloadByte(ba, 1);
        if (row >= 0) {
            SortingPause pause(table);
            pause.begin();
            table->setItem(row, Link, new QTableWidgetItem(offlineText()));
            table->setItem(row, Group, new QpTableWidgetItem(groupText(group)));
            table->setItem(row, Serial, new QTableWidgetItem(serialCell));
            clearRowLiveCells(row);
            setRowOffline(row);
        }
        logger->logConfiguration(QStringLiteral("Получены данные светильника"),
                                 QStringLiteral("Связь: %1; Адрес: %2; Группа: %3; Серийный номер: %4;")
                                     .arg(offlineText())
                                     .arg(address)
                                     .arg(group)
                                     .arg(serialCell),
                                 QString());
        return;
    }

    const quint8 mode = payloadByte(ba, 1);
    const qint16 temperature = qint16(payloadByte(ba, 10) | (payloadByte(ba, 11) << 8));
    const int group = payloadByte(ba, 13);
    const int line = payloadByte(ba, 14);
    const QString temperatureCell = temperatureText(temperature);
    {
        SortingPause pause(table);
        if (row >= 0) {
            pause.begin();
            markRowOnline(row, address);
            table->setItem(row, Line, new QTableWidgetItem(lineText(line)));
            table->setItem(row, Group, new QpTableWidgetItem(groupText(group)));
            setRowStyle(row, false, Qt::black);
            table->setItem(row, Temperature, centred(new QTableWidgetItem(temperatureCell)));
            table->setItem(row, Serial, new QTableWidgetItem(serialCell));
        }
        logger->logConfiguration(
            QStringLiteral("Получены данные светильника"),
            QStringLiteral("Связь: %1; Адрес: %2; Линия: %3; Группа: %4; Режим: %5; Температура: %6; Серийный номер: %7;")
                .arg(onlineText())
                .arg(address)
                .arg(line)
                .arg(group)
                .arg(int(mode))
                .arg(temperatureCell, serialCell),
            QString());
        setModeCell(mode, row);
    }
    rebuildGroups();
}

void MainWindow::handlerGetAddrDataLess(QByteArray &ba)
{
    const quint8 address = payloadByte(ba, 0);
    const int row = fintAddrInTable(QString::number(address));
    // A light off line keeps its off-line look and gets no live cells.
    if (!rowOnline(row))
        return;
    const quint8 mode = payloadByte(ba, 1);
    const qint16 temperature = qint16(payloadByte(ba, 2) | (payloadByte(ba, 3) << 8));
    QTableWidget *table = ui->tableWidget_LIGHTS;
    SortingPause pause(table);
    pause.begin();
    table->setItem(row, Temperature, centred(new QTableWidgetItem(temperatureText(temperature))));
    setModeCell(mode, row);
}

void MainWindow::handlerGetAllAddrOnLineBits(QByteArray &ba)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    SortingPause pause(table);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        QTableWidgetItem *link = table->item(row, Link);
        if (!addressItem || !link)
            continue;
        const int address = addressItem->text().toInt();
        if (address < 1 || address > 128)
            continue;
        const bool online = (payloadByte(ba, (address - 1) / 8) >> ((address - 1) % 8)) & 1;
        const QString state = link->text();
        if (online && state == offlineText()) {
            sendRequest(CMD_GET_ADDR_DATA_ALL, address, 0);
        } else if (!online && state == onlineText()) {
            pause.begin();
            markRowOffline(row, address);
            setRowOffline(row);
        }
    }
}

void MainWindow::handlerGetLightsTemperatureBank(QByteArray &ba)
{
    const int bank = payloadByte(ba, 0);
    if (bank > 3)
        return;
    QTableWidget *table = ui->tableWidget_LIGHTS;
    SortingPause pause(table);
    const QString offline = offlineText();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *link = table->item(row, Link);
        const QTableWidgetItem *addressItem = table->item(row, Address);
        QTableWidgetItem *temperature = table->item(row, Temperature);
        if (!link || !addressItem || !temperature || link->text() == offline)
            continue;
        const int k = int(quint8(addressItem->text().toInt())) - 32 * bank - 1;
        if (k < 0 || k > 31)
            continue;
        const QString text = temperatureText(qint8(payloadByte(ba, 1 + k)));
        if (temperature->text() != text) {
            pause.begin();
            temperature->setText(text);
        }
    }
}

void MainWindow::handlerGetAllAddr(QByteArray &ba)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    const int n = payloadCount(ba);
    for (int i = 0; i < n; ++i) {
        const quint8 address = payloadByte(ba, i);
        const int row = fintAddrInTable(QString::number(address));
        if (row >= 0 && !rowComplete(row))
            sendRequest(CMD_GET_ADDR_DATA_ALL, address, 0);
    }
    if (table->rowCount() <= n)
        return;
    SortingPause pause(table);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        if (!addressItem)
            continue;
        const int address = addressItem->text().toInt();
        if (fintAddrInBuf(ba, address) >= 0)
            continue;
        pause.begin();
        if (cellText(table, row, Link) == onlineText())
            markRowOffline(row, address);
        setRowOffline(row);
    }
}

void MainWindow::handlerDelSerialNum(QByteArray &ba)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    const int address = payloadByte(ba, 0);
    for (int row = 0; row < table->rowCount();) {
        const QTableWidgetItem *item = table->item(row, Address);
        if (item && item->text().toInt() == address) {
            table->removeRow(row);
            rebuildGroups();
            continue;
        }
        ++row;
    }
}

void MainWindow::handlerGetSerialNum(QByteArray &ba)
{
    const int row = fintAddrInTable(QString::number(payloadByte(ba, 0)));
    if (row < 0)
        return;
    // Here the first received byte is the most significant.
    quint64 serial = 0;
    for (int i = 0; i < 8; ++i)
        serial = (serial << 8) | payloadByte(ba, 1 + i);
    QTableWidget *table = ui->tableWidget_LIGHTS;
    SortingPause pause(table);
    pause.begin();
    table->setItem(row, Serial, new QTableWidgetItem(serialText(serial)));
    restoreRowStyle(row);
}

void MainWindow::handlerGetTemperature(QByteArray &ba)
{
    // Decoded and not used.
    for (int i = 0; i < 4; ++i)
        (void)payloadByte(ba, i);
}
