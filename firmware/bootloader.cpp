#include "bootloader.h"
#include "ui_bootloader.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A box without parent with "Продолжить" (OK) and "Отмена" (Cancel, the
// default); true when the operator chose to go on.
bool askToContinue(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Продолжить"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

} // namespace

Bootloader::Bootloader(QWidget *parent) : QWidget(parent), ui(new Ui::Bootloader)
{
    ui->setupUi(this);
    connect(&updater, &FirmwareUpdater::addRequest, this, &Bootloader::addRequest, Qt::DirectConnection);
    connect(&updater, &FirmwareUpdater::updateFailed, this, &Bootloader::updateFail, Qt::DirectConnection);
    connect(&updater, &FirmwareUpdater::updateSuccesfullFinished, this, &Bootloader::updateFinished,
            Qt::DirectConnection);
    connect(&updater, &FirmwareUpdater::sendPercent, this, &Bootloader::setPercent, Qt::DirectConnection);
    connect(&updater, &FirmwareUpdater::readyForStart, this, &Bootloader::onReadyForStart, Qt::DirectConnection);
}

Bootloader::~Bootloader()
{
    delete ui;
}

void Bootloader::setAddress(quint8 address)
{
    controllerAddress = address;
    updater.setAddress(address);
}

void Bootloader::enterBootloader()
{
    restartRequested = false;
    updater.start();
}

void Bootloader::setDeviceInBootloader(bool inBootloader)
{
    updater.setDeviceInBootloader(inBootloader);
    updateStartButton();
}

void Bootloader::stopUpdate()
{
    updater.abort();
    resetView();
    close();
}

void Bootloader::switchFailed()
{
    if (!restartRequested)
        return;
    resetView();
    close();
}

void Bootloader::onSerialResponse(QByteArray b)
{
    updater.handleResponse(b);
}

void Bootloader::onSerialTimeout(QString s, SSOI_CMD_t_m cmd)
{
    // A frame of the normal mode that went out just before the switch is not
    // the updater's; counting it would send a second request of its own.
    if (cmd != SSOI_CMD_t_m(0))
        return;
    updater.handleTimeout(s, cmd);
}

void Bootloader::setPercent(uchar p)
{
    if (p <= 100)
        ui->progressBar->setValue(p);
}

void Bootloader::updateFinished()
{
    resetView();
    emit updateSuccesfullFinished();
    close();
}

void Bootloader::updateFail(QString s)
{
    resetView();
    emit updateFailed(s);
    close();
}

void Bootloader::onReadyForStart()
{
    updateStartButton();
}

void Bootloader::updateStartButton()
{
    // Only before an update has been started from this view.
    if (!ui->pushButton_OPENFILE->isEnabled())
        return;
    ui->pushButton_START->setEnabled(image.ok && (!updater.deviceInBootloader() || updater.waitingForStart()));
}

void Bootloader::dropFile()
{
    image = FirmwareImage();
    metadata = FirmwareMetadata();
}

void Bootloader::on_pushButton_OPENFILE_clicked()
{
    const QString path
        = QFileDialog::getOpenFileName(this, QStringLiteral("Выбрать файл прошивки"), QDir::currentPath(),
                                       QStringLiteral("Файл прошивки ОРВЕН-К (*.hex)"));
    if (path.isEmpty())
        return;
    dropFile();

    const FirmwareImage read = readHexFile(path);
    FirmwareMetadata checked;
    if (read.ok)
        checked = checkFirmwareImage(read);
    if (read.ok && checked.ok) {
        image = read;
        metadata = checked;
        filePath = path;
        ui->label_version->setText(firmwareVersionText(metadata));
        ui->label_file->setText(path);
        updateStartButton();
        return;
    }
    ui->pushButton_START->setEnabled(false);
    ui->label_version->setText(QStringLiteral("-"));
    ui->label_file->setText(QStringLiteral("-"));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ошибка"), read.ok ? checked.error : read.error,
                    QMessageBox::Ok);
    box.exec();
}

void Bootloader::on_pushButton_START_clicked()
{
    // With the controller found in its bootloader the erase may only follow
    // its information answer.
    if (updater.deviceInBootloader() && !updater.waitingForStart())
        return;
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);

    if (!askToContinue(QMessageBox::Warning, QStringLiteral("Обновление прошивки"),
                       QStringLiteral("ВНИМАНИЕ! Не отключайте питание устройства и линию связи RS-485.\n"
                                      "Прерывание процесса приведет к необратимому повреждению встроенного ПО.")))
        return;
    // The link may have gone while the question was open.
    if (updater.deviceInBootloader() && !updater.waitingForStart())
        return;

    ui->pushButton_OPENFILE->setEnabled(false);
    ui->pushButton_START->setEnabled(false);
    updater.setImage(image);
    if (updater.deviceInBootloader()) {
        updater.setDeviceInBootloader(false);
        updater.startErase();
    } else {
        restartRequested = true;
        emit FirmwareUpdateStarted();
    }
}

bool Bootloader::updateRunning() const
{
    return restartRequested || FirmwareUpdater::isRunning(updater.state());
}

bool Bootloader::cancelUpdate()
{
    if (updater.deviceInBootloader()) {
        updater.cancel();
        return true;
    }
    if (!updateRunning())
        return true;
    if (!askToContinue(QMessageBox::Critical, QStringLiteral("Отмена операции"),
                       QStringLiteral("ВНИМАНИЕ: процесс обновления встроенного ПО контроллера ОРВЕН-К не завершен.\n"
                                      "Прерывание процесса приведет к необратимому повреждению встроенного ПО.")))
        return false;
    // The update may have ended while the question was open.
    if (updateRunning()) {
        restartRequested = false;
        updater.cancel();
    }
    return true;
}

void Bootloader::on_pushButton_CANCEL_clicked()
{
    if (!cancelUpdate())
        return;
    resetView();
    close();
}

void Bootloader::closeEvent(QCloseEvent *event)
{
    // The title bar asks like the cancel button: a flash rewrite in progress
    // keeps its window until the operator confirms the cancel. Before the
    // operator has started anything it only hides the window. The program's
    // own closes do not ask.
    if (event->spontaneous() && !updater.deviceInBootloader() && !cancelUpdate()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Bootloader::resetView()
{
    restartRequested = false;
    dropFile();
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(0);
    ui->label_file->setText(QStringLiteral("-"));
    ui->label_version->setText(QStringLiteral("-"));
    updater.setDeviceInBootloader(false);
    ui->pushButton_OPENFILE->setEnabled(true);
    ui->pushButton_START->setEnabled(false);
}
