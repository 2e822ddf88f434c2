// The controller emulator, driven over its pseudo-terminal with a plain fd.
#include "simcontroller.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using orvenksim::SimController;
using orvenksim::SimLight;
using orvenksim::SimWrite;

namespace {

speed_t speedOf(int baud)
{
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    default:
        return B0;
    }
}

// The program's end of the line, as a raw terminal at a chosen rate.
// How long an answer may take on a busy machine, and how long the line is
// watched to show that nothing comes.
constexpr int kAnswerMs = 3000;
constexpr int kNothingMs = 300;

class Line
{
public:
    explicit Line(const QString &path) { fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY); }
    ~Line()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    bool setBaud(int baud)
    {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0)
            return false;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&t, speedOf(baud));
        ::cfsetospeed(&t, speedOf(baud));
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    bool send(const QByteArray &bytes) { return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size(); }
    // Everything that arrives until a carriage return, or `enough` bytes
    // when given, has been followed by a quiet moment, or until the time is
    // up. Each read is noted in `arrivals`: its time and the bytes held after it.
    QByteArray collect(int timeoutMs, QList<QPair<qint64, int>> *arrivals = nullptr, int enough = 0)
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        const auto complete = [&] { return got.contains('\r') || (enough > 0 && got.size() >= enough); };
        while (clock.elapsed() < timeoutMs) {
            const int quiet = complete() ? 40 : int(timeoutMs - clock.elapsed());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, std::max(1, quiet)) <= 0) {
                if (complete())
                    break;
                continue;
            }
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, int(n));
            if (arrivals)
                arrivals->append({clock.elapsed(), int(got.size())});
        }
        return got;
    }
    // An answer ends the wait as soon as it is whole; a late emulator only
    // makes it come later.
    QByteArray exchange(const QByteArray &frame, int timeoutMs = kAnswerMs)
    {
        if (!send(frame))
            return "write failed";
        return collect(timeoutMs);
    }
    // The same for an expected answer that may be nothing (watched for
    // kNothingMs) or may lack its carriage return.
    QByteArray exchangeFor(const QByteArray &frame, const QByteArray &expected)
    {
        if (!send(frame))
            return "write failed";
        return collect(expected.isEmpty() ? kNothingMs : kAnswerMs, nullptr, int(expected.size()));
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// A request frame built by hand: '$', address, command, data, sum of them all, CR.
QByteArray request(quint8 address, quint8 command, const QByteArray &data = {}, int sumOverride = -1)
{
    QByteArray body;
    body.append(char(address));
    body.append(char(command));
    body.append(data);
    unsigned sum = 0;
    for (char c : body)
        sum += quint8(c);
    if (sumOverride >= 0)
        sum = unsigned(sumOverride);
    return "$" + body.toHex().toUpper() + QByteArray::number(sum & 0xFF, 16).rightJustified(2, '0').toUpper() + "\r";
}

// Data bytes of an answer "!AACC<data>SS\r", empty when it is not well formed
// or its sum over address, command and all data does not match.
QByteArray answerData(const QByteArray &answer, bool *ok)
{
    *ok = false;
    if (answer.size() < 8 || !answer.endsWith('\r'))
        return {};
    const QByteArray bytes = QByteArray::fromHex(answer.mid(1, answer.size() - 2));
    unsigned sum = 0;
    for (int i = 0; i < bytes.size() - 1; ++i)
        sum += quint8(bytes.at(i));
    *ok = quint8(sum) == quint8(bytes.back());
    return bytes.mid(2, bytes.size() - 3);
}

const QByteArray kVersionRequest = "$012627\r";
const QByteArray kVersionAnswer = "!012601052D\r";

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersOnlyAtItsRate_data();
    void answersOnlyAtItsRate();
    void addressing_data();
    void addressing();
    void longRequestIsSummedWhole_data();
    void longRequestIsSummedWhole();
    void baudChange_data();
    void baudChange();
    void eraseReturnsTo9600();
    void faults_data();
    void faults();
    void chunksAndDelayTakeTheirTime();
    void answerWithNextRequest();
    void pacedAtTheLineRate_data();
    void pacedAtTheLineRate();
    void garbledAtAnotherRate();
    void unplugRemovesThePort();
    void recordsEveryCompleteFrame();
    void allDataBits_data();
    void allDataBits();
    void registerAndCommit();
    void inputsSwitchBoundGroups_data();
    void inputsSwitchBoundGroups();
    void inputsChangeTogether();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimController> sim_;
    QString link_;
};

