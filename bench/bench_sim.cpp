// The emulator's pace: how late the last character of a paced answer goes
// out against its time on the wire, for a short and a 264-character answer.
// Target: well under 0.1 ms.
#include "benchmain.h"
#include "simcontroller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t speedOf(int baud)
{
    return baud == 57600 ? B57600 : B9600;
}

// The program's end of the line: a raw terminal at the controller's rate.
struct PacedLine {
    QTemporaryDir dir;
    orvenksim::SimController sim;
    int fd = -1;

    explicit PacedLine(int baud)
    {
        const QString path = dir.path() + QStringLiteral("/ttyBENCH0");
        sim.setPaced(true);
        sim.setBaudRate(baud);
        sim.makeInstallation(128, 4, 2);
        if (!sim.start(path))
            qFatal("emulator did not start");
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
        termios t{};
        if (fd < 0 || ::tcgetattr(fd, &t) != 0)
            qFatal("line did not open");
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, speedOf(baud));
        ::cfsetospeed(&t, speedOf(baud));
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ~PacedLine()
    {
        ::close(fd);
        sim.stop();
    }

    // One request and its whole answer; the number of reads it took, 0 on failure.
    int exchange(const QByteArray &request, int answerSize)
    {
        if (::write(fd, request.constData(), size_t(request.size())) != request.size())
            return 0;
        int got = 0;
        int reads = 0;
        char buf[512];
        while (got < answerSize) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return 0;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return 0;
            got += int(n);
            ++reads;
        }
        return reads;
    }
};

double percentile(const std::vector<double> &sorted, double p)
{
    return sorted.empty() ? 0 : sorted[size_t(p * double(sorted.size() - 1))];
}

// args: baud, answer (0: the version, 12 characters; 1: all 128 addresses, 264)
void BM_PacedAnswerLastCharLate(benchmark::State &state)
{
    const int baud = int(state.range(0));
    const bool full = state.range(1) != 0;
    const QByteArray request = full ? QByteArray("$01D1D2\r") : QByteArray("$012627\r");
    const int answerSize = full ? 264 : 12;
    PacedLine line(baud);
    std::vector<double> lateUs;
    double reads = 0;
    for (auto _ : state) {
        const int answered = line.sim.answeredCount();
        const int n = line.exchange(request, answerSize);
        if (n == 0 || line.sim.answeredCount() != answered + 1) {
            state.SkipWithError("no whole answer");
            return;
        }
        reads += n;
        lateUs.push_back(double(line.sim.lastAnswerLateNs()) / 1000.0);
    }
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["median_late_us"] = percentile(lateUs, 0.5);
    state.counters["p99_late_us"] = percentile(lateUs, 0.99);
    state.counters["max_late_us"] = lateUs.empty() ? 0 : lateUs.back();
    state.counters["wire_ms"] = (request.size() + answerSize) * 10.0 * 1000.0 / baud;
    state.counters["reads"] = lateUs.empty() ? 0 : reads / double(lateUs.size());
}
BENCHMARK(BM_PacedAnswerLastCharLate)
    ->ArgNames({"baud", "full"})
    ->Args({9600, 0})
    ->Args({57600, 0})
    ->Args({57600, 1})
    ->Iterations(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedAnswerLastCharLate)
    ->ArgNames({"baud", "full"})
    ->Args({9600, 1})
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The machine's own floor, no emulator: a thread that sleeps to 0.3 ms
// before a deadline 20 ms ahead, spins to it and writes one byte to a
// pseudo-terminal, as the emulator does for an answer's last character.
void BM_DeadlineWriteFloor(benchmark::State &state)
{
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::vector<double> lateUs;
    char sink[64];
    for (auto _ : state) {
        const long long deadline = now() + 20000000;
        const long long sleepNs = deadline - 300000 - now();
        const timespec ts{time_t(sleepNs / 1000000000), long(sleepNs % 1000000000)};
        ::ppoll(nullptr, 0, &ts, nullptr);
        while (now() < deadline) { }
        if (::write(master, "\r", 1) != 1) {
            state.SkipWithError("write failed");
            break;
        }
        lateUs.push_back(double(now() - deadline) / 1000.0);
        (void)!::read(slave, sink, sizeof sink);
    }
    ::close(master);
    ::close(slave);
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["median_late_us"] = percentile(lateUs, 0.5);
    state.counters["p99_late_us"] = percentile(lateUs, 0.99);
    state.counters["max_late_us"] = lateUs.empty() ? 0 : lateUs.back();
}
BENCHMARK(BM_DeadlineWriteFloor)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runBenchmarks<QCoreApplication>(argc, argv);
}
