// Firmware-update coordination with the firmware window.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "serialwork.h"

#include <QMessageBox>

void MainWindow::on_action_BOOTLOADER_triggered()
{
    bootloader.setAddress(connectionSettings.address());
    bootloader.show();
}

void MainWindow::FirmwareUpdateStarted()
{
    bootloaderSwitch = true;
    pollTimer.stop();
    serialWork->clearRequestList();
    sendRequest(CMD_RESET, 0, 0);
}

void MainWindow::handlerReset(QByteArray &ba)
{
    Q_UNUSED(ba);
    if (!bootloaderSwitch)
        return;
    bootloaderSwitch = false;
    serialWork->setRawMode(true);
    bootloaderMode = true;
    bootloader.enterBootloader();
}

void MainWindow::FirmwareUpdateFinished()
{
    clearTable();
    bootloaderMode = false;
    serialWork->setRawMode(false);
    pollTimer.start();
    QMessageBox::information(this, QStringLiteral("Обновление прошивки"),
                             QStringLiteral("Обновление прошивки успешно выполнено"));
}

void MainWindow::FirmwareUpdateFailed(QString message)
{
    bootloader.close();
    QMessageBox::information(this, QStringLiteral("Ошибка"), message);
    bootloaderMode = false;
    serialWork->setRawMode(false);
    handleDisconnectRequest();
}

void MainWindow::tearDownFirmware()
{
    // An update in progress ends with its connection, without a box.
    if (bootloaderMode || bootloaderSwitch || bootloader.switchRequested()
        || FirmwareUpdater::isRunning(bootloader.updateState()))
        bootloader.stopUpdate();
    serialWork->setRawMode(false);
}