void TestSim::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    link_ = dir_->filePath("ttySIM");
    sim_ = std::make_unique<SimController>();
    QString error;
    QVERIFY2(sim_->start(link_, &error), qPrintable(error));
    QVERIFY(QFileInfo(link_).isSymLink());
}

void TestSim::cleanup()
{
    sim_.reset();
    dir_.reset();
}

void TestSim::answersOnlyAtItsRate_data()
{
    QTest::addColumn<int>("simBaud");
    QTest::addColumn<int>("lineBaud");
    QTest::addColumn<bool>("answered");
    QTest::newRow("9600 at 9600") << 9600 << 9600 << true;
    QTest::newRow("57600 at 57600") << 57600 << 57600 << true;
    QTest::newRow("9600 at 19200") << 9600 << 19200 << false;
    QTest::newRow("38400 at 9600") << 38400 << 9600 << false;
}

void TestSim::answersOnlyAtItsRate()
{
    QFETCH(int, simBaud);
    QFETCH(int, lineBaud);
    QFETCH(bool, answered);
    sim_->setBaudRate(simBaud);
    Line line(link_);
    QVERIFY(line.isOpen());
    QVERIFY(line.setBaud(lineBaud));
    // the rate set through the other end is what the emulator sees
    QCOMPARE(sim_->lineBaudRate(), lineBaud);

    // exactly the answer comes back, never the request itself
    const QByteArray expected = answered ? kVersionAnswer : QByteArray();
    QCOMPARE(line.exchangeFor(kVersionRequest, expected), expected);
    QCOMPARE(sim_->requests().size(), 1);
    QCOMPARE(sim_->requests().first().bytes, kVersionRequest);
    QCOMPARE(sim_->answeredCount(), answered ? 1 : 0);
}

void TestSim::addressing_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("answer");
    // the emulator sits at address 7
    QTest::newRow("broadcast own id") << QByteArray("$002020\r") << QByteArray("!0720072E\r");
    QTest::newRow("own address") << QByteArray("$07262D\r") << QByteArray("!0726010533\r");
    QTest::newRow("other address") << QByteArray("$05262B\r") << QByteArray();
    QTest::newRow("broadcast other command") << QByteArray("$002626\r") << QByteArray();
    QTest::newRow("wrong checksum") << QByteArray("$07262E\r") << QByteArray();
    QTest::newRow("lower-case digits") << QByteArray("$07262d\r") << QByteArray();
}

void TestSim::addressing()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, answer);
    sim_->setAddress(7);
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QCOMPARE(line.exchangeFor(frame, answer), answer);
}

void TestSim::longRequestIsSummedWhole_data()
{
    QTest::addColumn<bool>("wholeSum");
    QTest::newRow("summed whole") << true;
    QTest::newRow("sum wrapped at 256 characters") << false;
}

void TestSim::longRequestIsSummedWhole()
{
    QFETCH(bool, wholeSum);
    // input 0 bound to groups 1..122 with reactions 30 and 100: 126 data bytes
    QByteArray data;
    data.append(char(0));
    data.append(char(122));
    for (int g = 1; g <= 122; ++g)
        data.append(char(g));
    data.append(char(30));
    data.append(char(100));
    QCOMPARE(data.size(), 126);
    // a wrapped count (4 + 2 * 126) mod 256 = 0 characters sums nothing
    const QByteArray frame = request(1, 0xD8, data, wholeSum ? -1 : 0);
    QCOMPARE(frame == request(1, 0xD8, data), wholeSum);

    Line line(link_);
    QVERIFY(line.setBaud(9600));
    const QByteArray expected = wholeSum ? QByteArray("!01D800D9\r") : QByteArray();
    QCOMPARE(line.exchangeFor(frame, expected), expected);
    if (!wholeSum) {
        QCOMPARE(sim_->bindingGroups(0), QList<int>());
        return;
    }
    // read back: the long answer is summed whole too
    bool ok = false;
    const QByteArray back = answerData(line.exchange(request(1, 0xD7, QByteArray(1, 0))), &ok);
    QVERIFY(ok);
    QCOMPARE(back, data);
    QCOMPARE(sim_->bindingGroups(0).size(), 122);
}

