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
    sendServiceRequest(CMD_RESET, 0, 0);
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
    // The update has told its own end; the disconnect does not tell it again.
    firmwareUpdateEnding = true;
    handleDisconnectRequest();
    firmwareUpdateEnding = false;
}

void MainWindow::tearDownFirmware()
{
    // The operator's update from its restart into the bootloader until the
    // jump's answer; with the controller found in its bootloader, from the
    // first erase on. Before that nothing in the controller has changed.
    const FirmwareUpdater::UpdaterState state = bootloader.updateState();
    const bool flashing = state >= FirmwareUpdater::Entering && state <= FirmwareUpdater::Jumping;
    const bool cut = bootloaderSwitch || bootloader.switchRequested()
        || (flashing && (!bootloader.deviceInBootloader() || state >= FirmwareUpdater::Erasing));
    if (cut && !firmwareUpdateEnding)
        cutUpdateAddress = bootloader.address();
    // An update in progress ends with its connection; the box comes once
    // the teardown is over.
    if (bootloaderMode || bootloaderSwitch || bootloader.switchRequested() || FirmwareUpdater::isRunning(state))
        bootloader.stopUpdate();
    serialWork->setRawMode(false);
}

void MainWindow::tellCutFirmwareUpdate()
{
    if (cutUpdateAddress < 0)
        return;
    const int address = cutUpdateAddress;
    cutUpdateAddress = -1;
    QMessageBox::warning(this, QStringLiteral("Обновление прошивки"),
                         QStringLiteral("Обновление прошивки прервано: потеряна связь с контроллером. Контроллер "
                                        "может остаться в режиме загрузчика. Перезапустите контроллер и "
                                        "подключитесь по адресу %1, чтобы повторить обновление.")
                             .arg(address));
}

void MainWindow::restartFailed()
{
    bootloader.switchFailed();
    QMessageBox::warning(this, QStringLiteral("Ошибка"),
                         bootloaderSwitch ? QStringLiteral("Не удалось перейти в режим загрузчика")
                                          : QStringLiteral("Не удалось выполнить перезагрузку!"));
    bootloaderSwitch = false;
}
