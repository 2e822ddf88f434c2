// Configuration save and upload.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "configuration.h"
#include "lightstable.h"
#include "logger.h"
#include "serialwork.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

const char kFileFilter[] = "Файл конфигурации ОРВЕН-К (*.cfg)";
const char kErrorTitle[] = "Ошибка";
const char kNotAllRead[] = "Не все данные считаны с устройства!";
const char kLoadFailed[] = "Не удалось загрузить настройки!";

constexpr int kUploadPauseMs = 100;
constexpr int kUploadStallMs = 5000;
// Not sent: an empty group with the controller's default time, an empty
// binding with both reactions in alarm mode.
constexpr int kDefaultAlarmTime = 5;
constexpr int kModeAlarm = 100;

// The upload's dialog has no way to be dismissed; Escape would hide it while
// the upload runs on.
class IgnoreEscape : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    }
};

bool isUploadCommand(int cmd)
{
    return cmd == CMD_ADD_SERIAL_NUM || cmd == CMD_SET_ADDRS_GROUP || cmd == CMD_SET_BINDING
        || cmd == CMD_SET_FLASH_WRITE_FLAG || cmd == CMD_GET_ALL_ADDR_IN_MEM;
}

// What the upload requests cannot carry, in the operator's words; empty when
// everything fits.
QString uploadProblem(const Configuration &c)
{
    for (const GroupEntry &g : c.groups) {
        if (g.group < 1 || g.group > Configuration::MaxGroup)
            return QStringLiteral("Номер группы %1 вне пределов 1-128.").arg(g.group);
        if (g.alarmTime < 0 || g.alarmTime > 0xFFFF)
            return QStringLiteral("Время тревожного освещения группы %1 (%2 с) вне пределов 0-65535 с.")
                .arg(g.group)
                .arg(g.alarmTime);
        if (g.members.size() > 0xFF)
            return QStringLiteral("В группе %1 больше 255 светильников (%2).").arg(g.group).arg(g.members.size());
        for (const quint8 a : g.members) {
            if (a < 1 || a > Configuration::MaxAddress)
                return QStringLiteral("Адрес светильника %1 в группе %2 вне пределов 1-128.").arg(a).arg(g.group);
        }
    }
    for (int i = 0; i < c.bindings.size(); ++i) {
        const int n = c.bindings.at(i).groups.size();
        if (n > 0xFF)
            return QStringLiteral("К входу %1 привязано больше 255 групп (%2).").arg(i + 1).arg(n);
    }
    return {};
}

} // namespace

void MainWindow::on_action_SAVE_CONFIG_triggered()
{
    auto notAllRead
        = [this] { QMessageBox::information(this, QString::fromUtf8(kErrorTitle), QString::fromUtf8(kNotAllRead)); };

    configuration->clear();
    configuration->title = windowTitle();
    configuration->versionA = 0;
    configuration->versionB = quint32(buildNumber);
    configuration->baud = quint32(connectionSettings.baudRate());

    QList<SerialEntry> rows;
    if (!lightsTable.savedLights(rows)) {
        notAllRead();
        return;
    }
    for (const SerialEntry &entry : qAsConst(rows))
        configuration->addSerial(entry);

    if (!alarmTimesReceivedFlag) {
        notAllRead();
        return;
    }
    for (int g = 1; g <= Configuration::MaxGroup; ++g) {
        GroupEntry entry;
        entry.group = quint8(g);
        for (const SerialEntry &row : qAsConst(rows)) {
            if (row.group == g)
                entry.members.append(row.address);
        }
        entry.alarmTime = alarmTimes.value(g - 1);
        configuration->setGroup(entry);
    }
    for (int i = 0; i < Configuration::BindingCount; ++i) {
        const QList<int> &values = bindings.at(i);
        if (!bindingReceived[i] || values.size() < 2) {
            notAllRead();
            return;
        }
        BindingEntry entry;
        for (int k = 0; k < values.size() - 2; ++k)
            entry.groups.append(quint8(values.at(k)));
        entry.onShort = quint8(values.at(values.size() - 2));
        entry.onBreak = quint8(values.at(values.size() - 1));
        configuration->setBinding(i, entry);
    }

    const QString proposed = QDir::currentPath() + QLatin1Char('/')
        + QStringLiteral("Orven-K_config_%1.cfg")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")));
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить файл конфигурации"), proposed,
                                                QString::fromUtf8(kFileFilter));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".cfg"), Qt::CaseInsensitive))
        path += QStringLiteral(".cfg");

    if (configuration->save(path)) {
        QMessageBox::information(this, QStringLiteral("Выгрузка файла конфигурации"),
                                 QStringLiteral("Настройки успешно сохранены!"));
        logger->logUserAction(QStringLiteral("Сохранение файла конфигурации"), QStringLiteral("Имя файла: ") + path,
                              QString());
    } else {
        QMessageBox::warning(this, QString::fromUtf8(kErrorTitle), QStringLiteral("Не удалось сохранить настройки!"));
    }
}

