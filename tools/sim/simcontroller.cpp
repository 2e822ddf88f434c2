#include "simcontroller.h"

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
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orvenksim {

namespace {

constexpr quint8 kBinaryStart = 0xA5;
constexpr int kMaxAsciiFrame = 1100;      // longest list request is 526 characters
constexpr qint64 kFrameGapMs = 500;       // a partial frame older than this is dropped
constexpr int kIdlePollMs = 50;

qint64 steadyNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int baudOf(speed_t s)
{
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void setCloseOnExec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

struct SimController::Impl {
    struct Pending {
        qint64 due;
        QByteArray bytes;
        bool last;
        SimDevice::After after;
        int rate;
    };
    enum class Parse { Idle, Ascii, Binary };

    // everything below is guarded by mutex, except where noted
    mutable QMutex mutex;
    mutable QWaitCondition requestArrived;
    SimDevice dev;

    bool silent = false;
    int delayMs = 0;
    bool badChecksum = false;
    QByteArray noiseBefore;
    QByteArray noiseAfter;
    int chunkPieces = 1;
    int chunkGapMs = 0;
    bool questionMark = false;
    int answerAddress = -1;
    bool omitCr = false;
    bool keepRateOnChange = false;
    bool silentAfterErase = false;
    QList<QByteArray> scripted;
    struct Loss {
        int command;
        int left;
    };
    QList<Loss> losses;
    QSet<quint8> unanswered;
    quint8 refusedBindingReads = 0; // bit per input

    QList<SimFrame> requests;
    QByteArray raw;
    int answered = 0;
    std::vector<Pending> pending;

    // life cycle: guarded by lifecycle; the fds stay valid while the thread runs
    QMutex lifecycle;
    QString linkPath;
    QString slaveName;
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1};
    std::thread io;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::atomic<qint64> startNs{steadyNs()};
    bool clockStarted = false;

    // parser: I/O thread only
    Parse parse = Parse::Idle;
    QByteArray partial;
    qint64 lastByteMs = 0;

    qint64 now() const { return (steadyNs() - startNs.load()) / 1000000; }

    int lineRate() const
    {
        termios t{};
        if (slave < 0 || ::tcgetattr(slave, &t) != 0)
            return 0;
        return baudOf(::cfgetispeed(&t));
    }

    void run();
    void feed(const char *bytes, int n, qint64 at);
    void frameComplete(const QByteArray &frame, qint64 at);
    void serviceFaults(quint8 command, SimDevice::Reply *reply);
    void bootloaderFrame(const QByteArray &frame, qint64 at);
    void enqueue(qint64 at, const QByteArray &bytes, int delay, int pieces, int gap,
                 SimDevice::After after, int rate);
    void writeDue(qint64 at);
    bool answerLost(quint8 command);
    void closeAll();
    void stopIo();
};

void SimController::Impl::run()
{
    char buf[4096];
    while (!stopping.load()) {
        int timeout = kIdlePollMs;
        {
            QMutexLocker lock(&mutex);
            if (!pending.empty())
                timeout = int(std::clamp<qint64>(pending.front().due - now(), 0, kIdlePollMs));
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, timeout);
        if (rc < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            char drain[16];
            while (::read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0)
                feed(buf, int(n), now());
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QMutexLocker lock(&mutex);
        const qint64 t = now();
        dev.tick(t);
        writeDue(t);
    }
}

void SimController::Impl::feed(const char *bytes, int n, qint64 at)
{
    QMutexLocker lock(&mutex);
    raw.append(bytes, n);
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (parse != Parse::Idle && at - lastByteMs > kFrameGapMs) {
            parse = Parse::Idle;
            partial.clear();
        }
        lastByteMs = at;
        switch (parse) {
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
            if (c == '$') {
                partial = QByteArray(1, c);   // a new request starts over
                break;
            }
            partial.append(c);
            if (c == codec::kCarriageReturn) {
                const QByteArray frame = partial;
                parse = Parse::Idle;
                partial.clear();
                frameComplete(frame, at);
            } else if (partial.size() > kMaxAsciiFrame) {
                parse = Parse::Idle;
                partial.clear();
            }
            break;
        case Parse::Binary: {
            partial.append(c);
            const int need = codec::binaryFrameLength(partial);
            if (need > 0 && partial.size() >= need) {
                const QByteArray frame = partial;
                parse = Parse::Idle;
                partial.clear();
                frameComplete(frame, at);
            }
            break;
        }
        }
    }
}

void SimController::Impl::frameComplete(const QByteArray &frame, qint64 at)
{
    requests.append(SimFrame{frame, at, lineRate()});
    requestArrived.wakeAll();

    if (!scripted.isEmpty()) {
        enqueue(at, scripted.takeFirst(), 0, 1, 0, SimDevice::After::None, 0);
        return;
    }
    if (quint8(frame.at(0)) == kBinaryStart) {
        bootloaderFrame(frame, at);
        return;
    }
    if (silent || dev.bootloader)
        return;
    // a device on a line at another rate does not understand what it hears
    if (lineRate() != dev.baud)
        return;
    const codec::Request rq = codec::parseRequest(frame);
    if (!rq.ok || unanswered.contains(rq.command))
        return;
    if (rq.address == 0) {
        if (rq.command != CMD_GET_OWN_ID)
            return;
    } else if (rq.address != dev.address) {
        return;
    }
    SimDevice::Reply reply;
    if (rq.command == CMD_GET_BINDING && !rq.data.isEmpty() && quint8(rq.data.at(0)) < 8
        && (refusedBindingReads >> quint8(rq.data.at(0)) & 1))
        reply.refused = true;
    else
        reply = dev.execute(rq.command, rq.data);
    serviceFaults(rq.command, &reply);
    if (answerLost(rq.command))
        return;
    const char start = (questionMark || reply.refused) ? '?' : '!';
    const quint8 address = quint8(answerAddress >= 0 ? answerAddress : dev.address);
    const QByteArray answer = noiseBefore
        + codec::buildAnswer(start, address, rq.command, reply.payload, badChecksum, !omitCr)
        + noiseAfter;
    enqueue(at, answer, delayMs, chunkPieces, chunkGapMs, reply.after, reply.rate);
}

// The rate-change and erase faults; the reply is already built.
void SimController::Impl::serviceFaults(quint8 command, SimDevice::Reply *reply)
{
    if (command == CMD_SET_BAUDRATE && keepRateOnChange && reply->after == SimDevice::After::SwitchRate)
        reply->after = SimDevice::After::None;
    // only requests after this one go unanswered
    if (command == CMD_ERASE_MEM && silentAfterErase && !reply->refused)
        silent = true;
}

// The bootloader's own frames: only scripted replies for now.
void SimController::Impl::bootloaderFrame(const QByteArray &, qint64)
{
}

void SimController::Impl::enqueue(qint64 at, const QByteArray &bytes, int delay, int pieces,
                                  int gap, SimDevice::After after, int rate)
{
    pieces = std::clamp(pieces, 1, std::max<int>(1, bytes.size()));
    const int size = bytes.size();
    for (int i = 0; i < pieces; ++i) {
        const int from = int(qint64(size) * i / pieces);
        const int to = int(qint64(size) * (i + 1) / pieces);
        const bool last = i == pieces - 1;
        Pending p{at + delay + qint64(i) * gap, bytes.mid(from, to - from), last,
                  last ? after : SimDevice::After::None, rate};
        const auto pos = std::upper_bound(pending.begin(), pending.end(), p.due,
                                          [](qint64 due, const Pending &q) { return due < q.due; });
        pending.insert(pos, std::move(p));
    }
}

void SimController::Impl::writeDue(qint64 at)
{
    while (!pending.empty() && pending.front().due <= at) {
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        if (p.last)
            ++answered;
        // nothing reads the line: what does not fit is lost, as on a wire
        const char *data = p.bytes.constData();
        qsizetype left = p.bytes.size();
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
        switch (p.after) {
        case SimDevice::After::SwitchRate:
            dev.baud = p.rate;
            break;
        case SimDevice::After::Bootloader:
            dev.bootloader = true;
            break;
        case SimDevice::After::None:
            break;
        }
    }
}

bool SimController::Impl::answerLost(quint8 command)
{
    bool lost = false;
    for (int i = losses.size() - 1; i >= 0; --i) {
        if (losses[i].command == command && --losses[i].left == 0) {
            losses.removeAt(i);
            lost = true;
        }
    }
    return lost;
}

void SimController::Impl::closeAll()
{
    closeFd(master);
    closeFd(slave);
    closeFd(wake[0]);
    closeFd(wake[1]);
}

void SimController::Impl::stopIo()
{
    QMutexLocker life(&lifecycle);
    if (!running.load())
        return;
    // the port vanishes first, then both ends close
    const QByteArray link = QFile::encodeName(linkPath);
    char target[512] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n > 0 && QString::fromLocal8Bit(target, int(n)) == slaveName)
        ::unlink(link.constData());
    stopping = true;
    const char x = 'x';
    [[maybe_unused]] const ssize_t w = ::write(wake[1], &x, 1);
    io.join();
    closeAll();
    QMutexLocker lock(&mutex);
    pending.clear();
    running = false;
}

SimController::SimController(QObject *parent)
    : QObject(parent), d(std::make_unique<Impl>())
{
}

SimController::~SimController()
{
    stop();
}

bool SimController::start(const QString &linkPath, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    QMutexLocker life(&d->lifecycle);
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
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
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
    if (!d->clockStarted) {
        d->startNs = steadyNs();
        d->clockStarted = true;
    }
    d->parse = Impl::Parse::Idle;
    d->partial.clear();
    d->stopping = false;
    d->running = true;
    d->io = std::thread([this] { d->run(); });
    if (error)
        error->clear();
    return true;
}

void SimController::stop()
{
    d->stopIo();
}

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

int SimController::lineBaudRate() const
{
    QMutexLocker life(&d->lifecycle);
    return d->running.load() ? d->lineRate() : 0;
}

#define SIM_LOCK QMutexLocker lock(&d->mutex)

void SimController::setAddress(int a)
{
    SIM_LOCK;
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
    SIM_LOCK;
    d->dev.setInput(index0to7, state, d->now());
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
    d->dev.powerCycle();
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

void SimController::setReplyDelayMs(int ms)
{
    SIM_LOCK;
    d->delayMs = std::max(0, ms);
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
    for (int i : inputs0to7)
        if (i >= 0 && i < 8)
            d->refusedBindingReads |= quint8(1u << i);
}

void SimController::setQuestionMark(bool on)
{
    SIM_LOCK;
    d->questionMark = on;
}

void SimController::setAnswerAddress(int a)
{
    SIM_LOCK;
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
    d->losses.append({command & 0xFF, std::max(1, nth)});
}

void SimController::clearRequests()
{
    SIM_LOCK;
    d->requests.clear();
}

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

QByteArray SimController::rawReceived() const
{
    SIM_LOCK;
    return d->raw;
}

#undef SIM_LOCK

} // namespace orvenksim