void TestSim::baudChange_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("ack");
    QTest::addColumn<int>("newBaud");
    // the acknowledgement names the old rate (9600, code 1)
    QTest::newRow("to 38400") << 3 << QByteArray("!01010103\r") << 38400;
    QTest::newRow("to 19200") << 2 << QByteArray("!01010103\r") << 19200;
    QTest::newRow("unknown code refused") << 5 << QByteArray("?010102\r") << 9600;
}

void TestSim::baudChange()
{
    QFETCH(int, code);
    QFETCH(QByteArray, ack);
    QFETCH(int, newBaud);
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QCOMPARE(line.exchangeFor(request(1, 0x01, QByteArray(1, char(code))), ack), ack);
    QTRY_COMPARE(sim_->baudRate(), newBaud);
    if (newBaud != 9600)
        QCOMPARE(line.exchangeFor(kVersionRequest, QByteArray()), QByteArray());
    QVERIFY(line.setBaud(newBaud));
    QCOMPARE(line.exchange(kVersionRequest), kVersionAnswer);
}

void TestSim::eraseReturnsTo9600()
{
    sim_->makeInstallation(5, 2, 2);
    sim_->setBaudRate(19200);
    Line line(link_);
    QVERIFY(line.setBaud(19200));
    QCOMPARE(line.exchange(request(1, 0xDA)), QByteArray("!01DADB\r"));
    QTRY_COMPARE(sim_->baudRate(), 9600);
    QVERIFY(line.setBaud(9600));
    QCOMPARE(line.exchange(request(1, 0xE6)), QByteArray("!01E6E7\r")); // no stored light
    QCOMPARE(sim_->bindingGroups(0), QList<int>());
    QCOMPARE(sim_->alarmTime(1), 5);
}

enum Fault { Noise, BadChecksum, QuestionMark, AnswerAddress, OmitCr, Silent, Scripted };

void TestSim::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("noise") << int(Noise) << QByteArray("\x00\xFFzz", 4) + kVersionAnswer + "\n\x07";
    QTest::newRow("bad checksum") << int(BadChecksum) << QByteArray("!012601052E\r");
    QTest::newRow("question mark") << int(QuestionMark) << QByteArray("?012601052D\r");
    QTest::newRow("other address") << int(AnswerAddress) << QByteArray("!0926010535\r");
    QTest::newRow("no carriage return") << int(OmitCr) << QByteArray("!012601052D");
    QTest::newRow("silent") << int(Silent) << QByteArray();
    QTest::newRow("scripted") << int(Scripted) << QByteArray("!01FF00FF\r");
}

void TestSim::faults()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, expected);
    switch (Fault(fault)) {
    case Noise:
        sim_->setNoise(QByteArray("\x00\xFFzz", 4), "\n\x07");
        break;
    case BadChecksum:
        sim_->setBadChecksum(true);
        break;
    case QuestionMark:
        sim_->setQuestionMark(true);
        break;
    case AnswerAddress:
        sim_->setAnswerAddress(9);
        break;
    case OmitCr:
        sim_->setOmitCarriageReturn(true);
        break;
    case Silent:
        sim_->setSilent(true);
        break;
    case Scripted:
        sim_->pushScriptedReply("!01FF00FF\r");
        break;
    }
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QCOMPARE(line.exchangeFor(kVersionRequest, expected), expected);
    QCOMPARE(sim_->requests().size(), 1);
    // a scripted reply serves one request only
    if (fault == Scripted)
        QCOMPARE(line.exchange(kVersionRequest), kVersionAnswer);
}

