// A whole firmware update of a 256 KiB image at 57600 baud against the
// emulator keeping the line's pace, from the operator's confirmation to the
// jump's answer, beside the protocol's floor: every frame's and its answer's
// wire time at 10 bits a byte, the worker's 5 ms after each answer, and the
// emulator's erase time per sector (250 ms, its default).
#include "benchemulator.h"
#include "benchmain.h"
#include "filedialoganswer.h"
#include "firmwarefile.h"
#include "mainwindowprobe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>

namespace {

// Line rate given to the emulator and used in every wire time: one byte at 10 bits takes 10 × 1000
// / 57600 ≈ 0.174 ms.
constexpr int kBaud = 57600;
constexpr int kEraseMs = 250;
constexpr double kAfterAnswerMs = 5.0;
constexpr int kImageSize = 256 * 1024;

// Bytes of the emulator's answer to a bootloader command: one status byte,
// five for the information.
int bootAnswerBytes(quint8 command)
{
    // Seven bytes of the answer are fixed; command 0x02 adds five, any other command one, so a
    // 0x2B write is answered with 8 bytes.
    return 7 + (command == 0x02 ? 5 : 1);
}

double wireMs(int bytes, int baud)
{
    // Ten bits a byte, so 83 bytes (one block frame with its answer) at 57600 baud take 830000 /
    // 57600 ≈ 14.41 ms.
    return bytes * 10.0 * 1000.0 / baud;
}

// The same floor worked out for an image of `blocks` blocks over `sectors` sectors.
double floorFor(int blocks, int sectors, int baud, int eraseMs)
{
    // Four fixed exchanges, one erase exchange per sector and one write exchange per block, each
    // as frame plus answer. For 4096 blocks and 6 sectors this gives 340136 bytes.
    const int bytes = (8 + 8) + (14 + 8) + (7 + 12) + sectors * (8 + 8) + blocks * (75 + 8) + (7 + 8);
    // The 4 counts the fixed exchanges. Tracing 4096 blocks over 6 sectors at 57600 baud gives
    // 59051 ms on the wire, plus 4106 × 5 = 20530 ms after the answers, plus 1500 ms of erase:
    // about 81.1 s.
    return wireMs(bytes, baud) + (4 + sectors + blocks) * kAfterAnswerMs + sectors * double(eraseMs);
}

void BM_UpdateWholeImage(benchmark::State &state)
{
    // The directory must outlive the emulator and the window, because it holds the port that
    // listedPort publishes before either of them exists.
    QTemporaryDir dir;
    const QString port = listedPort(dir);
    if (testfirmware::objcopy().isEmpty()) {
        state.SkipWithError("GNU objcopy is not installed");
        return;
    }
    // The image is kept so that the flash can be compared with it after each update.
    const QByteArray image = testfirmware::image(testfirmware::kFlashStart, kImageSize, 2, 7);
    const QString hex = dir.filePath(QStringLiteral("fw.hex"));
    if (!testfirmware::writeHex(image, testfirmware::kFlashStart, hex)) {
        state.SkipWithError("objcopy failed");
        return;
    }

    orvenksim::SimController sim;
    if (!startEmulator(sim, port, state))
        return;
    sim.setBaudRate(kBaud);
    // Pacing makes the emulator take the wire time, so the measured span can be set beside the
    // floor.
    sim.setPaced(true);
    sim.setEraseTimeMs(kEraseMs);

    BoxWatcher boxes;
    MainWindow window;
    window.show();
    MainWindowProbe probe(&window);
    if (!probe.connectAsOperator(port, 3)
        || !probe.waitStatus(QStringLiteral("Связь установлена на скорости %1").arg(kBaud))) {
        state.SkipWithError("no link");
        return;
    }
    Bootloader *w = probe.bootloader();
    // Both lambdas capture by reference. -1 means that the signal has not come yet.
    QElapsedTimer clock;
    qint64 startNs = -1;
    qint64 endNs = -1;
    QObject::connect(w, &Bootloader::FirmwareUpdateStarted, w, [&] { startNs = clock.nsecsElapsed(); });
    QObject::connect(w, &Bootloader::updateSuccesfullFinished, w, [&] { endNs = clock.nsecsElapsed(); });

    double floorMs = 0;
    double totalMs = 0;
    int resends = 0;
    for (auto _ : state) {
        // Each round first waits until the window shows a firmware version.
        if (!QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() != QStringLiteral("-"); }, 10000)) {
            state.SkipWithError("no version");
            return;
        }
        // Clearing the request log limits the frame scan below to this round's traffic.
        sim.clearRequests();
        startNs = endNs = -1;
        clock.start();
        probe.ui()->action_BOOTLOADER->trigger();
        FileDialogAnswer files;
        files.answer(hex);
        w->findChild<QPushButton *>(QStringLiteral("pushButton_OPENFILE"))->click();
        if (w->findChild<QLabel *>(QStringLiteral("label_file"))->text() != hex) {
            state.SkipWithError("file not chosen");
            return;
        }
        w->findChild<QPushButton *>(QStringLiteral("pushButton_START"))->click();
        // The start signal must already have come by the time the click returns; the end signal
        // gets up to ten minutes.
        if (startNs < 0 || !QTest::qWaitFor([&] { return endNs >= 0; }, 600000)) {
            state.SkipWithError("update did not end");
            return;
        }
        const double ms = double(endNs - startNs) / 1e6;
        // With UseManualTime this reported time replaces the wall time; it is given in seconds, so
        // the value in ms is divided by 1000.
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        if (sim.flash(testfirmware::kFlashStart, kImageSize) != image) {
            state.SkipWithError("flash differs from the image");
            return;
        }

