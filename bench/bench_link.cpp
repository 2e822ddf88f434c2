// Idle polling against an emulator that answers at once: the cycle time and
// the worker thread's CPU use.
#include "serialwork.h"
#include "simcontroller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <ctime>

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

    PollingLink()
    {
        const QString path = dir.path() + QStringLiteral("/ttyBENCH0");
        if (!sim.start(path))
            qFatal("emulator did not start");
        QObject::connect(&thread, &QThread::started, &work, &SerialWork::process, Qt::QueuedConnection);
        // Runs in the worker thread, right after each answer is handed on.
        QObject::connect(&work, &SerialWork::response, &work, [this](const QString &) {
            workerCpu.store(threadCpuSeconds());
            answers.release();
        }, Qt::DirectConnection);
        work.moveToThread(&thread);
        work.setPortName(path);
        work.setBaudRate(57600);
        sim.setBaudRate(57600);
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
};

PollingLink *link()
{
    static PollingLink instance;
    return &instance;
}

// One idle-poll cycle: 10 ms pause, exchange, 5 ms pause.
void BM_IdlePollCycle(benchmark::State &state)
{
    PollingLink *l = link();
    l->answers.acquire(1);
    QElapsedTimer clock;
    clock.start();
    double overheadMs = 0;
    for (auto _ : state) {
        l->answers.acquire(1);
        const double seconds = clock.nsecsElapsed() / 1e9;
        clock.restart();
        state.SetIterationTime(seconds);
        overheadMs += seconds * 1000.0 - 15.0;
    }
    // Beyond the 10 ms and 5 ms pauses the cycle prescribes.
    state.counters["overhead_ms"] = benchmark::Counter(overheadMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IdlePollCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200)
    ->Repetitions(5)->ComputeStatistics("min", [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    });

// Worker-thread CPU time per second of idle polling, in percent of one core.
void BM_WorkerCpuPerSecond(benchmark::State &state)
{
    PollingLink *l = link();
    for (auto _ : state) {
        l->answers.acquire(1);
        const double cpu0 = l->workerCpu.load();
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(5);
        l->answers.acquire(1);
        const double cpu1 = l->workerCpu.load();
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / (wall.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_WorkerCpuPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
