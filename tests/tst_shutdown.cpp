/*
 * Runs the program's window against the emulator on a pseudo-terminal in a temporary directory,
 * listed through ORVENK_EXTRA_PORTS, connects as an operator at 9600, then quits from a timer; the
 * worker thread must stop within 1 s, the whole close must take under 3 s, the log must end with
 * the closing entry and no message box may appear.
 */
#include "mainwindowprobe.h"

#include <QElapsedTimer>

// Ends the event loop while connected, as closing the program does: the
// about-to-quit handling and then the destructor must not hang.
class TestShutdown : public QObject
{
    Q_OBJECT
private slots:
    void quitWhileConnected();
};

void TestShutdown::quitWhileConnected()
{
    QTemporaryDir dir;
    const QString port = dir.path() + QStringLiteral("/ttySIM0");
    orvenksim::SimController sim;
    QVERIFY(sim.start(port));
    qputenv("ORVENK_EXTRA_PORTS", port.toUtf8());
    BoxWatcher boxes;
    auto *window = new MainWindow();
    window->show();
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port));
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600")));

    QElapsedTimer clock;
    // The quit is queued for 200 ms later, so it fires inside exec below; the clock covers close,
    // quit, the thread wait and the delete.
    QTimer::singleShot(200, qApp, [&] {
        clock.start();
        window->close();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QVERIFY(!probe.thread()->isRunning() || probe.thread()->wait(1000));
    delete window;
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    const QStringList lines = logLines();
    QVERIFY(lines.last().endsWith(QStringLiteral("|[С]|Программа закрыта||")));
    QCOMPARE(boxes.count(), 0);
}

QTEST_MAIN(TestShutdown)
#include "tst_shutdown.moc"
