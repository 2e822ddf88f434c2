#pragma once

#include "firmwareimage.h"
#include "firmwareupdater.h"
#include "hexfile.h"
#include "ssoicmd.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace Ui {
class Bootloader;
}

// Firmware window: picks a HEX file and drives the update through the
// controller's bootloader.
class Bootloader : public QWidget
{
    Q_OBJECT
public:
    explicit Bootloader(QWidget *parent = nullptr);
    ~Bootloader() override;

    void setAddress(quint8 address);
    int address() const { return controllerAddress; }
    void enterBootloader();
    void setDeviceInBootloader(bool inBootloader);
    bool deviceInBootloader() const { return updater.deviceInBootloader(); }
    FirmwareUpdater::UpdaterState updateState() const { return updater.state(); }
    // Ends an update in progress without a question or a signal, resets the
    // view and closes the window: the connection has gone.
    void stopUpdate();
    // The controller did not acknowledge the restart into its bootloader:
    // this update has ended before its first frame.
    void switchFailed();
    // Started by the operator, waiting for the controller's restart.
    bool switchRequested() const { return restartRequested; }

signals:
    void FirmwareUpdateStarted();
    void addRequest(QByteArray frame);
    void updateFailed(QString s);
    void updateSuccesfullFinished();

public slots:
    void onSerialResponse(QByteArray b);
    void onSerialTimeout(QString s, SSOI_CMD_t_m cmd);
    void setPercent(uchar p);
    void updateFinished();
    void updateFail(QString s);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_pushButton_OPENFILE_clicked();
    void on_pushButton_START_clicked();
    void on_pushButton_CANCEL_clicked();
    void onReadyForStart();

private:
    // Cancels a running update, asking first where that is asked; false when
    // the operator chose to go on.
    bool cancelUpdate();
    // From the operator's start until the jump is sent, the restart included.
    bool updateRunning() const;
    void resetView();
    void dropFile();
    // Start needs a checked file and, with the controller found in its
    // bootloader, the bootloader's information answer.
    void updateStartButton();

    Ui::Bootloader *ui = nullptr;
    FirmwareUpdater updater;
    FirmwareImage image;
    FirmwareMetadata metadata;
    QString filePath;
    quint8 controllerAddress = 0;
    bool restartRequested = false;
};
