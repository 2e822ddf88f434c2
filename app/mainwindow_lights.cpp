// Lights table: the answers that create, fill and update its rows.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "lightstable.h"
#include "logger.h"
#include "qptablewidgetitem.h"
#include "serialwork.h"

#include <QProgressDialog>

using namespace lights;

// A log entry is written only when the Link cell currently shows the off-line text, so repeated
// data for a light already on line logs nothing. The Link cell is then replaced with a fresh
// on-line item in every case.
void MainWindow::markRowOnline(int row, int address)
{
    if (lightsTable.text(row, Link) == offlineText())
        logger->logDeviceState(QStringLiteral("Изменилось состояние светильника"),
                               QStringLiteral("Адрес: %1").arg(address), onlineText());
    ui->tableWidget_LIGHTS->setItem(row, Link, new QTableWidgetItem(onlineText()));
}

// Unlike markRowOnline, this logs on every call. The caller is expected to check the previous
// state first; both callers here do. The Link text is changed only when the cell exists, and the
// live cells are emptied either way.
void MainWindow::markRowOffline(int row, int address)
{
    logger->logDeviceState(QStringLiteral("Изменилось состояние светильника"), QStringLiteral("Адрес: %1").arg(address),
                           offlineText());
    if (QTableWidgetItem *link = lightsTable.cell(row, Link))
        link->setText(offlineText());
    lightsTable.clearRowLiveCells(row);
}

int MainWindow::fintAddrInTable(QString addr)
{
    return lightsTable.findRow(addr);
}

// The answer is -1 when the address is absent and a non-negative value when it is present; the
// callers here only test its sign. For example, an address found at payload index 2 gives 9. The
// comparison is made against the low byte of addr.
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
    lightsTable.setRowStyle(row, bold, color);
}

void MainWindow::setRowOffline(int row)
{
    lightsTable.setRowOffline(row);
}

void MainWindow::clearRowLiveCells(int row)
{
    lightsTable.clearRowLiveCells(row);
}

void MainWindow::setModeCell(quint8 mode, int row)
{
    lightsTable.setModeCell(mode, row);
}

void MainWindow::restoreRowStyle(int row)
{
    lightsTable.restoreRowStyle(row);
}

int MainWindow::connectedRowCount() const
{
    return lightsTable.connectedCount();
}

bool MainWindow::rowComplete(int row) const
{
    return lightsTable.complete(row);
}

bool MainWindow::rowOnline(int row) const
{
    return lightsTable.online(row);
}

