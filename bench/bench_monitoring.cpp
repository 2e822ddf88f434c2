// GUI-thread cost of one answer with the repaint that follows it, on a
// shown window: the handler, then the event loop until it has nothing left
// (layout, painting, flushing), all inside the timed part.
#include "benchmain.h"
#include "lightstable.h"
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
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

QByteArray storedList(int lights)
{
    QList<int> all;
    for (int a = 1; a <= lights; ++a)
        all << a;
    return answerFrame(CMD_GET_ALL_ADDR_IN_MEM, all);
}

// On line, standby, 22 °C, eight lights a group, lines 1 and 2.
QByteArray fullData(int a)
{
    return answerFrame(CMD_GET_ADDR_DATA_ALL, {a, 30, 1, 2, 3, 4, 5, 6, 7, a, 22, 0, 0, 1 + (a - 1) / 8, 1 + a % 2});
}

// Runs the event loop until a pass finds nothing to do.
void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

RecordingAlarmSound quiet;

struct Session {
    explicit Session(bool filled = true)
    {
        AlarmSound::install(&quiet);
        window = new MainWindow();
        window->show();
        MainWindowProbe probe(window);
        probe.answer(storedList(128));
        if (filled) {
            for (int a = 1; a <= 128; ++a)
                probe.answer(fullData(a));
        }
        probe.allStoredSettingsIn();
        probe.answer(poll(2));
        probe.clearQueue();
        settle();
    }
    ~Session() { delete window; }
    MainWindow *window = nullptr;
};

struct Figures {
    std::vector<double> us;
    double handler = 0;
    double leftover = 0;

    void report(benchmark::State &state, double targetUs)
    {
        std::sort(us.begin(), us.end());
        if (us.empty())
            return;
        const double median = us[us.size() / 2];
        state.counters["median_us"] = median;
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        if (targetUs > 0) {
            state.counters["target_us"] = targetUs;
            state.counters["median_to_target"] = median / targetUs;
        }
        // Mean of the handler alone, before its repaint.
        state.counters["handler_us"] = handler / double(us.size());
        // Event-loop work that escaped the timed part, a check on settle().
        state.counters["left_us"] = leftover / double(us.size());
    }
};

// One timed step: `step` (the answer), then the event loop until idle.
void timeStep(benchmark::State &state, Figures &f, const std::function<void()> &step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    f.handler += clock.nsecsElapsed() / 1000.0;
    settle();
    const double elapsed = clock.nsecsElapsed() / 1000.0;
    state.SetIterationTime(elapsed / 1e6);
    f.us.push_back(elapsed);
    clock.restart();
    QCoreApplication::processEvents();
    f.leftover += clock.nsecsElapsed() / 1000.0;
}

void run(benchmark::State &state, const QList<QByteArray> &answers, double targetUs)
{
    Session session;
    MainWindowProbe probe(session.window);
    if (probe.completeRows() != 128) {
        state.SkipWithError("table not filled");
        return;
    }
    Figures f;
    int i = 0;
    for (auto _ : state) {
        const QByteArray &a = answers.at(i++ % answers.size());
        timeStep(state, f, [&] { probe.answer(a); });
        probe.clearQueue();
    }
    f.report(state, targetUs);
}

void BM_StatusAnswerSteady(benchmark::State &state)
{
    run(state, {poll(2)}, 50);
}

void BM_StatusAnswerAllModesChange(benchmark::State &state)
{
    run(state, {poll(3), poll(2)}, 2000);
}

// As above, with looks the table has not painted before: the cell pictures
// are dropped before each answer.
void BM_StatusAnswerAllModesChangeUnseen(benchmark::State &state)
{
    Session session;
    MainWindowProbe probe(session.window);
    QTableWidget *table = probe.table();
    Figures f;
    int i = 0;
    for (auto _ : state) {
        QAbstractItemDelegate *old = table->itemDelegate();
        table->setItemDelegate(new lights::CellPictures(table));
        delete old;
        timeStep(state, f, [&] { probe.answer(poll(i++ % 2 ? 2 : 3)); });
        probe.clearQueue();
    }
    f.report(state, 2000);
}

void BM_TemperatureBankSteady(benchmark::State &state)
{
    run(state, {bank(0, 22), bank(1, 22), bank(2, 22), bank(3, 22)}, 50);
}

void BM_TemperatureBankAllChange(benchmark::State &state)
{
    run(state, {bank(0, 20), bank(1, 20), bank(2, 20), bank(3, 20), bank(0, 25), bank(1, 25), bank(2, 25), bank(3, 25)},
        2000);
}

// The connect-time fill: 128 address rows, then one full-data answer per
// iteration in address order; the table starts again after the 128th.
void BM_FullDataAnswerDuringFill(benchmark::State &state)
{
    Session session(false);
    MainWindowProbe probe(session.window);
    Figures f;
    int a = 0;
    for (auto _ : state) {
        if (a == 128) {
            probe.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {}));
            probe.answer(storedList(128));
            probe.clearQueue();
            settle();
            a = 0;
        }
        ++a;
        timeStep(state, f, [&] { probe.answer(fullData(a)); });
        probe.clearQueue();
    }
    if (probe.rows() != 128)
        state.SkipWithError("table lost rows");
    f.report(state, 1000);
}

// For reference: a repaint of the whole visible table and nothing else,
// the least that a change of every row's look costs.
void BM_WholeTableRepaint(benchmark::State &state)
{
    Session session;
    MainWindowProbe probe(session.window);
    Figures f;
    for (auto _ : state)
        timeStep(state, f, [&] { probe.table()->viewport()->update(); });
    f.report(state, 0);
}

} // namespace

BENCHMARK(BM_StatusAnswerSteady)->UseManualTime()->Iterations(4000);
BENCHMARK(BM_StatusAnswerAllModesChange)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_StatusAnswerAllModesChangeUnseen)->UseManualTime()->Iterations(300);
BENCHMARK(BM_TemperatureBankSteady)->UseManualTime()->Iterations(4000);
BENCHMARK(BM_TemperatureBankAllChange)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_FullDataAnswerDuringFill)->UseManualTime()->Iterations(1024);
BENCHMARK(BM_WholeTableRepaint)->UseManualTime()->Iterations(1000);

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
