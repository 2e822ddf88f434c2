/*
 * Builds the main window, its forms and the serial worker, and provides small shared helpers. The
 * constructor connects the editors' requests to the operation handling and the worker's answers,
 * timeouts and errors to this window through queued connections. Requests reach the worker's queue
 * directly from the GUI thread. The worker is moved to its own thread and starts when that thread
 * starts. Shutdown stops the worker and waits for its thread before deleting it. Requests are
 * three bytes, each argument cut to its low 8 bits.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "configuration.h"
#include "logger.h"
#include "programversion.h"
#include "serialwork.h"
#include "tableheaderstyle.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QPixmap>

MainWindow::MainWindow(QWidget *parent) :
    QMainWindow(parent),
    ui(new Ui::MainWindow),
    alarmSoundPlayer(new AlarmSoundPlayer()),
    configuration(new Configuration()),
    serialWork(new SerialWork())
{
    // The record's load messages are the operator's warning boxes.
    configuration->setMessageHandler([this](Configuration::MessageKind, const QString &title, const QString &text) {
        QMessageBox::warning(this, title, text);
    });
    logger = Logger::instance();
    logger->init(version::logFileName());
    logger->log(CategorySystem, QStringLiteral("Сборка: %1 %2").arg(QLatin1String(__DATE__), QLatin1String(__TIME__)),
                QString(), QString());

    ui->setupUi(this);
    lightsTable.setWidget(ui->tableWidget_LIGHTS);
    ui->tableWidget_LIGHTS->setItemDelegate(new lights::CellPictures(ui->tableWidget_LIGHTS));
    ui->tableWidget_LIGHTS->horizontalHeader()->setStyleSheet(tableHeaderStyleSheet());
    // Column 5 is lights::Temperature.
    ui->tableWidget_LIGHTS->resizeColumnToContents(5);

    for (int i = 0; i < 9; ++i)
        bindings.append(QList<int>{0});

    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::onApplicationAboutToQuit);
    // A direct connection runs addToRequestList in the emitting GUI thread, even though the worker
    // lives in workerThread. The request is therefore already queued when emit returns, and a
    // later isQueued check sees it.
    connect(this, &MainWindow::addRequest, serialWork, &SerialWork::addToRequestList, Qt::DirectConnection);
    connect(&lightForm, &LightForm::addRequest, this, &MainWindow::takeModeRequest);
    connect(&groupForm, &GroupForm::addRequest, this,
            [this](QByteArray r) { takeOperationRequest(ChangeOperation::Kind::Groups, r); });
    connect(&bindingsForm, &BindingsForm::addRequest, this,
            [this](QByteArray r) { takeOperationRequest(ChangeOperation::Kind::Bindings, r); });
    connect(&listSerialNum, &ListSerialNum::addRequest, this,
            [this](QByteArray r) { takeOperationRequest(ChangeOperation::Kind::Register, r); });
    connect(&changeWatch, &QTimer::timeout, this, &MainWindow::watchOutstandingChanges);
    connect(&bootloader, &Bootloader::FirmwareUpdateStarted, this, &MainWindow::FirmwareUpdateStarted,
            Qt::DirectConnection);
    connect(&bootloader, &Bootloader::updateFailed, this, &MainWindow::FirmwareUpdateFailed, Qt::DirectConnection);
    connect(&bootloader, &Bootloader::updateSuccesfullFinished, this, &MainWindow::FirmwareUpdateFinished,
            Qt::DirectConnection);
    connect(&bootloader, &Bootloader::addRequest, serialWork, &SerialWork::addToRequestList, Qt::DirectConnection);
    // A queued connection: the bootloader reads raw answers in the GUI thread's event loop, not in
    // the worker thread.
    connect(serialWork, &SerialWork::responseRaw, &bootloader, &Bootloader::onSerialResponse, Qt::QueuedConnection);
    connect(this, &MainWindow::disconnect_clicked, serialWork, &SerialWork::stop);
    connect(serialWork, &SerialWork::response, this, &MainWindow::takeWorkerAnswer, Qt::QueuedConnection);
    connect(serialWork, &SerialWork::error, this, &MainWindow::processError, Qt::QueuedConnection);
    connect(serialWork, &SerialWork::timeout, this, &MainWindow::takeWorkerTimeout, Qt::QueuedConnection);
    // process runs in the worker thread because serialWork is moved there below, before the thread
    // can be started.
    connect(&workerThread, &QThread::started, serialWork, &SerialWork::process, Qt::QueuedConnection);
    // A normal finish and an unexpected port close both end the thread and clear the table. Only
    // the close also calls portClosen.
    connect(serialWork, &SerialWork::finished, &workerThread, &QThread::quit);
    connect(serialWork, &SerialWork::finished, this, &MainWindow::clearTable);
    connect(serialWork, &SerialWork::finished, this, &MainWindow::listReleasedPort);
    connect(serialWork, &SerialWork::portClosedUnexpectedly, &workerThread, &QThread::quit);
    connect(serialWork, &SerialWork::portClosedUnexpectedly, this, &MainWindow::clearTable);
    connect(serialWork, &SerialWork::portClosedUnexpectedly, this, &MainWindow::portClosen);
    connect(&connectionSettings, &ConnectionSettings::connectClicked, this, &MainWindow::handleConnectRequest);
    connect(&connectionSettings, &ConnectionSettings::disconnectClicked, this, &MainWindow::handleDisconnectRequest);
    connect(&pollTimer, &QTimer::timeout, this, &MainWindow::updateTimer);
    connect(&restoreTimer, &QTimer::timeout, this, &MainWindow::set_old_baudrate);

    // One alarm time per index 0..128, each starting at 5.
    for (int i = 0; i < 129; ++i)
        alarmTimes.append(5);

    // serialWork was created without a parent, which moveToThread requires. It is deleted by hand
    // in the destructor once the thread has stopped.
    serialWork->moveToThread(&workerThread);

    QPixmap logo(QStringLiteral(":images/Orven_transparent_logo_final.png"));
    if (!logo.isNull())
        ui->label_pixmap->setPixmap(
            logo.scaled(ui->label_pixmap->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    inputLabels = {ui->label_INP1, ui->label_INP2, ui->label_INP3, ui->label_INP4,
                   ui->label_INP5, ui->label_INP6, ui->label_INP7, ui->label_INP8};
    inputNameLabels = {ui->label_InpName1, ui->label_InpName2, ui->label_InpName3, ui->label_InpName4,
                       ui->label_InpName5, ui->label_InpName6, ui->label_InpName7, ui->label_InpName8};
    lastInputs = QByteArray(56, char(0xFF));

    setWindowTitle(version::formTitle() + QStringLiteral(".%1").arg(buildNumber));
}

MainWindow::~MainWindow()
{
    if (logger)
        logger->close();
    // The worker is stopped and its thread joined before serialWork is deleted, so no slot of the
    // worker can run on a deleted object.
    serialWork->stop();
    workerThread.quit();
    workerThread.wait();
    // The connection ends with the window.
    forgetAlarmBanks();
    delete serialWork;
    delete alarmSoundPlayer;
    delete ui;
    delete configuration;
}

void MainWindow::onApplicationAboutToQuit()
{
    // On quit the worker gets 300 ms to stop, and the thread wait is limited to 500 ms so that
    // quitting cannot hang. The destructor later waits without a limit.
    if (serialWork && serialWork->isOpen()) {
        serialWork->stop();
        QThread::msleep(300);
    }
    if (workerThread.isRunning()) {
        workerThread.quit();
        workerThread.wait(500);
    }
}

void MainWindow::processError(QString s)
{
    Q_UNUSED(s);
}

void MainWindow::setStatusText(const QString &text)
{
    // The status goes to both the main label and the connection dialog, so the two never differ.
    ui->label_STATUS->setText(text);
    connectionSettings.setStatus(text);
}

QByteArray MainWindow::shortRequest(int command, int a, int b)
{
    // Each value keeps only its low 8 bits. For example, shortRequest(0x120, 3, -1) gives the
    // bytes 0x20, 0x03, 0xFF.
    QByteArray request(3, '\0');
    request[0] = char(command & 0xFF);
    request[1] = char(a & 0xFF);
    request[2] = char(b & 0xFF);
    return request;
}

void MainWindow::sendRequest(int command, int a, int b)
{
    emit addRequest(shortRequest(command, a, b));
}

void MainWindow::sendMissingRead(const QByteArray &request, int pauseMs)
{
    // An identical request already waiting goes out later and reads the same state, so queuing a
    // second one would only repeat it.
    if (serialWork->isQueued(request))
        return;
    if (pauseMs > 0)
        QThread::msleep(pauseMs);
    emit addRequest(request);
}

void MainWindow::sendMissingRead(int command, int a, int b, int pauseMs)
{
    sendMissingRead(shortRequest(command, a, b), pauseMs);
}

void MainWindow::setConnectedMenus(bool enabled)
{
    // The service menu and the table-change action are enabled and disabled together.
    ui->menu_SERVICE->setEnabled(enabled);
    ui->action_BD_CHANGE->setEnabled(enabled);
}

void MainWindow::on_action_CONNECT_triggered()
{
    // Ports are listed again on each opening, so the dialog shows the ports present now.
    connectionSettings.refreshPorts();
    connectionSettings.show();
}

void MainWindow::on_action_instruction_triggered()
{
    instruction.show();
}

void MainWindow::on_action_contacts_triggered()
{
    contacts.setVersion(buildNumber);
    contacts.show();
}
