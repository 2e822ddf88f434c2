// The GUI thread's liveness beside the demo emulator, whose inputs keep the
// alarm coming and going: the longest gap between the ticks of a 100 ms timer.
// Meant to run on one CPU:
//   taskset -c N bench_onecpu [seconds]
// The emulator is started as a child and shares the program's CPU.
#include "benchemulator.h"
#include "mainwindowprobe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    const QString port = prepareStandaloneBench(dir);
    QApplication app(argc, argv);
    const int seconds = app.arguments().value(1, QStringLiteral("600")).toInt();
    QTextStream out(stdout);

    QProcess sim;
    // The emulator's standard error appears in this program's own output.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(ORVENK_SIM_PATH),
              {QStringLiteral("--link"), port, QStringLiteral("--lights"), QStringLiteral("24"),
               QStringLiteral("--groups"), QStringLiteral("4"), QStringLiteral("--bindings"), QStringLiteral("2"),
               QStringLiteral("--demo")});
    // Waits up to 5 s for the emulator to create the port file.
    if (!sim.waitForStarted() || !QTest::qWaitFor([&] { return QFileInfo::exists(port); }, 5000)) {
        out << "emulator did not start\n";
        return 1;
    }

    int rc = 0;
    {
        MainWindow window;
        window.show();
        MainWindowProbe probe(&window);
        if (!probe.connectAsOperator(port, 0)
            || !QTest::qWaitFor([&] { return probe.status().startsWith(QStringLiteral("Связь установлена")); },
                                20000)) {
            out << "no link: " << probe.status() << "\n";
            rc = 1;
        } else {
            std::vector<double> gapsMs;
            gapsMs.reserve(size_t(seconds) * 10);
            int alarmsStarted = 0;
            bool wasPlaying = false;
            QElapsedTimer last;
            QTimer tick;
            tick.setTimerType(Qt::PreciseTimer);
            // Each tick stores the gap since the previous one and samples the player every 100 ms;
            // an alarm that starts and stops between two ticks is not counted.
            QObject::connect(&tick, &QTimer::timeout, [&] {
                gapsMs.push_back(last.nsecsElapsed() / 1e6);
                last.start();
                const bool playing = probe.player()->isPlaying();
                // Adds 1 only on a change from not playing to playing.
                alarmsStarted += playing && !wasPlaying;
                wasPlaying = playing;
            });
            last.start();
            tick.start(100);
            const quint64 answers0 = probe.handledAnswers();
            QEventLoop loop;
            QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
            tick.stop();
            // The tick that was due when the run ended counts too.
            gapsMs.push_back(last.nsecsElapsed() / 1e6);

            std::vector<double> sorted = gapsMs;
            std::sort(sorted.begin(), sorted.end());
            // Index is size*p rounded down and clamped, e.g. 6001 gaps give index 5940 for 0.99;
            // the gap pushed after the run means sorted is never empty.
            const auto at = [&](double p) { return sorted[std::min(sorted.size() - 1, size_t(sorted.size() * p))]; };
            out << seconds << " s, " << gapsMs.size() << " ticks, " << alarmsStarted << " alarms started, "
                << (probe.handledAnswers() - answers0) << " answers, status \"" << probe.status() << "\"\n";
            out << "100 ms timer gap: p50 " << QString::number(at(0.5), 'f', 1) << " ms, p99 "
                << QString::number(at(0.99), 'f', 1) << " ms, longest " << QString::number(sorted.back(), 'f', 1)
                << " ms (target <= 250 ms)\n";
            out << "CPUs usable: " << QThread::idealThreadCount() << " (global pool "
                << QThreadPool::globalInstance()->maxThreadCount()
                << " threads), cores in the machine: " << std::thread::hardware_concurrency() << "\n";
        }
        probe.disconnect();
    }
    // Stops the emulator after the window is gone, waiting up to 3 s for it to exit.
    sim.terminate();
    sim.waitForFinished(3000);
    return rc;
}
