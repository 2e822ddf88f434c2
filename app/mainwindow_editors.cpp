// Hand-over to the configuration editors and the answers to their requests.
#include "mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::on_action_GROUPS_triggered()
{
}

void MainWindow::openGroupForm()
{
}

void MainWindow::rebuildGroups()
{
}

void MainWindow::on_action_BINDINGS_triggered()
{
}

void MainWindow::openBindingsForm()
{
}

QList<int> MainWindow::collectGroupNumbers()
{
    return {};
}

void MainWindow::on_tableWidget_LIGHTS_cellDoubleClicked(int row, int column)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
}

void MainWindow::on_action_SERIAL_NUM_LIST_triggered()
{
}

void MainWindow::requestBindingAddrs(int bind_num)
{
    Q_UNUSED(bind_num);
}

void MainWindow::handlerGetAlermTimeBank(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerGetBinding(QByteArray &ba)
{
    Q_UNUSED(ba);
}

void MainWindow::handlerSetBinding(QByteArray &ba)
{
    Q_UNUSED(ba);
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
    Q_UNUSED(ba);
}