void TestSim::chunksAndDelayTakeTheirTime()
{
    constexpr int delayMs = 150;
    constexpr int pieces = 3;
    constexpr int gapMs = 100;
    sim_->setReplyDelayMs(delayMs);
    sim_->setChunks(pieces, gapMs);
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QList<QPair<qint64, int>> arrivals;
    QVERIFY(line.send(kVersionRequest));
    QCOMPARE(line.collect(kAnswerMs, &arrivals), kVersionAnswer);
    // The emulator's own stamps: each piece a write of its own, the first
    // after the delay, each a gap after the one before. A late emulator only
    // moves the rest later.
    const QList<SimWrite> writes = sim_->lastAnswerWrites();
    QString stamps;
    for (const SimWrite &w : writes)
        stamps += QStringLiteral("%1 bytes after %2 us; ").arg(w.bytes).arg(w.sinceRequestUs);
    QVERIFY2(writes.size() == pieces, qPrintable(stamps));
    QVERIFY2(writes.first().sinceRequestUs >= delayMs * 1000, qPrintable(stamps));
    int written = 0;
    for (int i = 0; i < pieces; ++i) {
        written += writes.at(i).bytes;
        if (i > 0)
            QVERIFY2(writes.at(i).sinceRequestUs - writes.at(i - 1).sinceRequestUs >= gapMs * 1000, qPrintable(stamps));
    }
    QCOMPARE(written, int(kVersionAnswer.size()));
    // A late reader or emulator only moves a piece later: nothing comes
    // before the delay, and the whole answer not before its last piece.
    const int whole = int(kVersionAnswer.size());
    for (const auto &[ms, held] : arrivals) {
        QVERIFY2(ms >= 140, qPrintable(QStringLiteral("%1 bytes after %2 ms").arg(held).arg(ms)));
        if (ms < 150 + 2 * 100 - 10)
            QVERIFY2(held < whole, qPrintable(QStringLiteral("the whole answer after %1 ms").arg(ms)));
    }
    QVERIFY2(arrivals.last().first >= 150 + 2 * 100 - 10, qPrintable(QString::number(arrivals.last().first)));
}

// Each answer goes out only once the next request has been heard, and the
// answer to that one waits in its turn.
void TestSim::answerWithNextRequest()
{
    sim_->setAnswerWithNextRequest(true);
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QCOMPARE(line.exchangeFor(kVersionRequest, QByteArray()), QByteArray());
    const QByteArray binding = request(1, 0xD7, QByteArray(1, 0));
    QCOMPARE(line.exchange(binding), kVersionAnswer);
    bool ok = false;
    QCOMPARE(answerData(line.exchange(kVersionRequest), &ok).left(1), QByteArray(1, 0));
    QVERIFY(ok);
    // Turned off, the held answer is dropped and each request answered at once.
    sim_->setAnswerWithNextRequest(false);
    QCOMPARE(line.exchange(kVersionRequest), kVersionAnswer);
}

void TestSim::pacedAtTheLineRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("lastCharLate"); // the request's last character follows a pause
    QTest::newRow("9600") << 9600 << false;
    QTest::newRow("9600, last character late") << 9600 << true;
    QTest::newRow("57600") << 57600 << false;
    QTest::newRow("57600, last character late") << 57600 << true;
}

void TestSim::pacedAtTheLineRate()
{
    QFETCH(int, baud);
    QFETCH(bool, lastCharLate);
    sim_->makeInstallation(128, 4, 2);
    sim_->setBaudRate(baud);
    sim_->setPaced(true);
    Line line(link_);
    QVERIFY(line.setBaud(baud));
    // all 128 addresses: 264 characters
    const QByteArray frame = request(1, 0xD1);
    QElapsedTimer clock;
    if (lastCharLate) {
        QVERIFY(line.send(frame.chopped(1)));
        QTest::qSleep(40);
    }
    clock.start();
    QVERIFY(line.send(lastCharLate ? frame.right(1) : frame));
    QByteArray got;
    while (!got.endsWith('\r') && clock.elapsed() < 3000) {
        pollfd p{line.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            const ssize_t n = ::read(line.fd(), buf, sizeof buf);
            QVERIFY(n > 0);
            got.append(buf, int(n));
        }
    }
    const qint64 tookUs = clock.nsecsElapsed() / 1000;
    QCOMPARE(got.size(), 264);
    // 10 bits a character: the rest of the request, then the whole answer
    const int characters = int(got.size()) + (lastCharLate ? 0 : int(frame.size()) - 1);
    const qint64 wireUs = qint64(characters) * 10000000 / baud;
    const QString times = QStringLiteral("%1 us for %2 us on the wire").arg(tookUs).arg(wireUs);
    QVERIFY2(tookUs >= wireUs, qPrintable(times));
    QVERIFY2(tookUs <= 2 * wireUs + 100000, qPrintable(times));
}

