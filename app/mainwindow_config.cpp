// Configuration save and upload.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QProgressDialog>

void MainWindow::on_action_SAVE_CONFIG_triggered()
{
}

void MainWindow::on_action_LOAD_CONFIG_triggered()
{
}

void MainWindow::handlerClearRuntimeData(QByteArray &ba)
{
    Q_UNUSED(ba);
    clearTable();
}

void MainWindow::tearDownUpload()
{
}

void MainWindow::uploadProgressStep()
{
    if (uploadInProgress && progressDialog)
        progressDialog->setValue(progressDialog->value() + 1);
}
