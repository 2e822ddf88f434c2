// Periodic refresh paced by the poll timer.
#include "mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::updateTimer()
{
    refreshOrvenKData();
}

void MainWindow::refreshOrvenKData()
{
}