void TestSim::garbledAtAnotherRate()
{
    // the line moves on to 19200 while the 9600 answer is on its way
    sim_->setReplyDelayMs(300);
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QVERIFY(line.send(kVersionRequest));
    QVERIFY(sim_->waitForRequests(1, 1000));
    QVERIFY(line.setBaud(19200));
    QByteArray garbage = kVersionAnswer;
    for (char &c : garbage)
        c = char(~quint8(c));
    QCOMPARE(line.collect(kAnswerMs, nullptr, int(garbage.size())), garbage);
    QCOMPARE(sim_->answeredCount(), 1);
}

void TestSim::unplugRemovesThePort()
{
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QCOMPARE(line.exchange(kVersionRequest), kVersionAnswer);
    sim_->unplug();
    QVERIFY(!QFileInfo(link_).isSymLink());
    QVERIFY(!QFileInfo::exists(link_));
    // the other end sees the line hang up
    pollfd p{line.fd(), POLLIN, 0};
    QVERIFY(::poll(&p, 1, 500) > 0);
    QVERIFY(p.revents & (POLLHUP | POLLERR));
    QVERIFY(!Line(link_).isOpen());
}

void TestSim::recordsEveryCompleteFrame()
{
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    const QByteArray binary("\xA5\x01\x02\x00\x00\xC8\x25", 7);
    const QByteArray wire = "xx" + kVersionRequest + binary + "$01"; // the last one is incomplete
    const qint64 before = sim_->nowMs();
    QCOMPARE(line.exchange(wire), kVersionAnswer);
    QVERIFY(sim_->waitForRequests(2, 1000));
    const QList<orvenksim::SimFrame> frames = sim_->requests();
    QCOMPARE(frames.size(), 2);
    QCOMPARE(frames.at(0).bytes, kVersionRequest);
    QCOMPARE(frames.at(1).bytes, binary);
    QVERIFY(frames.at(0).atMs >= before && frames.at(1).atMs <= sim_->nowMs());
    QCOMPARE(sim_->rawReceived(), wire);
    QVERIFY(!sim_->waitForRequests(3, 100));
    sim_->clearRequests();
    QVERIFY(sim_->requests().isEmpty());
}

void TestSim::allDataBits_data()
{
    QTest::addColumn<int>("input"); // input index changed, -1 none
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("tamperOpen");
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QByteArray>("head"); // payload bytes 0-3
    QTest::newRow("all normal") << -1 << 1 << false << 1 << QByteArray("\x03\x55\x55\x03", 4);
    QTest::newRow("input 1 alarm") << 0 << 2 << false << 1 << QByteArray("\x03\x56\x55\x03", 4);
    QTest::newRow("input 2 break") << 1 << 3 << false << 1 << QByteArray("\x03\x5D\x55\x03", 4);
    QTest::newRow("input 8 short, open, dark") << 7 << 0 << true << 0 << QByteArray("\x00\x55\x15\x03", 4);
}

void TestSim::allDataBits()
{
    QFETCH(int, input);
    QFETCH(int, state);
    QFETCH(bool, tamperOpen);
    QFETCH(int, sensor);
    QFETCH(QByteArray, head);
    // lights 1-3 standby, alarm, off; light 4 stored but off line
    QList<SimLight> lights;
    const int modes[] = {30, 100, 0, 30};
    for (int a = 1; a <= 4; ++a) {
        SimLight l;
        l.address = a;
        l.serial = 0x1000 + a;
        l.mode = modes[a - 1];
        l.online = a != 4;
        lights.append(l);
    }
    sim_->setLights(lights);
    if (input >= 0)
        sim_->setInput(input, state);
    sim_->setTamperOpen(tamperOpen);
    sim_->setLightSensor(sensor);

    Line line(link_);
    QVERIFY(line.setBaud(9600));
    bool ok = false;
    const QByteArray data = answerData(line.exchange("$01EAEB\r"), &ok);
    QVERIFY(ok);
    QCOMPARE(data.size(), 36);
    QCOMPARE(data.left(4), head);
    // 2 bits a light: standby 2, alarm 3, off 1, off line 0
    QCOMPARE(quint8(data.at(4)), quint8(2 | 3 << 2 | 1 << 4));
    QCOMPARE(data.mid(5), QByteArray(31, '\0'));
}

