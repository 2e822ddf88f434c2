// Upload of a full configuration (128 lights, 128 groups, 8 bindings) at
// 57600 baud against the emulator, from the open dialog's acceptance to the
// progress dialog's close, beside the protocol's floor: every request's and
// answer's wire time at 10 bits a character, the worker's 5 ms after each
// answer, and the 100 ms pause before the sequence. The emulator keeps the
// line's pace; each round starts with the link idle and every light read,
// as an operator would find it.
#include "benchemulator.h"
#include "benchmain.h"
#include "configuration.h"
#include "filedialoganswer.h"
#include "mainwindowprobe.h"
#include "simcodec.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

constexpr int kBaud = 57600;
constexpr double kAfterAnswerMs = 5.0;
constexpr double kUploadPauseMs = 100.0;

// Answer length in characters of each command the upload sends.
int answerChars(quint8 command, int storedLights)
{
    switch (command) {
    case 0xE6: // stored addresses
        return 8 + 2 * storedLights;
    case 0xE7: // clear
    case 0xDC: // commit
        return 8;
    default: // one byte: the address, group or input
        return 10;
    }
}

class HideClock : public QObject
{
public:
    QElapsedTimer clock;
    qint64 hiddenAtNs = -1;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Hide && hiddenAtNs < 0 && clock.isValid())
            hiddenAtNs = clock.nsecsElapsed();
        return QObject::eventFilter(o, e);
    }
};

void BM_UploadFullConfiguration(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString port = listedPort(dir);
    orvenksim::SimController sim;
    if (!startEmulator(sim, port, state))
        return;
    sim.setBaudRate(kBaud);
    sim.setPaced(true);
    sim.makeInstallation(128, 128, 8);

    // The file the operator loads.
    Configuration c;
    c.title = QStringLiteral("bench");
    c.versionB = 82;
    c.baud = kBaud;
    for (int a = 1; a <= 128; ++a) {
        QByteArray serial(8, '\0');
        qToBigEndian(0x4F524B0000000000ULL + quint64(a) * 7919, serial.data());
        c.addSerial({quint8(a), serial, quint8(a)});
    }
    for (int g = 1; g <= 128; ++g)
        c.setGroup({quint8(g), {quint8(g)}, 10 * (1 + g % 6)});
    for (int i = 0; i < 8; ++i)
        c.setBinding(i, {{quint8(1 + 16 * i), quint8(2 + 16 * i)}, 100, 30});
    const QString path = dir.filePath(QStringLiteral("full.cfg"));
    if (!c.save(path)) {
        state.SkipWithError("file not written");
        return;
    }

    MainWindow window;
    window.show();
    MainWindowProbe probe(&window);
    if (!probe.connectAsOperator(port, 3)
        || !probe.waitStatus(QStringLiteral("Связь установлена на скорости %1").arg(kBaud))
        || !QTest::qWaitFor([&] { return probe.ui()->label_CNT_ADDRS_IN_MEM->text() != QStringLiteral("-"); }, 5000)) {
        state.SkipWithError("no link");
        return;
    }

    // Nothing queued, every light and stored setting read (after an upload
    // the window reads them again).
    const auto idle = [&] {
        return QTest::qWaitFor(
            [&] {
                return probe.completeRows() == 128 && probe.storedSettingsRead() && probe.work()->requestCount() == 0;
            },
            30000);
    };
    FileDialogAnswer files;
    HideClock hide;
    double floorMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        if (!idle()) {
            state.SkipWithError("the window did not settle");
            return;
        }
        sim.clearRequests();
        hide.hiddenAtNs = -1;
        files.beforeAccept = [&] { hide.clock.start(); };
        files.answer(path);
        probe.ui()->action_LOAD_CONFIG->trigger();
        if (!probe.progressDialog()) {
            state.SkipWithError("upload did not start");
            return;
        }
        probe.progressDialog()->installEventFilter(&hide);
        if (!QTest::qWaitFor([&] { return hide.hiddenAtNs >= 0; }, 60000) || probe.uploadInProgress()) {
            state.SkipWithError("upload did not end");
            return;
        }
        const double ms = double(hide.hiddenAtNs) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;

        // The floor from what went on the wire, the idle polls left out.
        double floor = kUploadPauseMs;
        bool started = false;
        for (const orvenksim::SimFrame &f : sim.requests()) {
            const orvenksim::codec::Request rq = orvenksim::codec::parseRequest(f.bytes);
            if (!rq.ok)
                continue;
            if (rq.command == 0xE7)
                started = true;
            if (!started || rq.command == 0xEA)
                continue;
            const int chars = int(f.bytes.size()) + answerChars(rq.command, 128);
            floor += chars * 10.0 * 1000.0 / kBaud + kAfterAnswerMs;
            if (rq.command == 0xE6)
                break;
        }
        floorMs = floor;
    }
    const double meanMs = totalMs / double(state.iterations());
    state.counters["floor_ms"] = floorMs;
    state.counters["upload_ms"] = meanMs;
    state.counters["over_floor_pct"] = (meanMs / floorMs - 1.0) * 100.0;
}

} // namespace

BENCHMARK(BM_UploadFullConfiguration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
