#pragma once

#include "boxwatcher.h"
#include "logger.h"
#include "mainwindow.h"
#include "serialwork.h"
#include "simcontroller.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Reaches into the main window for tests.
class MainWindowProbe
{
public:
    explicit MainWindowProbe(MainWindow *window) : w(window) {}

    Ui::MainWindow *ui() const { return w->ui; }
    SerialWork *work() const { return w->serialWork; }
    ConnectionSettings *settings() const { return &w->connectionSettings; }
    Bootloader *bootloader() const { return &w->bootloader; }
    QTimer *pollTimer() const { return &w->pollTimer; }
    QThread *thread() const { return &w->workerThread; }
    int timeoutCounter() const { return w->timeoutCounter; }
    quint64 handledAnswers() const { return w->handledAnswers; }
    bool bootloaderMode() const { return w->bootloaderMode; }
    void resetBootloaderMode() { w->bootloaderMode = false; }
    void response(const QString &answer) { w->handleResponse(answer); }
    void timeout(const QString &text, SSOI_CMD_t_m cmd) { w->processTimeout(text, cmd); }

    QString status() const { return w->ui->label_STATUS->text(); }
    QPushButton *connectButton() const
    {
        return w->connectionSettings.findChild<QPushButton *>(QStringLiteral("pushButton_CONNECT"));
    }

    // Подключение -> Настройки подключения, pick the port by its text, Подключиться.
    bool connectAsOperator(const QString &port, int baudIndex = 0, int address = 1)
    {
        w->ui->action_CONNECT->trigger();
        auto *ports = w->connectionSettings.findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
        const int index = ports->findText(port);
        if (index < 0) {
            qWarning() << "port not listed:" << port;
            return false;
        }
        ports->setCurrentIndex(index);
        w->connectionSettings.setBaudIndex(baudIndex);
        w->connectionSettings.setAddress(address);
        QTest::mouseClick(connectButton(), Qt::LeftButton);
        return w->workerThread.isRunning();
    }

    bool waitStatus(const QString &text, int ms = 5000) const
    {
        return QTest::qWaitFor([&] { return status() == text; }, ms);
    }

    // ---- connection teardown ----
    // ---- end of connection teardown ----

    // ---- lights table ----
    // ---- end of lights table ----

    // ---- group editor and mode dialog ----
    // ---- end of group editor and mode dialog ----

    // ---- bindings editor ----
    // ---- end of bindings editor ----

    // ---- register window ----
    ListSerialNum *serialList() const { return &w->listSerialNum; }
    // ---- end of register window ----

    // ---- save and upload ----
    // ---- end of save and upload ----

    // ---- baud change and factory reset ----
    // ---- end of baud change and factory reset ----

    // ---- firmware update ----
    // ---- end of firmware update ----

private:
    MainWindow *w;
};

// The event log next to the test executable.
inline QString logPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Orven-K_tarvik_v1.25-log.txt");
}

inline QStringList logLines()
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Log lines written after the first `skip` lines that carry this action.
inline int countLogAction(const QStringList &lines, const QString &action, int skip = 0)
{
    int n = 0;
    for (int i = skip; i < lines.size(); ++i) {
        const QStringList f = lines.at(i).split(QLatin1Char('|'));
        if (f.size() > 3 && f.at(3) == action)
            ++n;
    }
    return n;
}
