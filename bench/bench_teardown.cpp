// The GUI thread's longest stall at the end of a connection while the
// controller answers 250 ms late: the operator's disconnect with a
// transaction in flight, a link lost to garbled answers, and (for
// comparison) one lost to a controller that has gone silent.
//
// A 1 ms probe timer on the GUI thread records the longest gap between its
// ticks, from the click (or from the failure before the one that ends the
// link) until the worker's thread has ended; the waits run a plain event
// loop, without the 10 ms sleeps of QTest::qWaitFor. On a shared machine a
// gap also holds time the program did not spend: the GUI thread waiting for
// a CPU (its schedstat), and freezes of the whole process, which a second
// thread that only sleeps sees as its own lateness. worst_own_ms is the
// longest gap less the larger of the two.
#include "benchemulator.h"
#include "benchmain.h"
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int kReplyDelayMs = 250;

RecordingAlarmSound quiet;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A thread that sleeps 2 ms at a time and keeps the spans by which it woke
// more than 5 ms late: the process was not running then.
class FreezeWatch
{
public:
    FreezeWatch()
    {
        worker = std::thread([this] {
            while (!done) {
                const qint64 before = nowNs();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const qint64 after = nowNs();
                if (after - before > 7000000) {
                    std::lock_guard<std::mutex> lock(mutex);
                    freezes.emplace_back(before + 2000000, after);
                }
            }
        });
    }
    ~FreezeWatch()
    {
        done = true;
        worker.join();
    }
    // Time within [from, to] that the watch saw frozen.
    qint64 frozenNs(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(mutex);
        qint64 sum = 0;
        for (const auto &f : freezes)
            sum += std::max<qint64>(0, std::min(to, f.second) - std::max(from, f.first));
        return sum;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        freezes.clear();
    }

private:
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<std::pair<qint64, qint64>> freezes;
    std::thread worker;
};

// Longest gap between two ticks of a 1 ms timer on the GUI thread, raw and
// less the time the program did not run.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
#ifdef __linux__
        schedFd = ::open("/proc/thread-self/schedstat", O_RDONLY);
#endif
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    }
    ~StallProbe() override
    {
#ifdef __linux__
        if (schedFd >= 0)
            ::close(schedFd);
#endif
    }
    void start()
    {
        freezes.clear();
        lastNs = nowNs();
        lastWaitNs = runQueueWaitNs();
        mark();
        timer.start();
    }
    // From here on only the gaps after the mark count.
    void mark()
    {
        longestNs = 0;
        longestOwnNs = 0;
    }
    // The longest gap and the longest gap of the program's own, in ms.
    std::pair<double, double> stop()
    {
        tick();
        timer.stop();
        return {double(longestNs) / 1e6, double(longestOwnNs) / 1e6};
    }

private:
    void tick()
    {
        const qint64 now = nowNs();
        const qint64 wait = runQueueWaitNs();
        const qint64 gap = now - lastNs;
        const qint64 notRunning = std::max(wait - lastWaitNs, freezes.frozenNs(lastNs, now));
        longestNs = std::max(longestNs, gap);
        longestOwnNs = std::max(longestOwnNs, gap - notRunning);
        lastNs = now;
        lastWaitNs = wait;
    }
    // Time this thread has spent runnable but waiting for a CPU.
    qint64 runQueueWaitNs() const
    {
#ifdef __linux__
        char text[96] = {};
        if (schedFd >= 0 && ::pread(schedFd, text, sizeof text - 1, 0) > 0) {
            unsigned long long run = 0, wait = 0;
            if (std::sscanf(text, "%llu %llu", &run, &wait) == 2)
                return qint64(wait);
        }
#endif
        return 0;
    }

    FreezeWatch freezes;
    QTimer timer;
    qint64 lastNs = 0;
    qint64 lastWaitNs = 0;
    qint64 longestNs = 0;
    qint64 longestOwnNs = 0;
    int schedFd = -1;
};

// Runs the event loop until done() holds or the time is up.
template <typename Done> bool spinUntil(Done done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        met = done();
        if (met || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(2);
    loop.exec();
    return met;
}

// arg 0: the operator's disconnect; arg 1: a link lost to garbled answers;
// arg 2: a link lost to silence.
void BM_TeardownStall(benchmark::State &state)
{
    const bool linkLoss = state.range(0) != 0;
    AlarmSound::install(&quiet);
    QTemporaryDir dir;
    const QString port = listedPort(dir);
    orvenksim::SimController sim;
    if (!startEmulator(sim, port, state))
        return;
    BoxWatcher boxes;
    MainWindow window;
    window.show();
    MainWindowProbe probe(&window);
    StallProbe stall;
    double worstMs = 0;
    double worstOwnMs = 0;
    for (auto _ : state) {
        sim.setReplyDelayMs(0);
        sim.setBadChecksum(false);
        sim.setSilent(false);
        if (!probe.connectAsOperator(port) || !probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600"))
            || !QTest::qWaitFor(
                [&] {
                    return probe.work()->requestCount() == 0
                        && probe.ui()->label_SW_VERSION->text() != QStringLiteral("-");
                },
                5000)) {
            state.SkipWithError("no link");
            return;
        }
        QTest::qWait(200);
        const int boxesBefore = boxes.count();
        sim.setReplyDelayMs(kReplyDelayMs);
        stall.start();
        if (state.range(0) == 1) {
            sim.setBadChecksum(true);
        } else if (state.range(0) == 2) {
            sim.setSilent(true);
        } else {
            // The next request reaches the controller; the click comes while
            // its answer is still 250 ms away.
            const int heard = int(sim.requests().size());
            if (!spinUntil([&] { return sim.requests().size() > heard; }, 3000)) {
                state.SkipWithError("no request heard");
                return;
            }
            QTimer::singleShot(0, &window, [&] {
                stall.mark();
                probe.disconnectAsOperator();
            });
        }
        bool marked = !linkLoss;
        const bool ended = spinUntil(
            [&] {
                if (!marked && probe.timeoutCounter() >= 3) {
                    stall.mark();
                    marked = true;
                }
                return probe.status() == QStringLiteral("...") && !probe.thread()->isRunning()
                    && (!linkLoss || boxes.count() > boxesBefore);
            },
            10000);
        spinUntil([] { return false; }, 50);
        const auto [ms, ownMs] = stall.stop();
        if (!ended || BoxWatcher::boxOpen()) {
            state.SkipWithError("the connection did not end");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        worstMs = std::max(worstMs, ms);
        worstOwnMs = std::max(worstOwnMs, ownMs);
    }
    state.counters["worst_stall_ms"] = worstMs;
    state.counters["worst_own_ms"] = worstOwnMs;
}

} // namespace

BENCHMARK(BM_TeardownStall)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
