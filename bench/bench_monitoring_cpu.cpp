// CPU use of the whole program while it monitors an emulated installation
// (128 lights at 57600 baud by default), then how late a 10 ms timer of the
// GUI thread fires afterwards. The emulator runs as a process of its own, so
// only the program's threads are counted; its own CPU use is shown apart.
// The window runs under a plain event loop for the measured time.
//   bench_monitoring_cpu [seconds of each phase] [lights] [baud]
#include "benchemulator.h"
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Sums user and system time of every thread in the process; seconds and microseconds are added
// apart, so utime 1.250000 s and stime 0.500000 s give 1 + 0 + 750000/1e6 = 1.75.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system time from a /proc stat file.
double statCpuSeconds(const QString &path)
{
    QFile f(path);
    // A stat file that can no longer be opened, as for a thread or process that has ended, counts
    // as 0 seconds.
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may hold spaces, so fields are split only after the last ')'
    // plus the following space; index 0 is then the state, and indices 11 and 12 are utime and
    // stime in clock ticks, e.g. 250 ticks at 100 Hz give 2.5 s.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double processCpuSeconds(qint64 pid)
{
    return statCpuSeconds(QStringLiteral("/proc/%1/stat").arg(pid));
}

// CPU seconds of each of the program's threads, by thread id.
QMap<QString, double> threadCpuSeconds()
{
    QMap<QString, double> map;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Thread ids are directory names under /proc/self/task; the map is keyed by the id as text, so
    // two snapshots can be matched thread by thread.
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        map.insert(tid, statCpuSeconds(tasks.filePath(tid + QStringLiteral("/stat"))));
    return map;
}

QString threadName(const QString &tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!f.open(QIODevice::ReadOnly))
        return tid;
    // Trims the trailing newline of comm; when the file is gone the id itself serves as the name.
    return QString::fromUtf8(f.readAll()).trimmed();
}

// Runs the event loop until `done` holds or `ms` pass.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // The condition is checked before the loop runs, so one that already holds returns at once;
    // otherwise it is polled every 20 ms and can be seen up to that much late. The result is
    // done() itself, not whether the time ran out.
    if (!done())
        loop.exec();
    return done();
}

void runFor(int seconds)
{
    QEventLoop loop;
    // A precise timer keeps each measured phase close to the requested length.
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Index is size*p rounded down and clamped to the last element: 200 samples give index 198 for
    // 0.99, and 1.0 gives the maximum.
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QString port = prepareStandaloneBench(dir);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing argument takes its default; a non-numeric one becomes 0.
    const int seconds = args.value(1, QStringLiteral("60")).toInt();
    const int lights = args.value(2, QStringLiteral("128")).toInt();
    const int baud = args.value(3, QStringLiteral("57600")).toInt();
    // The position among the four listed rates, e.g. 57600 gives 3; any other rate gives -1.
    const int baudIndex = QList<int>{9600, 19200, 38400, 57600}.indexOf(baud);
    QTextStream out(stdout);

    QProcess sim;
    sim.start(QStringLiteral(ORVENK_SIM_PATH),
              {QStringLiteral("--link"), port, QStringLiteral("--baud"), QString::number(baud),
               QStringLiteral("--lights"), QString::number(lights), QStringLiteral("--groups"), QStringLiteral("16"),
               QStringLiteral("--bindings"), QStringLiteral("8")});
    // The emulator must both start and create the port file within 5 s.
    if (!sim.waitForStarted() || !runUntil([&] { return QFileInfo::exists(port); }, 5000)) {
        out << "emulator did not start\n";
        return 1;
    }

    RecordingAlarmSound quiet;
    // Alarms go to the recording sound for the whole run; it is uninstalled only after the window
    // is gone.
    AlarmSound::install(&quiet);
    int rc = 0;
    {
        MainWindow window;
        window.show();
        MainWindowProbe probe(&window);
        // Short-circuits in order: connect, then the expected status prefix within 10 s, then
        // every light's row complete within 60 s.
        if (!probe.connectAsOperator(port, baudIndex)
            || !runUntil([&] { return probe.status().startsWith(QStringLiteral("Связь установлена")); }, 10000)
            || !runUntil([&] { return probe.completeRows() == lights; }, 60000)) {
            out << "no live table: " << probe.status() << ", rows " << probe.completeRows() << "\n";
            rc = 1;
        } else {
            // A 2 s settle with no condition, so start-up work falls outside the measured phase.
            runUntil([] { return false; }, 2000);

            // First the program alone.
            const double sim0 = processCpuSeconds(sim.processId());
            const QMap<QString, double> threads0 = threadCpuSeconds();
            const double cpu0 = cpuSeconds();
            const quint64 answers0 = probe.handledAnswers();
            QElapsedTimer wall;
            wall.start();
            runFor(seconds);
            const double cpu = cpuSeconds() - cpu0;
            const QMap<QString, double> threads = threadCpuSeconds();
            const double elapsed = wall.nsecsElapsed() / 1e9;
            const double simCpu = processCpuSeconds(sim.processId()) - sim0;
            const quint64 answers = probe.handledAnswers() - answers0;

            out << "lights " << lights << ", baud " << baud << ", " << QString::number(elapsed, 'f', 1) << " s, "
                << answers << " answers (" << QString::number(answers / elapsed, 'f', 1) << " a second)\n";
            // For example, 1.2 s of CPU over 60 s is 2.00 % of one core.
            out << "program CPU " << QString::number(cpu, 'f', 2)
                << " s = " << QString::number(100.0 * cpu / elapsed, 'f', 2)
                << " % of one core (target <= 3 %); emulator " << QString::number(100.0 * simCpu / elapsed, 'f', 2)
                << " %\n";
            // On Linux the main thread's id equals the process id, so this key marks the GUI
            // thread.
            const QString gui = QString::number(getpid());
            for (auto it = threads.begin(); it != threads.end(); ++it) {
                // A thread created during the phase has no earlier entry and counts from 0; one
                // that ended is missing from the later snapshot and is not listed.
                const double used = it.value() - threads0.value(it.key());
                if (used > 0)
                    out << "  thread " << (it.key() == gui ? QStringLiteral("GUI") : threadName(it.key())) << ": "
                        << QString::number(100.0 * used / elapsed, 'f', 2) << " %\n";
            }

            // Then a 10 ms single-shot timer, armed again each time it fires.
            std::vector<double> lateMs;
            lateMs.reserve(size_t(seconds) * 100);
            QElapsedTimer armed;
            QTimer tick;
            tick.setSingleShot(true);
            tick.setTimerType(Qt::PreciseTimer);
            // Each firing records its delay past 10 ms since arming, then re-arms, so every
            // interval is measured from its own start and lateness does not accumulate.
            QObject::connect(&tick, &QTimer::timeout, [&] {
                lateMs.push_back(armed.nsecsElapsed() / 1e6 - 10.0);
                armed.start();
                tick.start(10);
            });
            armed.start();
            tick.start(10);
            runFor(seconds);
            tick.stop();
            out << "10 ms probe timer late by: p50 " << QString::number(percentile(lateMs, 0.5), 'f', 3) << " ms, p99 "
                << QString::number(percentile(lateMs, 0.99), 'f', 3) << " ms (target <= 1 ms), max "
                << QString::number(percentile(lateMs, 1.0), 'f', 3) << " ms, " << lateMs.size() << " ticks\n";
            out << "cores: " << std::thread::hardware_concurrency() << "\n";
        }
        probe.disconnect();
    }
    AlarmSound::install(nullptr);
    sim.terminate();
    sim.waitForFinished(3000);
    return rc;
}
