// Baud-rate change and factory reset.
#include "mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::on_action_BD_CHANGE_triggered()
{
}

void MainWindow::handleSetBaudrate(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::set_old_baudrate()
{
}

void MainWindow::on_action_MEM_CLEAR_triggered()
{
}

void MainWindow::handlerEraseMem(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::tearDownService()
{
}