void MainWindow::on_action_LOAD_CONFIG_triggered()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Загрузить файл конфигурации"),
                                                      QDir::currentPath(), QString::fromUtf8(kFileFilter));
    if (path.isEmpty())
        return;
    if (!configuration->load(path)) {
        QMessageBox::warning(this, QString::fromUtf8(kErrorTitle), QString::fromUtf8(kLoadFailed));
        return;
    }
    const QString problem = uploadProblem(*configuration);
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, QString::fromUtf8(kErrorTitle),
                             QString::fromUtf8(kLoadFailed) + QLatin1Char('\n') + problem);
        return;
    }

    pollTimer.stop();
    prepareUploadDialog();
    oldBaud = connectionSettings.baudRate();
    // Queued before the dialog is shown, so the line need not wait for the showing.
    sendRequest(CMD_CLEAR_RUNTIME_DATA, 0, 0);
    uploadInProgress = true;
    uploadPhase = UploadPhase::Clearing;
    uploadAcks = 0;
    uploadAcksExpected = 0;
    uploadStallTimer.start();
    progressDialog->show();
    logger->logUserAction(QStringLiteral("Загркзка файла конфигурации"), QStringLiteral("Имя файла: ") + path,
                          QString());
}

void MainWindow::prepareUploadDialog()
{
    if (progressDialog)
        return;
    progressDialog = new QProgressDialog(QStringLiteral("Операция выполняется..."), QString(), 0, 100, this);
    progressDialog->setWindowTitle(QStringLiteral("Загрузка конфигурации"));
    progressDialog->setWindowFlags((progressDialog->windowFlags() | Qt::CustomizeWindowHint)
                                   & ~Qt::WindowCloseButtonHint);
    progressDialog->setWindowModality(Qt::WindowModal);
    progressDialog->installEventFilter(new IgnoreEscape(progressDialog));

    uploadStallTimer.setSingleShot(true);
    uploadStallTimer.setInterval(kUploadStallMs);
    connect(&uploadStallTimer, &QTimer::timeout, this, &MainWindow::failUpload);
    uploadBarTimer.setSingleShot(true);
    uploadBarTimer.setInterval(0);
    connect(&uploadBarTimer, &QTimer::timeout, this, &MainWindow::showUploadProgress);
}

void MainWindow::handlerClearRuntimeData(QByteArray &ba)
{
    Q_UNUSED(ba);
    // Only the upload that asked for it goes on; a late answer to an ended
    // one sends nothing.
    if (uploadPhase != UploadPhase::Clearing) {
        clearTable();
        return;
    }
    uploadPhase = UploadPhase::Sending;
    uploadStallTimer.start();
    uploadConfiguration();
    // Emptied once the sequence is queued: nothing reads the table before
    // the answers come, and the line does not wait for it.
    clearTable();
}

void MainWindow::uploadConfiguration()
{
    QThread::msleep(kUploadPauseMs);
    serialWork->clearRequestList();
    int count = 0;

    for (const SerialEntry &s : qAsConst(configuration->serials)) {
        QByteArray rq;
        rq.append(char(CMD_ADD_SERIAL_NUM));
        rq.append(char(s.address));
        rq.append(s.serial);
        takeOperationRequest(ChangeOperation::Kind::Upload, rq);
        ++count;
    }
    for (const GroupEntry &g : qAsConst(configuration->groups)) {
        if (g.members.isEmpty() && g.alarmTime == kDefaultAlarmTime)
            continue;
        QByteArray rq;
        rq.append(char(CMD_SET_ADDRS_GROUP));
        rq.append(char(g.group));
        rq.append(char(g.members.size() & 0xFF));
        for (const quint8 a : g.members)
            rq.append(char(a));
        rq.append(char(g.alarmTime & 0xFF));
        rq.append(char((g.alarmTime >> 8) & 0xFF));
        takeOperationRequest(ChangeOperation::Kind::Upload, rq);
        ++count;
    }
    for (int i = 0; i < configuration->bindings.size() && i < Configuration::BindingCount; ++i) {
        const BindingEntry &b = configuration->bindings.at(i);
        if (b.groups.isEmpty() && b.onShort == kModeAlarm && b.onBreak == kModeAlarm)
            continue;
        QByteArray rq;
        rq.append(char(CMD_SET_BINDING));
        rq.append(char(i));
        rq.append(char(b.groups.size() & 0xFF));
        for (const quint8 g : b.groups)
            rq.append(char(g));
        rq.append(char(b.onShort));
        rq.append(char(b.onBreak));
        takeOperationRequest(ChangeOperation::Kind::Upload, rq);
        ++count;
    }
    // Held back until every request above has been acknowledged.
    takeOperationRequest(ChangeOperation::Kind::Upload, shortRequest(CMD_SET_FLASH_WRITE_FLAG, 0, 0));
    takeOperationRequest(ChangeOperation::Kind::Upload, shortRequest(CMD_GET_ALL_ADDR_IN_MEM, 0, 0));

    uploadAcks = 0;
    uploadAcksExpected = count + 1;
    if (progressDialog)
        progressDialog->setMaximum(count + 2);
    uploadBarTimer.start();
    pollTimer.stop();
}