        // The floor of what went on the wire, from the reset request to the jump.
        double floor = 0;
        bool started = false;
        int writes = 0;
        for (const orvenksim::SimFrame &f : sim.requests()) {
            // Frames beginning with 0xA5 are bootloader frames. The first other frame beginning
            // with "$0102" opens the span; it is counted with 8 answer bytes.
            const bool boot = !f.bytes.isEmpty() && quint8(f.bytes.at(0)) == 0xA5;
            if (!boot) {
                if (f.bytes.startsWith("$0102")) {
                    started = true;
                    floor += wireMs(int(f.bytes.size()) + 8, kBaud) + kAfterAnswerMs;
                }
                continue;
            }
            if (!started)
                continue;
            // The command byte sits at index 2. 0x43 also costs one erase, 0x2B counts as a block
            // write, and 0x3D closes the span.
            const quint8 command = quint8(f.bytes.at(2));
            floor += wireMs(int(f.bytes.size()) + bootAnswerBytes(command), kBaud) + kAfterAnswerMs;
            if (command == 0x43)
                floor += kEraseMs;
            writes += command == 0x2B ? 1 : 0;
            if (command == 0x3D)
                break;
        }
        floorMs = floor;
        // The image has 4096 blocks of 64 bytes, so any write beyond 4096 counts as a resent
        // block.
        resends = writes - kImageSize / 64;
        QTest::qWait(500);
    }
    const double meanMs = totalMs / double(state.iterations());
    state.counters["floor_s"] = floorMs / 1000.0;
    state.counters["update_s"] = meanMs / 1000.0;
    // If the run takes 85 s against an 81 s floor, this reads about 4.9 %.
    state.counters["over_floor_pct"] = (meanMs / floorMs - 1.0) * 100.0;
    state.counters["resent_blocks"] = resends;
    state.counters["formula_256KiB_57600_s"] = floorFor(kImageSize / 64, 6, kBaud, kEraseMs) / 1000.0;
    // 1 MiB is 16384 blocks over 12 sectors, about 321 s at 57600 baud and about 1502 s at 9600.
    state.counters["floor_1MiB_57600_s"] = floorFor(16384, 12, 57600, kEraseMs) / 1000.0;
    state.counters["floor_1MiB_9600_s"] = floorFor(16384, 12, 9600, kEraseMs) / 1000.0;
}

} // namespace

// One iteration only, so the mean and the floor come from a single update.
BENCHMARK(BM_UpdateWholeImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    return runBenchmarks<QApplication>(argc, argv);
}
