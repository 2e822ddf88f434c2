// Status poll and inputs panel.
#include "mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::handlerGetAllDataBits(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetInputs(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetImportantDataFast(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetImportantDataFast2(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::on_pushButton_AlarmSound_clicked()
{
}
