#pragma once

#include "ssoicmd.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

// Firmware window: picks a HEX file and drives the update through the
// controller's bootloader.
class Bootloader : public QWidget
{
    Q_OBJECT
public:
    explicit Bootloader(QWidget *parent = nullptr);

    void setAddress(int address);
    int address() const { return controllerAddress; }
    void enterBootloader();
    void setDeviceInBootloader(bool inBootloader);
    bool deviceInBootloader() const { return inBootloader; }

signals:
    void addRequest(QByteArray request);
    void FirmwareUpdateStarted();
    void updateFailed(QString message);
    void updateSuccesfullFinished();

public slots:
    void onSerialResponse(QByteArray raw);
    void onSerialTimeout(QString s, SSOI_CMD_t_m cmd);

private:
    int controllerAddress = 0;
    bool inBootloader = false;
};
