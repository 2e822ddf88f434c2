// CPU use of the whole program while it monitors an emulated installation
// (128 lights at 57600 baud by default). The emulator runs as a process of
// its own so that only the program's threads are counted.
//   bench_monitoring_cpu [seconds] [lights] [baud]
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/resource.h>
#include <thread>

namespace {
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    const QString port = dir.path() + QStringLiteral("/ttyBENCH0");
    qputenv("ORVENK_EXTRA_PORTS", port.toUtf8());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.value(1, QStringLiteral("60")).toInt();
    const int lights = args.value(2, QStringLiteral("128")).toInt();
    const int baud = args.value(3, QStringLiteral("57600")).toInt();
    const int baudIndex = QList<int>{9600, 19200, 38400, 57600}.indexOf(baud);
    QTextStream out(stdout);

    QProcess sim;
    sim.start(QStringLiteral(ORVENK_SIM_PATH),
              {QStringLiteral("--link"), port, QStringLiteral("--baud"), QString::number(baud), QStringLiteral("--lights"),
               QString::number(lights), QStringLiteral("--groups"), QStringLiteral("16"), QStringLiteral("--bindings"),
               QStringLiteral("8")});
    if (!sim.waitForStarted() || !QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000)) {
        out << "emulator did not start\n";
        return 1;
    }

    RecordingAlarmSound quiet;
    AlarmSound::install(&quiet);
    int rc = 0;
    {
        MainWindow window;
        window.show();
        MainWindowProbe probe(&window);
        if (!probe.connectAsOperator(port, baudIndex)
            || !QTest::qWaitFor([&] { return probe.status().startsWith(QStringLiteral("Связь установлена")); }, 10000)
            || !QTest::qWaitFor([&] { return probe.completeRows() == lights; }, 30000)) {
            out << "no live table: " << probe.status() << ", rows " << probe.completeRows() << "\n";
            rc = 1;
        } else {
            QTest::qWait(2000);
            const double cpu0 = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            QTest::qWait(seconds * 1000);
            const double cpu = cpuSeconds() - cpu0;
            const double elapsed = wall.elapsed() / 1000.0;
            out << "lights " << lights << ", baud " << baud << ", " << elapsed << " s: CPU " << cpu << " s = "
                << QString::number(100.0 * cpu / elapsed, 'f', 2) << " % of one core (cores: "
                << std::thread::hardware_concurrency() << ")\n";
        }
        probe.disconnect();
    }
    AlarmSound::install(nullptr);
    sim.terminate();
    sim.waitForFinished(3000);
    return rc;
}
