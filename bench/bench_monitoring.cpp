// GUI-thread cost of one status answer and one temperature bank with a
// full table of 128 lights.
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

QByteArray poll(int modeCode)
{
    QList<int> p{0x03, 0x55, 0x55, 128};
    for (int i = 0; i < 32; ++i)
        p << (modeCode | modeCode << 2 | modeCode << 4 | modeCode << 6);
    return answerFrame(CMD_GET_ALL_DATA_BITS, p);
}

QByteArray bank(int b, int temperature)
{
    QList<int> p{b};
    for (int k = 0; k < 32; ++k)
        p << ((temperature + k % 3) & 0xFF);
    return answerFrame(CMD_GET_LIGHTS_TEMPERATURE_BANK, p);
}

RecordingAlarmSound quiet;

struct Session {
    Session()
    {
        AlarmSound::install(&quiet);
        window = new MainWindow();
        window->show();
        MainWindowProbe probe(window);
        QList<int> all;
        for (int a = 1; a <= 128; ++a)
            all << a;
        probe.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, all));
        for (int a = 1; a <= 128; ++a) {
            QList<int> p{a, 30, 1, 2, 3, 4, 5, 6, 7, 8, 22, 0, 0, 1 + (a - 1) / 8, 1 + a % 2};
            probe.answer(answerFrame(CMD_GET_ADDR_DATA_ALL, p));
        }
        probe.allStoredSettingsIn();
        probe.answer(poll(2));
        probe.clearQueue();
        QCoreApplication::processEvents();
    }
    ~Session() { delete window; }
    MainWindow *window = nullptr;
};

// Runs each answer once per iteration, with the event loop (painting)
// outside the timed part; reports the median.
void run(benchmark::State &state, const QList<QByteArray> &answers)
{
    Session session;
    MainWindowProbe probe(session.window);
    if (probe.rows() != 128)
        state.SkipWithError("table not filled");
    std::vector<double> us;
    int i = 0;
    for (auto _ : state) {
        const QByteArray &a = answers.at(i++ % answers.size());
        QElapsedTimer clock;
        clock.start();
        probe.answer(a);
        const double elapsed = clock.nsecsElapsed() / 1000.0;
        state.SetIterationTime(elapsed / 1e6);
        us.push_back(elapsed);
        probe.clearQueue();
        QCoreApplication::processEvents();
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us.empty() ? 0 : us[us.size() / 2];
}

void BM_StatusAnswerSteady(benchmark::State &state)
{
    run(state, {poll(2)});
}

void BM_StatusAnswerAllModesChange(benchmark::State &state)
{
    run(state, {poll(3), poll(2)});
}

void BM_TemperatureBankSteady(benchmark::State &state)
{
    run(state, {bank(0, 22), bank(1, 22), bank(2, 22), bank(3, 22)});
}

void BM_TemperatureBankAllChange(benchmark::State &state)
{
    run(state, {bank(0, 20), bank(1, 20), bank(2, 20), bank(3, 20), bank(0, 25), bank(1, 25), bank(2, 25),
                bank(3, 25)});
}

} // namespace

BENCHMARK(BM_StatusAnswerSteady)->UseManualTime()->Iterations(4000);
BENCHMARK(BM_StatusAnswerAllModesChange)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_TemperatureBankSteady)->UseManualTime()->Iterations(4000);
BENCHMARK(BM_TemperatureBankAllChange)->UseManualTime()->Iterations(2000);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