void TestSim::registerAndCommit()
{
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    // register a light at 5, serial most significant byte first, then put it in group 3 with 300 s
    const QByteArray serial = QByteArray::fromHex("0123456789ABCDEF");
    QCOMPARE(line.exchange(request(1, 0xE3, "\x05" + serial)), QByteArray("!01E305E9\r"));
    QCOMPARE(line.exchange(request(1, 0xDE, QByteArray("\x03\x01\x05\x2C\x01", 5))), QByteArray("!01DE03E2\r"));
    bool ok = false;
    // full data, online layout: address, mode, serial least significant first, temperature, -, group, line
    QByteArray data = answerData(line.exchange(request(1, 0xD2, "\x05")), &ok);
    QVERIFY(ok);
    QCOMPARE(data.size(), 15);
    QCOMPARE(data.mid(2, 8), QByteArray::fromHex("EFCDAB8967452301"));
    QCOMPARE(quint8(data.at(13)), quint8(3));
    data = answerData(line.exchange(request(1, 0xDB, QByteArray(1, 0))), &ok);
    QVERIFY(ok);
    QCOMPARE(data.mid(5, 2), QByteArray("\x2C\x01", 2)); // group 3: 300 s, low byte first
    QCOMPARE(sim_->lights().size(), 1);

    // not stored yet: a restart loses it; after the commit it stays
    sim_->powerCycle();
    QCOMPARE(sim_->lights().size(), 0);
    QCOMPARE(line.exchange(request(1, 0xE3, "\x05" + serial)), QByteArray("!01E305E9\r"));
    QCOMPARE(line.exchange(request(1, 0xDC)), QByteArray("!01DCDD\r"));
    QCOMPARE(sim_->commitCount(), 1);
    sim_->powerCycle();
    QCOMPARE(sim_->lights().size(), 1);
    QCOMPARE(sim_->lights().first().serial, Q_UINT64_C(0x0123456789ABCDEF));
}

void TestSim::inputsSwitchBoundGroups_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("mode");
    // input 1 is bound to group 2: short circuit -> 100, break -> 0
    QTest::newRow("alarm") << 2 << 100;
    QTest::newRow("short circuit") << 0 << 100;
    QTest::newRow("break") << 3 << 0;
}

void TestSim::inputsSwitchBoundGroups()
{
    QFETCH(int, state);
    QFETCH(int, mode);
    SimLight bound;
    bound.address = 1;
    bound.group = 2;
    SimLight other;
    other.address = 2;
    other.group = 1;
    sim_->setLights({bound, other});
    sim_->setBinding(0, {2}, 100, 0);
    sim_->setAlarmTime(2, 1);
    auto modeOf = [this](int address) {
        for (const SimLight &l : sim_->lights())
            if (l.address == address)
                return l.mode;
        return -1;
    };
    sim_->setInput(0, state);
    QCOMPARE(modeOf(1), mode);
    QCOMPARE(modeOf(2), 30);
    // back to normal: standby once the group's alarm time has passed
    QElapsedTimer clock;
    clock.start();
    sim_->setInput(0, 1);
    QCOMPARE(modeOf(1), mode);
    QTRY_COMPARE_WITH_TIMEOUT(modeOf(1), 30, 3000);
    QVERIFY(clock.elapsed() >= 900);
}

// Two inputs swapped over and over, each time in one step: every status
// answer shows one pair or the other, never one change without the other.
void TestSim::inputsChangeTogether()
{
    const QByteArray first("\x02\x01", 2);
    const QByteArray second("\x01\x02", 2);
    sim_->setInputs({{0, 2}, {1, 1}});
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (bool swapped = true; !done.load(); swapped = !swapped) {
            sim_->setInputs({{0, swapped ? 1 : 2}, {1, swapped ? 2 : 1}});
            std::this_thread::yield();
        }
    });
    const auto stop = qScopeGuard([&] {
        done = true;
        swapper.join();
    });
    Line line(link_);
    QVERIFY(line.setBaud(9600));
    QSet<QByteArray> seen;
    int answers = 0;
    QElapsedTimer clock;
    clock.start();
    while ((seen.size() < 2 || answers < 20) && clock.elapsed() < 20000) {
        bool ok = false;
        const QByteArray inputs = answerData(line.exchange(request(1, 0xD9)), &ok).left(2);
        QVERIFY(ok);
        QVERIFY2(inputs == first || inputs == second, inputs.toHex().constData());
        seen.insert(inputs);
        ++answers;
    }
    QCOMPARE(seen.size(), 2);
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
