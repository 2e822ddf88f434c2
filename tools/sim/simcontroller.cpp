/*
 * Runs a simulated controller behind a pseudo-terminal. start() opens a pty, links a path to its
 * slave side and starts an I/O thread. The thread reads the master side, splits the bytes into
 * ASCII or binary frames, and hands ASCII requests to SimDevice and binary ones to SimBootloader.
 * Answers go into a queue of timed pieces that the same thread writes out; when paced, requests
 * arrive and answers leave at the line's rate, 10 bits a character. The public methods set up
 * faults and device state under the same mutex the thread works under, and stop() removes the
 * link, wakes the thread and joins it.
 */
#include "simcontroller.h"

#include "simbootloader.h"
#include "simcodec.h"
#include "simdevice.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orvenksim {

namespace {

constexpr quint8 kBinaryStart = 0xA5;
constexpr int kMaxAsciiFrame = 1100; // longest list request is 526 characters
constexpr qint64 kFrameGapMs = 500; // a partial frame older than this is dropped
constexpr int kIdlePollMs = 50;
constexpr qint64 kMs = 1000000; // ns
constexpr qint64 kMinChunkNs = kMs; // paced writes are at least this far apart
constexpr qint64 kSpinNs = 300000; // an answer's last character is waited for awake
// Divided by the baud rate this gives the time of one character: 10,000,000,000 / 9600 is about
// 1,041,667 ns.
constexpr qint64 kBitsNs = 10000000000; // 10 bits a character, in ns times baud

// When character n (0 = the first) of a run starting at origin has fully
// arrived, at 10 bits a character.
qint64 charDoneNs(qint64 origin, qint64 n, int baud)
{
    // At 9600 baud from origin 0, character 0 is done at 1,041,666 ns and character 1 at 2,083,333
    // ns.
    return origin + (n + 1) * kBitsNs / baud;
}

// What a receiver set to another rate makes of a character.
char garbled(char c)
{
    // Every bit is inverted, so each character arrives as a different byte.
    return char(~quint8(c));
}

qint64 steadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only the listed rates are known; any other gives 0, which charArrival takes as an unpaced line.
int baudOf(speed_t s)
{
    switch (s) {
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    default:
        return 0;
    }
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Marks the descriptor so that programs started with exec do not inherit it.
void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

// Shared by the public methods and the I/O thread. The public side only changes settings and reads
// results under mutex, while the thread does all parsing, timing and writing.
struct SimController::Impl {
    // A piece of an answer. Unpaced, it goes out whole at origin; paced,
    // character j is due when character offset + j of its answer has gone out
    // at paceBaud, counted from origin.
    struct Pending {
        qint64 origin;
        int offset;
        QByteArray bytes;
        // How many characters of bytes have already been written.
        int sent;
        int paceBaud; // 0: unpaced
        int sendBaud; // the emulator's rate; 0: goes out whatever the line's rate
        // Only the last piece marks the end of the answer and carries after.
        bool last;
        SimDevice::After after;
        // The new device rate that SwitchRate applies.
        int rate;
        qint64 requestNs; // when the request that sent the answer out arrived
        qint64 gapNs; // at least this long after this piece the next one starts
        std::shared_ptr<QList<SimWrite>> writes; // shared by the answer's pieces

        qint64 due(int j) const { return paceBaud > 0 ? charDoneNs(origin, offset + j, paceBaud) : origin; }
    };
    // A complete request waiting for its last character's paced arrival.
    struct Arriving {
        QByteArray frame;
        qint64 dueNs;
        int lineBaud;
    };
    // What the receiver is collecting: nothing, an ASCII frame begun by '$', or a binary frame
    // begun by 0xA5.
    enum class Parse { Idle, Ascii, Binary };

    // everything below is guarded by mutex, except where noted
    mutable QMutex mutex;
    mutable QWaitCondition requestArrived;
    SimDevice dev;
    SimBootloader boot;

    bool silent = false;
    int delayMs = 0;
    // Answers are held back and sent only when the next request arrives.
    bool withNextRequest = false;
    // The answer held for the next request, and what follows it.
    struct Held {
        QByteArray bytes;
        SimDevice::After after;
        int rate;
    };
    std::optional<Held> held;
    bool badChecksum = false;
    QByteArray noiseBefore;
    QByteArray noiseAfter;
    int chunkPieces = 1;
    int chunkGapMs = 0;
    bool questionMark = false;
    // -1 means answers carry the device's own address.
    int answerAddress = -1;
    bool omitCr = false;
    bool keepRateOnChange = false;
    bool silentAfterErase = false;
    // Replies sent as they are to the next requests, one each, whatever those requests are.
    QList<QByteArray> scripted;
    // A fault for one command; it fires when left counts down to 0.
    struct Loss {
        int command;
        int left;
    };
    QList<Loss> losses;
    QList<Loss> refusals;
    QList<Loss> spoiledAnswers;
    // Commands whose requests go unanswered.
    QSet<quint8> unanswered;
    quint8 refusedBindingReads = 0; // bit per input
    quint16 refusedAlarmBanks = 0; // bit per bank of alarm times

    QList<SimFrame> requests;
    // Every byte received, frames and noise alike.
    QByteArray raw;
    // Answers whose last character went out; answers with no bytes are not counted.
    int answered = 0;
    std::vector<Pending> pending;
    std::vector<Arriving> arriving;
    bool paced = false;
    qint64 lineFreeNs = 0; // when the last queued paced answer ends
    qint64 lastWriteNs = 0;
    qint64 lastLateNs = 0; // how late the last answer's last character went out
    QList<SimWrite> lastWrites; // of the answer whose last character went out last

    // life cycle: guarded by lifecycle; the fds stay valid while the thread runs
    QMutex lifecycle;
    QString linkPath;
    QString slaveName;
    int master = -1;
    int slave = -1;
    // A pipe whose read end the I/O thread polls; stopIo writes to it to end a wait.
    int wake[2] = {-1, -1};
    std::thread io;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    // The origin of nowNs. It is set on the first start only, so times keep counting across
    // restarts.
    std::atomic<qint64> startNs{steadyNs()};
    bool clockStarted = false;

    // parser: I/O thread only
    Parse parse = Parse::Idle;
    QByteArray partial;
    // Arrival time in ms of the last character, used for the 500 ms frame gap.
    qint64 lastByteMs = 0;
    // paced reception: characters back to back since runOrigin at runBaud
    qint64 runOrigin = 0;
    qint64 runCount = 0;
    int runBaud = 0;

    qint64 nowNs() const { return steadyNs() - startNs.load(); }
    qint64 now() const { return nowNs() / kMs; }

    // The input speed currently set on the slave side, or 0 when it is closed or not a listed
    // rate.
    int lineRate() const
    {
        termios t{};
        if (slave < 0 || ::tcgetattr(slave, &t) != 0)
            return 0;
        return baudOf(::cfgetispeed(&t));
    }

    void run();
    qint64 nextWakeNs(bool *exact) const;
    qint64 charArrival(qint64 readNs, int baud);
    void feed(const char *bytes, int n, qint64 atNs);
    void arriveDue(qint64 atNs);
    void frameComplete(const QByteArray &frame, qint64 atNs, int lineBaud);
    void serviceFaults(quint8 command, SimDevice::Reply *reply);
    void bootloaderFrame(const QByteArray &frame, qint64 atNs, int lineBaud);
    bool bootloaderRunning() const;
    void startApplication();
    void enqueue(qint64 atNs, const QByteArray &bytes, int delay, int pieces, int gap, SimDevice::After after, int rate,
                 bool rateChecked = true);
    void writeDue(qint64 atNs);
    void keepGap(const std::shared_ptr<QList<SimWrite>> &answer, qint64 notBeforeNs);
    void writeLine(const char *data, qsizetype size);
    bool answerLost(quint8 command);
    bool requestRefused(quint8 command);
    static bool countDown(QList<Loss> &faults, quint8 command);
    void closeAll();
    void stopIo();
};

// The I/O thread's loop. Under the mutex it finds the next due event, then sleeps at most 50 ms,
// waking early for input or the wake pipe. After reading and parsing what came in, it takes the
// mutex again to advance the device clock, carry out arrived requests and write due characters.
void SimController::Impl::run()
{
    // paced characters go out at their time, not up to 50 us later
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    char buf[4096];
    while (!stopping.load()) {
        qint64 timeoutNs = kIdlePollMs * kMs;
        qint64 wakeAt = 0;
        bool exact = false;
        {
            QMutexLocker lock(&mutex);
            wakeAt = nextWakeNs(&exact);
            // For an answer's last character, waking kSpinNs early leaves room to spin up to the
            // exact time. A time already past gives a zero timeout.
            timeoutNs = std::clamp<qint64>(wakeAt - (exact ? kSpinNs : 0) - nowNs(), 0, timeoutNs);
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const timespec ts{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
        const int rc = ::ppoll(fds, 2, &ts, nullptr);
        // On a poll error other than a signal, the loop backs off 5 ms instead of spinning.
        if (rc < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            char drain[16];
            // The pipe is drained so that the next poll does not return at once.
            while (::read(wake[0], drain, sizeof drain) > 0) { }
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                feed(buf, int(n), nowNs());
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            // A hang-up or error on the master, with nothing to read, is waited out for 5 ms
            // before polling again.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // a wake-up can come late; the last moment before an answer's end is waited out awake
        while (exact) {
            const qint64 left = wakeAt - nowNs();
            if (left <= 0 || left > kSpinNs)
                break;
        }
        // The clock is read after the wait, not taken from wakeAt, so late work catches up in one
        // pass.
        QMutexLocker lock(&mutex);
        const qint64 t = nowNs();
        dev.tick(t / kMs);
        arriveDue(t);
        writeDue(t);
    }
}

// The next request to take or character to write; far ahead when none.
qint64 SimController::Impl::nextWakeNs(bool *exact) const
{
    *exact = false;
    // Only the front of each queue is examined: arriving is in arrival order, and pending is
    // sorted by each piece's first due time.
    qint64 wakeAt = std::numeric_limits<qint64>::max();
    if (!arriving.empty())
        wakeAt = arriving.front().dueNs;
    if (!pending.empty()) {
        const Pending &p = pending.front();
        const qint64 lastDue = p.due(int(p.bytes.size()) - 1);
        // the characters due in between go together, the last one at its time
        const qint64 chunk = std::min(std::max(p.due(p.sent), lastWriteNs + kMinChunkNs), lastDue);
        if (chunk < wakeAt) {
            wakeAt = chunk;
            *exact = p.last && p.paceBaud > 0 && chunk == lastDue;
        }
    }
    return wakeAt;
}

// When a character read at readNs has fully arrived on a paced line:
// characters read together follow each other at the line's rate.
qint64 SimController::Impl::charArrival(qint64 readNs, int baud)
{
    // Unpaced, or at an unknown rate, a character arrives when it is read.
    if (!paced || baud <= 0)
        return readNs;
    // Characters read together continue the current run: at 9600, three read at t arrive at t, t +
    // 1.04 ms and t + 2.08 ms. A run whose next slot has already passed is over.
    if (baud == runBaud && runCount > 0) {
        const qint64 next = charDoneNs(runOrigin, runCount, baud);
        if (next >= readNs) {
            ++runCount;
            return next;
        }
    }
    // an idle line: this one starts a new run
    runBaud = baud;
    // The run's origin is one character before the read, so its first character completes at
    // readNs.
    runOrigin = readNs - kBitsNs / baud;
    runCount = 1;
    return readNs;
}

void SimController::Impl::feed(const char *bytes, int n, qint64 atNs)
{
    // Read before locking, since it uses the slave descriptor and no mutex-guarded state.
    const int baud = lineRate();
    QMutexLocker lock(&mutex);
    raw.append(bytes, n);
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        // Each character's own arrival time drives the gap check and sets the frame's due time.
        const qint64 charNs = charArrival(atNs, baud);
        const qint64 at = charNs / kMs;
        // If the previous character came more than 500 ms earlier, the frame is dropped and this
        // character is parsed afresh.
        if (parse != Parse::Idle && at - lastByteMs > kFrameGapMs) {
            parse = Parse::Idle;
            partial.clear();
        }
        lastByteMs = at;
        switch (parse) {
        // Anything other than a start byte between frames is ignored, though it stays in raw.
        case Parse::Idle:
            if (c == '$')
                parse = Parse::Ascii;
            else if (quint8(c) == kBinaryStart)
                parse = Parse::Binary;
            else
                break;
            partial = QByteArray(1, c);
            break;
        case Parse::Ascii:
            // A '$' inside an ASCII frame abandons it and starts over, so a cut-off frame does not
            // swallow the next one.
            if (c == '$') {
                partial = QByteArray(1, c); // a new request starts over
                break;
            }
            partial.append(c);
            if (c == codec::kCarriageReturn) {
                const QByteArray frame = partial;
                parse = Parse::Idle;
                partial.clear();
                // The request is due once its CR has arrived. Unpaced, that is now, and run()
                // carries it out on this same pass.
                arriving.push_back({frame, charNs, baud});
            } else if (partial.size() > kMaxAsciiFrame) {
                parse = Parse::Idle;
                partial.clear();
            }
            break;
        case Parse::Binary: {
            partial.append(c);
            // Returns 0 until five bytes give the length; a binary frame ends by count, not by any
            // byte value.
            const int need = codec::binaryFrameLength(partial);
            if (need > 0 && partial.size() >= need) {
                const QByteArray frame = partial;
                parse = Parse::Idle;
                partial.clear();
                arriving.push_back({frame, charNs, baud});
            }
            break;
        }
        }
    }
}

// Requests whose last character has arrived are carried out.
void SimController::Impl::arriveDue(qint64 atNs)
{
    // Requests are carried out in arrival order, each with its own due time as the reference for
    // its answer's delay.
    while (!arriving.empty() && arriving.front().dueNs <= atNs) {
        const Arriving a = std::move(arriving.front());
        arriving.erase(arriving.begin());
        frameComplete(a.frame, a.dueNs, a.lineBaud);
    }
}

// Order matters. The request is logged and waiters are woken first; then any held answer goes out.
// A scripted reply replaces all further handling, and binary frames go to the bootloader. ASCII
// requests must pass the silence, rate, checksum, address and bootloader checks before the device
// executes them.
void SimController::Impl::frameComplete(const QByteArray &frame, qint64 at, int lineBaud)
{
    requests.append(SimFrame{frame, at / kMs, lineBaud});
    requestArrived.wakeAll();

    // The held answer is timed from this request's arrival and queued before this request's own
    // answer, so the client sees answers one request behind.
    if (held) {
        enqueue(at, held->bytes, delayMs, chunkPieces, chunkGapMs, held->after, held->rate);
        held.reset();
    }

    if (!scripted.isEmpty()) {
        // With rateChecked false, a scripted reply is never garbled by a rate mismatch; it uses up
        // this request, binary or not.
        enqueue(at, scripted.takeFirst(), 0, 1, 0, SimDevice::After::None, 0, false);
        return;
    }
    if (quint8(frame.at(0)) == kBinaryStart) {
        bootloaderFrame(frame, at, lineBaud);
        return;
    }
    // In bootloader mode the ASCII side stays silent; binary frames were already handled above.
    if (silent || dev.bootloader)
        return;
    // a device on a line at another rate does not understand what it hears
    if (lineBaud != dev.baud)
        return;
    const codec::Request rq = codec::parseRequest(frame);
    if (!rq.ok || unanswered.contains(rq.command))
        return;
    // Address 0 is accepted only with CMD_GET_OWN_ID; every other request must name the device's
    // address.
    if (rq.address == 0) {
        if (rq.command != CMD_GET_OWN_ID)
            return;
    } else if (rq.address != dev.address) {
        return;
    }
    // While the bootloader runs, only CMD_GET_FIRM_VERSION requests get this far.
    if (bootloaderRunning() && rq.command != CMD_GET_FIRM_VERSION)
        return;
    SimDevice::Reply reply;
    // A counted refusal is checked first, and it counts down on every request that gets this far;
    // a refused request is not executed. Binding and alarm-bank reads are refused when the bit for
    // the input or bank named in their first data byte is set.
    if (requestRefused(rq.command))
        reply.refused = true;
    else if (rq.command == CMD_GET_BINDING && !rq.data.isEmpty() && quint8(rq.data.at(0)) < 8
             && (refusedBindingReads >> quint8(rq.data.at(0)) & 1))
        reply.refused = true;
    else if (rq.command == CMD_GET_ALARM_TIME_BANK && !rq.data.isEmpty() && quint8(rq.data.at(0)) < 16
             && (refusedAlarmBanks >> quint8(rq.data.at(0)) & 1))
        reply.refused = true;
    else
        reply = dev.execute(rq.command, rq.data);
    // Faults that change the built reply come before the loss check, so a lost answer still
    // carries their effect.
    serviceFaults(rq.command, &reply);
    // losses counts down before spoiledAnswers, so a lost answer does not advance the garbling
    // count.
    if (answerLost(rq.command)) {
        // Carried out all the same: a rate switch or a restart still comes
        // when the answer would have gone.
        if (reply.after != SimDevice::After::None)
            enqueue(at, QByteArray(), delayMs, 1, 0, reply.after, reply.rate);
        return;
    }
    // '?' marks a refusal; questionMark puts it on every answer.
    const char start = (questionMark || reply.refused) ? '?' : '!';
    const quint8 address = quint8(answerAddress >= 0 ? answerAddress : dev.address);
    // countDown runs first, so a garble fault keeps counting even while badChecksum spoils every
    // answer.
    const bool spoiled = countDown(spoiledAnswers, rq.command) || badChecksum;
    const QByteArray answer
        = noiseBefore + codec::buildAnswer(start, address, rq.command, reply.payload, spoiled, !omitCr) + noiseAfter;
    // Only one answer is held at a time, because any previous one was sent above before this one
    // is held.
    if (withNextRequest)
        held = Held{answer, reply.after, reply.rate};
    else
        enqueue(at, answer, delayMs, chunkPieces, chunkGapMs, reply.after, reply.rate);
}

// The rate-change and erase faults; the reply is already built.
void SimController::Impl::serviceFaults(quint8 command, SimDevice::Reply *reply)
{
    // keepRateOnChange cancels the rate switch that a CMD_SET_BAUDRATE reply would make. A
    // CMD_ERASE_MEM that is not refused, with silentAfterErase on, leaves silent set until
    // setSilent clears it.
    if (command == CMD_SET_BAUDRATE && keepRateOnChange && reply->after == SimDevice::After::SwitchRate)
        reply->after = SimDevice::After::None;
    // only requests after this one go unanswered
    if (command == CMD_ERASE_MEM && silentAfterErase && !reply->refused)
        silent = true;
}

// After a reset request, and while it reports version 0.0 (left in its
// bootloader), the controller answers bootloader frames; its application
// ignores them.
bool SimController::Impl::bootloaderRunning() const
{
    return dev.bootloader || (dev.firmwareMajor == 0 && dev.firmwareMinor == 0);
}

void SimController::Impl::bootloaderFrame(const QByteArray &frame, qint64 at, int lineBaud)
{
    // A bootloader on a line at another rate ignores the frame, as the ASCII side does.
    if (!bootloaderRunning() || lineBaud != dev.baud)
        return;
    const SimBootloader::Answer a = boot.handle(frame, quint8(dev.address));
    // The jump changes the device's state as soon as the request is handled, before its answer is
    // queued.
    if (a.startApplication)
        startApplication();
    if (a.send)
        enqueue(at, a.bytes, a.delayMs, 1, 0, SimDevice::After::None, 0);
}

// The jump: the application in the flash runs; without its code word the
// controller stays in its bootloader and reports version 0.0.
void SimController::Impl::startApplication()
{
    // dev.bootloader is cleared even when no application is found; bootloaderRunning then stays
    // true through the 0.0 version.
    dev.bootloader = false;
    int major = 0;
    int minor = 0;
    if (!boot.application(&major, &minor))
        major = minor = 0;
    dev.firmwareMajor = major;
    dev.firmwareMinor = minor;
}

// Splits an answer into timed pieces and files them in pending by first due time. Piece i covers
// bytes size*i/pieces up to size*(i+1)/pieces, so 10 bytes in 3 pieces give 0-3, 3-6 and 6-10.
// Each piece starts gap ms after the one before; on a paced line its characters also keep the
// whole answer's schedule.
void SimController::Impl::enqueue(qint64 atNs, const QByteArray &bytes, int delay, int pieces, int gap,
                                  SimDevice::After after, int rate, bool rateChecked)
{
    const int size = int(bytes.size());
    // There are never more pieces than bytes. An empty answer, which carries only an after action,
    // is one piece.
    pieces = std::clamp(pieces, 1, std::max(1, size));
    // The pace is the device's rate at queueing time, not the line's.
    const int paceBaud = paced ? dev.baud : 0;
    // The delay counts from the request's arrival.
    qint64 origin = atNs + delay * kMs;
    // one answer at a time on a paced line
    if (paceBaud > 0)
        origin = std::max(origin, lineFreeNs);
    const auto writes = std::make_shared<QList<SimWrite>>();
    for (int i = 0; i < pieces; ++i) {
        const int from = int(qint64(size) * i / pieces);
        const int to = int(qint64(size) * (i + 1) / pieces);
        const bool last = i == pieces - 1;
        // gapNs is 0 on the last piece. With rateChecked false, sendBaud is 0, so the piece is
        // never garbled.
        Pending p{origin + qint64(i) * gap * kMs,
                  from,
                  bytes.mid(from, to - from),
                  0,
                  paceBaud,
                  rateChecked ? dev.baud : 0,
                  last,
                  last ? after : SimDevice::After::None,
                  rate,
                  atNs,
                  last ? 0 : gap * kMs,
                  writes};
        // The line stays busy until the last piece's last character; later answers start no
        // sooner.
        if (last && paceBaud > 0)
            lineFreeNs = p.due(std::max(0, int(p.bytes.size()) - 1));
        const qint64 first = p.due(0);
        // upper_bound places a piece after every piece with the same due time, so an answer's
        // pieces, and answers due at the same time, stay in queueing order.
        const auto pos = std::upper_bound(pending.begin(), pending.end(), first,
                                          [](qint64 due, const Pending &q) { return due < q.due(0); });
        pending.insert(pos, std::move(p));
    }
}

// nothing reads the line: what does not fit is lost, as on a wire
void SimController::Impl::writeLine(const char *data, qsizetype left)
{
    // The master was made non-blocking in start(), so a full buffer fails the write instead of
    // stalling the I/O thread; only an interrupted write is retried.
    while (left > 0) {
        const ssize_t n = ::write(master, data, size_t(left));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        data += n;
        left -= n;
    }
}

// Writes every character due by atNs, front piece first, and stops at the first piece with nothing
// due. A finished piece applies its after action and is removed. A piece written late pushes the
// rest of its answer on through keepGap.
void SimController::Impl::writeDue(qint64 atNs)
{
    while (!pending.empty()) {
        Pending &p = pending.front();
        const int size = int(p.bytes.size());
        qint64 writtenNs = atNs;
        int n = 0;
        // Counts how many characters of this piece are already due.
        while (p.sent + n < size && p.due(p.sent + n) <= atNs)
            ++n;
        // An empty piece has nothing to count and passes once its origin is reached, so its after
        // action still happens.
        if (n == 0 && (size > 0 || p.origin > atNs))
            break;
        if (n > 0) {
            // sendBaud is the device's rate at queueing time. If the line now runs at another
            // rate, the chunk goes out inverted.
            QByteArray chunk = p.bytes.mid(p.sent, n);
            // a line set to another rate turns what it receives into garbage
            if (p.sendBaud != 0 && lineRate() != p.sendBaud)
                std::transform(chunk.begin(), chunk.end(), chunk.begin(), garbled);
            writtenNs = nowNs();
            writeLine(chunk.constData(), chunk.size());
            // Each write is logged with its size, in microseconds since its request arrived.
            p.writes->append({(writtenNs - p.requestNs) / 1000, int(chunk.size())});
            // atNs, not the actual write time, sets the spacing of the next chunk in nextWakeNs.
            lastWriteNs = atNs;
            p.sent += n;
            if (p.sent < size)
                break;
        }
        // Empty answers are not counted. lastLateNs records how far past its due time the answer's
        // last character went out.
        if (p.last && size > 0) {
            ++answered;
            if (size > 0)
                lastLateNs = nowNs() - p.due(size - 1);
            lastWrites = std::move(*p.writes);
        }
        // The action follows the last character: a rate switch changes dev.baud only once the
        // answer is on the line, and bootloader mode drops any earlier entry.
        switch (p.after) {
        case SimDevice::After::SwitchRate:
            dev.baud = p.rate;
            break;
        case SimDevice::After::Bootloader:
            dev.bootloader = true;
            boot.entered = false;
            break;
        case SimDevice::After::None:
            break;
        }
        const std::shared_ptr<QList<SimWrite>> answer = p.writes;
        // The next piece of the same answer may not start sooner than the gap after this piece's
        // actual write.
        const qint64 nextNs = p.last ? -1 : writtenNs + p.gapNs;
        pending.erase(pending.begin());
        if (nextNs >= 0)
            keepGap(answer, nextNs);
    }
}

// A piece written late moves the rest of its answer on by as much, so the
// pieces keep their gaps.
void SimController::Impl::keepGap(const std::shared_ptr<QList<SimWrite>> &answer, qint64 notBeforeNs)
{
    // Pieces of one answer share the same writes list, which is what identifies them.
    const auto ofAnswer = [&answer](const Pending &q) { return q.writes == answer; };
    const auto next = std::find_if(pending.begin(), pending.end(), ofAnswer);
    // Nothing to do when the next piece is already due late enough.
    if (next == pending.end() || next->due(0) >= notBeforeNs)
        return;
    const qint64 late = notBeforeNs - next->due(0);
    // Every remaining piece of the answer shifts by the same amount. lineFreeNs follows the last
    // piece, so later paced answers still wait for it.
    for (Pending &q : pending) {
        if (!ofAnswer(q))
            continue;
        q.origin += late;
        if (q.last && q.paceBaud > 0)
            lineFreeNs = std::max(lineFreeNs, q.due(std::max(0, int(q.bytes.size()) - 1)));
    }
    // Shifting can break the due-time order that nextWakeNs and writeDue rely on; a stable sort
    // restores it without reordering equal pieces.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending &a, const Pending &b) { return a.due(0) < b.due(0); });
}

// Counts one request down in each fault of its command; true when one is due.
bool SimController::Impl::countDown(QList<Loss> &faults, quint8 command)
{
    bool due = false;
    // Walks backwards so that removing an entry does not skip the next. Two faults for the same
    // command and nth both fire and are removed on one request.
    for (int i = faults.size() - 1; i >= 0; --i) {
        if (faults[i].command == command && --faults[i].left == 0) {
            faults.removeAt(i);
            due = true;
        }
    }
    return due;
}

bool SimController::Impl::answerLost(quint8 command)
{
    return countDown(losses, command);
}

bool SimController::Impl::requestRefused(quint8 command)
{
    return countDown(refusals, command);
}

void SimController::Impl::closeAll()
{
    closeFd(master);
    closeFd(slave);
    closeFd(wake[0]);
    closeFd(wake[1]);
}

// Stops the I/O thread and closes the pty. Requests, raw bytes, and device and bootloader state
// are kept; queued and held answers are dropped.
void SimController::Impl::stopIo()
{
    QMutexLocker life(&lifecycle);
    if (!running.load())
        return;
    // the port vanishes first, then both ends close
    const QByteArray link = QFile::encodeName(linkPath);
    char target[512] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    // The link is removed only if it still points at this pty's slave, so a link that another
    // instance made at the same path stays.
    if (n > 0 && QString::fromLocal8Bit(target, int(n)) == slaveName)
        ::unlink(link.constData());
    stopping = true;
    // A byte on the wake pipe ends the thread's poll at once instead of after its timeout, so join
    // returns promptly.
    const char x = 'x';
    [[maybe_unused]] const ssize_t w = ::write(wake[1], &x, 1);
    io.join();
    // Descriptors close only after the join, when the thread can no longer use them.
    closeAll();
    QMutexLocker lock(&mutex);
    pending.clear();
    arriving.clear();
    held.reset();
    // lineFreeNs is reset so that a restart does not wait for answers that were dropped.
    lineFreeNs = 0;
    running = false;
}

SimController::SimController(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{ }

// stop() joins the thread before Impl, which the thread uses, is destroyed.
SimController::~SimController()
{
    stop();
}

// Opens a pty, points linkPath at its slave side and starts the I/O thread. On any failure it
// closes what it opened and returns false, with a message in *error when error is given.
bool SimController::start(const QString &linkPath, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QMutexLocker life(&d->lifecycle);
    // A second start while running is refused, and the message names the path in use.
    if (d->running.load())
        return fail(QStringLiteral("already running on %1").arg(d->linkPath));
    if (linkPath.isEmpty())
        return fail(QStringLiteral("no link path given"));

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return fail(QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    setCloseOnExec(master);
    setCloseOnExec(slave);
    // The slave starts in raw mode at 9600 baud. The master is made non-blocking so that reads and
    // writes never stall the I/O thread.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {
    };
    // An existing path is replaced only if it is itself a symbolic link; a regular file or
    // directory makes start fail.
    if (::lstat(link.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || ::unlink(link.constData()) != 0) {
            ::close(master);
            ::close(slave);
            return fail(QStringLiteral("%1 exists and is not a removable link").arg(linkPath));
        }
    }
    if (::symlink(name, link.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        ::close(master);
        ::close(slave);
        return fail(QStringLiteral("symlink %1: %2").arg(linkPath, why));
    }
    int wake[2];
    // The pipe is non-blocking on both ends, so draining it never blocks.
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        ::unlink(link.constData());
        ::close(master);
        ::close(slave);
        return fail(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }

    d->linkPath = linkPath;
    d->slaveName = QString::fromLocal8Bit(name);
    d->master = master;
    d->slave = slave;
    d->wake[0] = wake[0];
    d->wake[1] = wake[1];
    // The clock starts on the first start only, so times from nowMs and in requests keep counting
    // across stop and start.
    if (!d->clockStarted) {
        d->startNs = steadyNs();
        d->clockStarted = true;
    }
    // The parser starts fresh; a partial frame from before a stop is forgotten.
    d->parse = Impl::Parse::Idle;
    d->partial.clear();
    d->runCount = 0;
    d->stopping = false;
    d->running = true;
    // The thread captures this, so stop() must join it before the controller goes away.
    d->io = std::thread([this] { d->run(); });
    if (error)
        error->clear();
    return true;
}

void SimController::stop()
{
    d->stopIo();
}

// Unplugging works like stopping: the port and its link disappear.
void SimController::unplug()
{
    stop();
}

bool SimController::isRunning() const
{
    return d->running.load();
}

QString SimController::linkPath() const
{
    QMutexLocker life(&d->lifecycle);
    return d->linkPath;
}

QString SimController::slavePath() const
{
    QMutexLocker life(&d->lifecycle);
    return d->slaveName;
}

qint64 SimController::nowMs() const
{
    return d->now();
}

// Holding lifecycle keeps the slave descriptor from closing during the query.
int SimController::lineBaudRate() const
{
    QMutexLocker life(&d->lifecycle);
    return d->running.load() ? d->lineRate() : 0;
}

// Every setter and getter below takes the mutex that the I/O thread builds answers under.
#define SIM_LOCK QMutexLocker lock(&d->mutex)

void SimController::setAddress(int a)
{
    SIM_LOCK;
    // Clamped to 1-255, since address 0 is only accepted for CMD_GET_OWN_ID.
    d->dev.address = std::clamp(a, 1, 255);
}

int SimController::address() const
{
    SIM_LOCK;
    return d->dev.address;
}

void SimController::setBaudRate(int baud)
{
    SIM_LOCK;
    d->dev.baud = baud;
}

int SimController::baudRate() const
{
    SIM_LOCK;
    return d->dev.baud;
}

void SimController::setFirmwareVersion(int major, int minor)
{
    SIM_LOCK;
    d->dev.firmwareMajor = major & 0xFF;
    d->dev.firmwareMinor = minor & 0xFF;
}

int SimController::firmwareMajor() const
{
    SIM_LOCK;
    return d->dev.firmwareMajor;
}

int SimController::firmwareMinor() const
{
    SIM_LOCK;
    return d->dev.firmwareMinor;
}

void SimController::setInput(int index0to7, int state)
{
    setInputs({{index0to7, state}});
}

// Under the lock that every answer is built under.
void SimController::setInputs(const QList<QPair<int, int>> &changes)
{
    // All changes take the same timestamp, and no answer is built between them.
    SIM_LOCK;
    const qint64 now = d->now();
    for (const auto &[index, state] : changes)
        d->dev.setInput(index, state, now);
}

int SimController::input(int index) const
{
    SIM_LOCK;
    return index >= 0 && index < kInputs ? d->dev.inputs[index] : -1;
}

void SimController::setTamperOpen(bool open)
{
    SIM_LOCK;
    d->dev.tamperOpen = open;
}

bool SimController::tamperOpen() const
{
    SIM_LOCK;
    return d->dev.tamperOpen;
}

void SimController::setLightSensor(int state)
{
    SIM_LOCK;
    d->dev.lightSensor = state & 0xFF;
}

int SimController::lightSensor() const
{
    SIM_LOCK;
    return d->dev.lightSensor;
}

void SimController::setLights(const QList<SimLight> &lights)
{
    SIM_LOCK;
    d->dev.setLights(lights);
}

QList<SimLight> SimController::lights() const
{
    SIM_LOCK;
    return d->dev.current.lights.values();
}

void SimController::setLightOnline(int address, bool online)
{
    SIM_LOCK;
    // Where the light exists, both the working and the stored copy change, and each is passed to
    // rememberLight.
    for (auto *copy : {&d->dev.current, &d->dev.stored}) {
        auto it = copy->lights.find(address);
        if (it != copy->lights.end()) {
            it->online = online;
            d->dev.rememberLight(*it);
        }
    }
}

void SimController::setLightMode(int address, int mode)
{
    SIM_LOCK;
    // Only the working copy's mode changes.
    auto it = d->dev.current.lights.find(address);
    if (it != d->dev.current.lights.end())
        it->mode = mode & 0xFF;
}

void SimController::setLightTemperature(int address, int t)
{
    SIM_LOCK;
    for (auto *copy : {&d->dev.current, &d->dev.stored}) {
        auto it = copy->lights.find(address);
        if (it != copy->lights.end()) {
            it->temperature = t;
            d->dev.rememberLight(*it);
        }
    }
}

void SimController::setAlarmTime(int group1to128, int seconds)
{
    SIM_LOCK;
    if (group1to128 < 1 || group1to128 > kGroups)
        return;
    // Groups count from 1; the value goes into both copies, masked to 16 bits.
    d->dev.current.alarmTimes[group1to128 - 1] = seconds & 0xFFFF;
    d->dev.stored.alarmTimes[group1to128 - 1] = seconds & 0xFFFF;
}

int SimController::alarmTime(int group) const
{
    SIM_LOCK;
    return group >= 1 && group <= kGroups ? d->dev.current.alarmTimes[group - 1] : -1;
}

void SimController::setBinding(int input0to7, const QList<int> &groups, int onShort, int onBreak)
{
    SIM_LOCK;
    if (input0to7 < 0 || input0to7 >= kInputs)
        return;
    const SimBinding b{groups, onShort, onBreak};
    d->dev.current.bindings[input0to7] = b;
    d->dev.stored.bindings[input0to7] = b;
}

SimBinding SimController::binding(int input0to7) const
{
    SIM_LOCK;
    return input0to7 >= 0 && input0to7 < kInputs ? d->dev.current.bindings[input0to7] : SimBinding();
}

QList<int> SimController::bindingGroups(int input0to7) const
{
    return binding(input0to7).groups;
}

int SimController::bindingOnShort(int input0to7) const
{
    return binding(input0to7).onShort;
}

int SimController::bindingOnBreak(int input0to7) const
{
    return binding(input0to7).onBreak;
}

void SimController::makeInstallation(int lights, int groups, int bindings)
{
    SIM_LOCK;
    d->dev.makeInstallation(lights, groups, bindings);
}

namespace {
// Copies a stored state into lists that callers can use outside the lock.
SimStoredState toState(const SimDevice::Stored &st)
{
    SimStoredState out;
    out.lights = st.lights.values();
    out.alarmTimes = QList<int>(st.alarmTimes.begin(), st.alarmTimes.end());
    out.bindings = QList<SimBinding>(st.bindings.begin(), st.bindings.end());
    return out;
}
} // namespace

SimStoredState SimController::working() const
{
    SIM_LOCK;
    return toState(d->dev.current);
}

SimStoredState SimController::committed() const
{
    SIM_LOCK;
    return toState(d->dev.stored);
}

int SimController::commitCount() const
{
    SIM_LOCK;
    return d->dev.commits;
}

void SimController::powerCycle()
{
    SIM_LOCK;
    // After the device's power cycle, the bootloader needs its entry word again.
    d->dev.powerCycle(d->boot);
    d->boot.entered = false;
}

void SimController::setBootloaderMode(bool on)
{
    SIM_LOCK;
    d->dev.bootloader = on;
}

bool SimController::bootloaderMode() const
{
    SIM_LOCK;
    return d->dev.bootloader;
}

void SimController::setUnanswered(quint8 command, bool on)
{
    SIM_LOCK;
    if (on)
        d->unanswered.insert(command);
    else
        d->unanswered.remove(command);
}

void SimController::setSilent(bool on)
{
    SIM_LOCK;
    d->silent = on;
}

void SimController::setPaced(bool on)
{
    SIM_LOCK;
    d->paced = on;
}

bool SimController::paced() const
{
    SIM_LOCK;
    return d->paced;
}

qint64 SimController::lastAnswerLateNs() const
{
    SIM_LOCK;
    return d->lastLateNs;
}

void SimController::setReplyDelayMs(int ms)
{
    SIM_LOCK;
    d->delayMs = std::max(0, ms);
}

void SimController::setAnswerWithNextRequest(bool on)
{
    SIM_LOCK;
    d->withNextRequest = on;
    // Turning holding off drops any held answer without sending it.
    if (!on)
        d->held.reset();
}

void SimController::setBadChecksum(bool on)
{
    SIM_LOCK;
    d->badChecksum = on;
}

void SimController::setNoise(const QByteArray &before, const QByteArray &after)
{
    SIM_LOCK;
    d->noiseBefore = before;
    d->noiseAfter = after;
}

void SimController::setChunks(int pieces, int gapMs)
{
    SIM_LOCK;
    d->chunkPieces = std::max(1, pieces);
    d->chunkGapMs = std::max(0, gapMs);
}

void SimController::setRefusedBindingReads(const QList<int> &inputs0to7)
{
    SIM_LOCK;
    d->refusedBindingReads = 0;
    // Indices outside 0-7 are ignored; the list replaces the previous set.
    for (int i : inputs0to7)
        if (i >= 0 && i < 8)
            d->refusedBindingReads |= quint8(1u << i);
}

void SimController::setRefusedAlarmBanks(const QList<int> &banks0to15)
{
    SIM_LOCK;
    d->refusedAlarmBanks = 0;
    for (int b : banks0to15)
        if (b >= 0 && b < 16)
            d->refusedAlarmBanks |= quint16(1u << b);
}

void SimController::setQuestionMark(bool on)
{
    SIM_LOCK;
    d->questionMark = on;
}

void SimController::setAnswerAddress(int a)
{
    SIM_LOCK;
    // A negative value restores the device's own address; other values are masked to a byte.
    d->answerAddress = a < 0 ? -1 : (a & 0xFF);
}

void SimController::setOmitCarriageReturn(bool on)
{
    SIM_LOCK;
    d->omitCr = on;
}

void SimController::setKeepRateOnChange(bool on)
{
    SIM_LOCK;
    d->keepRateOnChange = on;
}

void SimController::setRateAnswered(int baud)
{
    SIM_LOCK;
    d->dev.rateAnswered = baud;
}

void SimController::setSilentAfterErase(bool on)
{
    SIM_LOCK;
    d->silentAfterErase = on;
}

void SimController::pushScriptedReply(const QByteArray &bytes)
{
    SIM_LOCK;
    d->scripted.append(bytes);
}

QList<SimFrame> SimController::requests() const
{
    SIM_LOCK;
    return d->requests;
}

void SimController::loseAnswer(int command, int nth)
{
    QMutexLocker lock(&d->mutex);
    // The command is masked to a byte; an nth below 1 means the next matching request.
    d->losses.append({command & 0xFF, std::max(1, nth)});
}

void SimController::refuseRequest(int command, int nth)
{
    QMutexLocker lock(&d->mutex);
    d->refusals.append({command & 0xFF, std::max(1, nth)});
}

void SimController::garbleAnswer(int command, int nth)
{
    QMutexLocker lock(&d->mutex);
    d->spoiledAnswers.append({command & 0xFF, std::max(1, nth)});
}

void SimController::clearRequests()
{
    SIM_LOCK;
    d->requests.clear();
}

// Waits until at least count requests are logged. Returns true once they are, or false when
// timeoutMs runs out.
bool SimController::waitForRequests(int count, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    // a caller with an event loop keeps it running, so that requests its
    // own queued work sends can still come
    const bool pumpEvents = QCoreApplication::instance() && QAbstractEventDispatcher::instance();
    QMutexLocker lock(&d->mutex);
    while (d->requests.size() < count) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        // With an event loop, the mutex is released while events run for at most 10 ms, followed
        // by a 5 ms wait for new requests. Without one, the wait lasts the rest of the timeout and
        // ends early when frameComplete wakes it.
        if (pumpEvents) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::min<qint64>(left, 10)));
            lock.relock();
            if (d->requests.size() >= count)
                break;
            d->requestArrived.wait(&d->mutex, 5UL);
        } else {
            d->requestArrived.wait(&d->mutex, static_cast<unsigned long>(left));
        }
    }
    return true;
}

int SimController::answeredCount() const
{
    SIM_LOCK;
    return d->answered;
}

QList<SimWrite> SimController::lastAnswerWrites() const
{
    SIM_LOCK;
    return d->lastWrites;
}

QByteArray SimController::rawReceived() const
{
    SIM_LOCK;
    return d->raw;
}

void SimController::setBootloaderSilent(bool on)
{
    SIM_LOCK;
    d->boot.silent = on;
}

void SimController::setEraseTimeMs(int ms)
{
    SIM_LOCK;
    // Negative erase times become 0.
    d->boot.eraseMs = std::max(0, ms);
}

int SimController::eraseTimeMs() const
{
    SIM_LOCK;
    return d->boot.eraseMs;
}

void SimController::addBootFault(BootFault fault, int command, int nth, int lateMs)
{
    SIM_LOCK;
    d->boot.addFault(fault, command, nth, lateMs);
}

QByteArray SimController::flash(quint32 address, int size) const
{
    SIM_LOCK;
    return d->boot.flash(address, size);
}

void SimController::loadFlash(quint32 address, const QByteArray &bytes)
{
    SIM_LOCK;
    d->boot.loadFlash(address, bytes);
}

QList<int> SimController::erasedSectors() const
{
    SIM_LOCK;
    return d->boot.erased;
}

int SimController::blocksWritten() const
{
    SIM_LOCK;
    return d->boot.writes;
}

#undef SIM_LOCK

} // namespace orvenksim