void MainWindow::uploadProgressStep()
{
    if (!uploadInProgress || uploadPhase != UploadPhase::Sending)
        return;
    ++uploadAcks;
    uploadStallTimer.start();
    uploadBarTimer.start();
}

void MainWindow::showUploadProgress()
{
    if (uploadPhase != UploadPhase::Sending || !progressDialog)
        return;
    // Reaching the maximum would reset and hide the dialog before the end.
    progressDialog->setValue(std::min(uploadAcks, progressDialog->maximum() - 1));
}

void MainWindow::uploadStoredListAnswered()
{
    // Before the first acknowledgement the answer belongs to a request
    // queued before the upload.
    if (!uploadInProgress || uploadPhase != UploadPhase::Sending || uploadAcks == 0)
        return;
    if (uploadAcks < uploadAcksExpected)
        failUpload(); // some request was refused
    else
        finishUpload();
}

void MainWindow::uploadRequestFailed(SSOI_CMD_t_m cmd)
{
    // A change of the upload that fails ends it with its commit.
    if (uploadPhase == UploadPhase::Sending && uploadHoldsCommit())
        return;
    if ((uploadPhase == UploadPhase::Clearing && cmd == CMD_CLEAR_RUNTIME_DATA)
        || (uploadPhase == UploadPhase::Sending && isUploadCommand(cmd)))
        failUpload();
}

void MainWindow::finishUpload()
{
    endUpload();
    pollTimer.start();
}

void MainWindow::failUpload()
{
    if (uploadPhase == UploadPhase::Idle)
        return;
    // A change that stalls ends the upload without its commit.
    if (uploadHoldsCommit()) {
        stallUploadChange();
        return;
    }
    // A commit that stalls is one not answered.
    AwaitedAnswer commit;
    if (takeAwaitedUploadCommit(&commit)) {
        awaitedAnswerFailed(commit, QString(), false);
        return;
    }
    serialWork->clearRequestList();
    endFailedUpload(QString::fromUtf8(kLoadFailed));
}

void MainWindow::failUploadCommit(const QString &reason, bool refused)
{
    if (uploadPhase == UploadPhase::Idle)
        return;
    QString text = QString::fromUtf8(kLoadFailed) + QLatin1Char('\n') + reason;
    // Refused, the commit stored nothing; unanswered, it may have.
    if (refused)
        text += QStringLiteral("\nСохранённая в контроллере конфигурация не изменена.");
    // The final read stays queued: the table shows what the controller holds.
    endFailedUpload(text);
}

void MainWindow::endFailedUpload(const QString &text)
{
    endUpload();
    pollTimer.start();
    warnLater(text);
}

void MainWindow::endUpload()
{
    uploadStallTimer.stop();
    uploadBarTimer.stop();
    uploadPhase = UploadPhase::Idle;
    uploadInProgress = false;
    if (progressDialog)
        progressDialog->close();
}

void MainWindow::tearDownUpload()
{
    if (uploadPhase == UploadPhase::Idle && !uploadInProgress)
        return;
    // The commit has been acknowledged: only the final read is missing.
    if (uploadPhase == UploadPhase::Sending && uploadAcks >= uploadAcksExpected) {
        endUpload();
        return;
    }
    // Before the sequence went out nothing was committed; after it, the
    // commit has gone to the controller (an upload that held it back has
    // been ended with the operations).
    QString text = QString::fromUtf8(kLoadFailed) + QLatin1Char('\n')
        + QStringLiteral("Связь с контроллером прервана до завершения операции.");
    if (uploadPhase != UploadPhase::Sending)
        text += QStringLiteral("\nСохранённая в контроллере конфигурация не изменена.");
    endUpload();
    warnLater(text);
}
