// Lights table: the answers that create, fill and update its rows.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serialwork.h"

int MainWindow::fintAddrInTable(QString addr)
{
    for (int row = 0; row < ui->tableWidget_LIGHTS->rowCount(); ++row) {
        const QTableWidgetItem *item = ui->tableWidget_LIGHTS->item(row, 1);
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

void MainWindow::handlerGetAllAddr(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetAddrDataAll(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetAddrDataLess(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerDelSerialNum(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetSerialNum(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetAllAddrInMem(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetTemperature(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetLightsTemperatureBank(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetAllAddrOnLineBits(QByteArray &ba)
{
    Q_UNUSED(ba);
}
