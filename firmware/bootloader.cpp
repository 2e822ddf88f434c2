#include "bootloader.h"

Bootloader::Bootloader(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Обновление встроенного ПО"));
}

void Bootloader::setAddress(int address)
{
    controllerAddress = address;
}

void Bootloader::enterBootloader()
{
}

void Bootloader::setDeviceInBootloader(bool device)
{
    inBootloader = device;
}

void Bootloader::onSerialResponse(QByteArray raw)
{
    Q_UNUSED(raw);
}

void Bootloader::onSerialTimeout(QString s, SSOI_CMD_t_m cmd)
{
    Q_UNUSED(s);
    Q_UNUSED(cmd);
}
