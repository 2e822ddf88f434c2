// Idle polling against an emulator that keeps the line's pace, with the
// main window's 1 ms pause after each status answer: the cycle time beside
// the protocol's floor, and the worker thread's CPU use.
#include "benchmain.h"
#include "serialwork.h"
#include "simcontroller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct PollingLink {
    QTemporaryDir dir;
    orvenksim::SimController sim;
    SerialWork work;
    QThread thread;
    QSemaphore answers;
    std::atomic<double> workerCpu{0};
    std::atomic<int> answerChars{0};
    std::atomic<qint64> simLateNs{0};
    const int baud;

    explicit PollingLink(int baudRate) : baud(baudRate)
    {
        const QString path = dir.path() + QStringLiteral("/ttyBENCH0");
        sim.setPaced(true);
        if (!sim.start(path))
            qFatal("emulator did not start");
        QObject::connect(&thread, &QThread::started, &work, &SerialWork::process, Qt::QueuedConnection);
        // Runs in the worker thread, right after each answer is handed on;
        // the pause is the one the window asks for after a status answer.
        QObject::connect(
            &work, &SerialWork::response, &work,
            [this](const QString &text) {
                workerCpu.store(threadCpuSeconds());
                answerChars.store(int(text.size()));
                simLateNs.fetch_add(sim.lastAnswerLateNs());
                work.requestPause();
                answers.release();
            },
            Qt::DirectConnection);
        work.moveToThread(&thread);
        work.setPortName(path);
        work.setBaudRate(baud);
        sim.setBaudRate(baud);
        work.setAddress(QStringLiteral("1"));
        work.setStop(false);
        thread.start();
        if (!work.waitForOpenResult(5000))
            qFatal("port did not open");
        while (!work.linkAlive())
            answers.tryAcquire(1, 100);
        answers.acquire(answers.available());
    }
    ~PollingLink()
    {
        work.stop();
        thread.quit();
        thread.wait();
    }

    // The idle cycle's floor in ms: request and answer at 10 bits a
    // character, the 10 ms idle pause, the 5 ms pause after the exchange and
    // the window's 1 ms pause.
    double floorMs() const
    {
        const QList<orvenksim::SimFrame> heard = sim.requests();
        const int requestChars = heard.isEmpty() ? 0 : int(heard.last().bytes.size());
        return (requestChars + answerChars.load()) * 10.0 * 1000.0 / baud + 10.0 + 5.0 + 1.0;
    }
};

// One link at a time, so that only one worker polls.
PollingLink *link(int baud = 57600)
{
    static std::unique_ptr<PollingLink> instance;
    if (!instance || instance->baud != baud) {
        instance.reset();
        instance = std::make_unique<PollingLink>(baud);
    }
    return instance.get();
}

// One idle-poll cycle, answer to answer, beside the protocol's floor.
void BM_IdlePollCycle(benchmark::State &state)
{
    PollingLink *l = link(int(state.range(0)));
    l->answers.acquire(1);
    l->answers.acquire(1);
    const double floor = l->floorMs();
    const qint64 simLate0 = l->simLateNs.load();
    std::vector<double> ms;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        l->answers.acquire(1);
        const double seconds = clock.nsecsElapsed() / 1e9;
        clock.restart();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000.0);
    }
    double mean = 0;
    for (double m : ms)
        mean += m / double(ms.size());
    std::sort(ms.begin(), ms.end());
    state.counters["floor_ms"] = floor;
    // How late the emulator's answers ended against their paced time.
    state.counters["sim_late_ms"] = ms.empty() ? 0 : (l->simLateNs.load() - simLate0) / 1e6 / double(ms.size());
    state.counters["ratio"] = mean / floor;
    state.counters["median_ratio"] = ms.empty() ? 0 : ms[ms.size() / 2] / floor;
    state.counters["p99_ratio"] = ms.empty() ? 0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)] / floor;
}
BENCHMARK(BM_IdlePollCycle)->Arg(9600)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePollCycle)->Arg(57600)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// Worker-thread CPU time per second of idle polling, in percent of one core.
void BM_WorkerCpuPerSecond(benchmark::State &state)
{
    PollingLink *l = link();
    for (auto _ : state) {
        l->answers.acquire(1);
        const double cpu0 = l->workerCpu.load();
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(20);
        l->answers.acquire(1);
        const double cpu1 = l->workerCpu.load();
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / (wall.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_WorkerCpuPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

// The machine's own floor: an 8-byte request and an 80-byte answer over a
// bare pseudo-terminal after the same 15 ms of idleness, no Qt involved.
void BM_BarePtyRoundTripAfterIdle(benchmark::State &state)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::atomic<bool> done{false};
    std::thread peer([&] {
        char buf[256];
        const QByteArray answer(80, 'A');
        while (!done.load()) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) > 0)
                (void)!write(master, answer.constData(), size_t(answer.size()));
        }
    });
    char buf[256];
    for (auto _ : state) {
        state.PauseTiming();
        QThread::usleep(15000);
        state.ResumeTiming();
        (void)!write(slave, "$01EAEB\r", 8);
        int got = 0;
        while (got < 80) {
            pollfd p{slave, POLLIN, 0};
            poll(&p, 1, 1000);
            const ssize_t n = read(slave, buf, sizeof buf);
            if (n <= 0)
                break;
            got += int(n);
        }
    }
    done.store(true);
    peer.join();
    close(master);
    close(slave);
}
BENCHMARK(BM_BarePtyRoundTripAfterIdle)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// How long a GUI-thread call waits while the worker polls idly: the queue
// length and the rate (read on every refresh tick), and asking for the 1 ms
// pause (after every status answer). The calls are spread over the cycle so
// that many land in the worker's 10 ms idle pause. Target: no call waits for
// a pause (max well under 1 ms).
// call: 0 requestCount, 1 baudRate, 2 requestPause.
void BM_GuiCallDuringIdlePoll(benchmark::State &state)
{
    PollingLink *l = link();
    const int which = int(state.range(0));
    std::vector<double> us;
    us.reserve(size_t(state.max_iterations));
    int spread = 0;
    for (auto _ : state) {
        QThread::usleep(300 + unsigned(spread));
        spread = (spread + 700) % 5000;
        QElapsedTimer clock;
        clock.start();
        if (which == 0)
            benchmark::DoNotOptimize(l->work.requestCount());
        else if (which == 1)
            benchmark::DoNotOptimize(l->work.baudRate());
        else
            l->work.requestPause();
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        us.push_back(seconds * 1e6);
    }
    std::sort(us.begin(), us.end());
    state.counters["p99_us"] = us[size_t(0.99 * double(us.size() - 1))];
    state.counters["max_us"] = us.back();
    state.counters["over_1ms_pct"]
        = 100.0 * double(us.end() - std::upper_bound(us.begin(), us.end(), 1000.0)) / double(us.size());
}
BENCHMARK(BM_GuiCallDuringIdlePoll)
    ->ArgName("call")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks<QCoreApplication>(argc, argv);
}