// An empty list empties the table. Otherwise each unknown address gets a new row and a full-data
// read, and each known but incomplete row is read again. Rows whose address is no longer listed
// are then removed.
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

    {
        // One sort for all new rows: they go after their equals in the
        // order they came, as with a sort after each.
        SortingPause pause(table);
        // The pause starts only when a row is appended, so a list of addresses already shown never
        // calls begin.
        for (int i = 0; i < n; ++i) {
            const quint8 address = payloadByte(ba, i);
            const int row = lightsTable.findRow(address);
            if (row < 0) {
                pause.begin();
                lightsTable.appendAddressRow(address);
                sendMissingRead(CMD_GET_ADDR_DATA_ALL, address, 0);
            } else if (!rowComplete(row)) {
                sendMissingRead(CMD_GET_ADDR_DATA_ALL, address, 0);
            }
        }
    }

    // After the appends every listed address has a row, so with distinct addresses a row count not
    // above n leaves no unlisted row to remove.
    if (table->rowCount() > n) {
        for (int row = 0; row < table->rowCount();) {
            const QTableWidgetItem *item = table->item(row, Address);
            // A row with no Address item is kept. After a removal the index is not advanced,
            // because the next row moves up into the same index. Groups are rebuilt after each
            // removal so the group list matches the table.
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

// Two frame sizes are accepted. A 28-byte frame carries the address, group and serial of a light
// that is off line. A 38-byte frame also carries mode, temperature and line. In both, the serial
// is read first byte least significant: bytes 01 02 00 00 00 00 00 00 give 513.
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

    // For an address with no row, only the log entry is written; no row is created here.
    if (length == 28) {
        const int group = payloadByte(ba, 1);
        if (row >= 0) {
            SortingPause pause(table);
            pause.begin();
            table->setItem(row, Link, new QTableWidgetItem(offlineText()));
            table->setItem(row, Group, new QpTableWidgetItem(groupText(group)));
            table->setItem(row, Serial, new QTableWidgetItem(serialCell));
            // The short frame means the light is off line, so its temperature and mode cells are
            // emptied and the row takes the off-line style.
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
    // The temperature is signed 16-bit with the low byte first: FF FF gives -1, and 10 00 gives
    // 16.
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
            lightsTable.setCentredCell(row, Temperature, new QTableWidgetItem(temperatureCell));
            table->setItem(row, Serial, new QTableWidgetItem(serialCell));
        }
        logger->logConfiguration(
            QStringLiteral("Получены данные светильника"),
            QStringLiteral(
                "Связь: %1; Адрес: %2; Линия: %3; Группа: %4; Режим: %5; Температура: %6; Серийный номер: %7;")
                .arg(onlineText())
                .arg(address)
                .arg(line)
                .arg(group)
                .arg(int(mode))
                .arg(temperatureCell, serialCell),
            QString());
        setModeCell(mode, row);
    }
    // The group of this light may have changed, so the group list is rebuilt from the table. This
    // happens only for the on-line frame.
    rebuildGroups();
}

void MainWindow::handlerGetAddrDataLess(QByteArray &ba)
{
    // This short read carries only mode and temperature at bytes 1 to 3. Line, group and serial
    // stay as the last full read left them.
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
    lightsTable.setCentredCell(row, Temperature, new QTableWidgetItem(temperatureText(temperature)));
    setModeCell(mode, row);
}

// Each light has one bit: address a is bit (a-1)%8 of byte (a-1)/8. For example, address 10 is bit
// 1 of byte 1. That is why only addresses 1 to 128 are checked.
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
        // A light back on line is not flipped directly. Its full data is requested, and that
        // answer marks the row on line. A Link text that is neither state is left alone.
        if (online && state == offlineText()) {
            sendMissingRead(CMD_GET_ADDR_DATA_ALL, address, 0);
        } else if (!online && state == onlineText()) {
            pause.begin();
            markRowOffline(row, address);
            setRowOffline(row);
        }
    }
}

// The four banks of 32 cover addresses 1 to 128. For example, bank 1 with address 40 gives k = 7,
// read from byte 8. Here each temperature is one signed byte, not the two-byte value of the full
// read.
void MainWindow::handlerGetLightsTemperatureBank(QByteArray &ba)
{
    const int bank = payloadByte(ba, 0);
    if (bank > 3)
        return;
    QTableWidget *table = ui->tableWidget_LIGHTS;
    SortingPause pause(table);
    lightsTable.forEachLiveRow(Temperature, [&](int, int address, QTableWidgetItem *temperature) {
        const int k = int(quint8(address)) - 32 * bank - 1;
        if (k < 0 || k > 31)
            return;
        const QString text = temperatureText(qint8(payloadByte(ba, 1 + k)));
        // The text is rewritten, and the pause begun, only when the value changed.
        if (temperature->text() != text) {
            pause.begin();
            temperature->setText(text);
        }
    });
}

// Unlike handlerGetAllAddrInMem, this creates no rows for new addresses. Rows it does not list are
// shown off line rather than removed. Only a row that was on line gets the log entry.
void MainWindow::handlerGetAllAddr(QByteArray &ba)
{
    QTableWidget *table = ui->tableWidget_LIGHTS;
    const int n = payloadCount(ba);
    for (int i = 0; i < n; ++i) {
        const quint8 address = payloadByte(ba, i);
        const int row = fintAddrInTable(QString::number(address));
        if (row >= 0 && !rowComplete(row))
            sendMissingRead(CMD_GET_ADDR_DATA_ALL, address, 0);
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
    // Every row carrying the deleted address is removed, not just the first one. Groups are
    // rebuilt after each removal.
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
    // Bytes 00 00 00 00 00 00 01 02 give 258, the reverse of the byte order in
    // handlerGetAddrDataAll.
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
