/*
 * Runs the serial worker in its own thread against an emulated controller over a pseudo-terminal,
 * and checks what goes out on the wire, how answers are cut from the byte stream, how long each
 * wait lasts and how the link ends. Each test builds a Link, starts the emulator, may queue
 * requests, and then calls connectTo, which starts the thread whose started signal runs the
 * worker's process slot. Spies record the worker's signals, and finished or an unexpected port
 * close quits the thread. Timing checks use stamps taken in the worker's thread, so they measure
 * the worker rather than the test's event loop.
 */
#include "serialwork.h"
#include "simcontroller.h"
#include "testhelpers.h"
#include "workerstamps.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using orvenksim::SimController;

// A worker in its own thread, talking to an emulated controller over a
// pseudo-terminal, wired the way the main window wires it.
struct Link {
    // Holds the pseudo-terminal's path, so each link has its own.
    QTemporaryDir dir;
    SimController sim;
    SerialWork work;
    QThread thread;
    // The spies are declared after work, so they connect to a worker that already exists and live
    // as long as the link.
    QSignalSpy responses{&work, &SerialWork::response};
    QSignalSpy rawResponses{&work, &SerialWork::responseRaw};
    QSignalSpy timeouts{&work, &SerialWork::timeout};
    QSignalSpy errors{&work, &SerialWork::error};
    QSignalSpy finished{&work, &SerialWork::finished};
    QSignalSpy unplugged{&work, &SerialWork::portClosedUnexpectedly};

    Link()
    {
        // Queued, so process starts from the thread's event loop once moveToThread has handed the
        // worker to that thread.
        QObject::connect(&thread, &QThread::started, &work, &SerialWork::process, Qt::QueuedConnection);
        QObject::connect(&work, &SerialWork::finished, &thread, &QThread::quit);
        // An unplug quits the thread too, because in that case finished is not emitted.
        QObject::connect(&work, &SerialWork::portClosedUnexpectedly, &thread, &QThread::quit);
        work.moveToThread(&thread);
    }
    // The thread is joined before the emulator stops, so the worker is done with the
    // pseudo-terminal when the emulator goes.
    ~Link()
    {
        work.stop();
        thread.quit();
        thread.wait();
        sim.stop();
    }
    QString path() const { return dir.path() + QStringLiteral("/ttySIM0"); }
    bool startSim()
    {
        QString error;
        const bool ok = sim.start(path(), &error);
        if (!ok)
            qWarning() << "emulator:" << error;
        return ok;
    }
    // Port, rate, address and stop flag are set before the thread starts; the result is what
    // waitForOpenResult reports within 5000 ms.
    bool connectTo(const QString &address, int baud = 9600)
    {
        work.setPortName(path());
        work.setBaudRate(baud);
        work.setAddress(address);
        work.setStop(false);
        thread.start();
        return work.waitForOpenResult(5000);
    }
    void disconnect()
    {
        work.stop();
        thread.quit();
        QVERIFY(thread.wait(3000));
    }
    // Polls linkAlive while the test's events keep running, and gives false if the controller has
    // not answered within ms.
    bool waitAlive(int ms = 3000)
    {
        return QTest::qWaitFor([this] { return work.linkAlive(); }, ms);
    }
    QList<QByteArray> frames() const
    {
        QList<QByteArray> out;
        const auto list = sim.requests();
        for (const auto &f : list)
            out << f.bytes;
        return out;
    }
};

class TestSerialWork : public QObject
{
    Q_OBJECT
private slots:
    void queueLimit();
    void framesOnTheWire_data();
    void framesOnTheWire();
    void idlePollBeforeAndAfterAlive();
    void broadcastPoll();
    void answerCutFromNoiseAndPieces_data();
    void answerCutFromNoiseAndPieces();
    void missingCarriageReturnIsReadTimeoutWithCmdZero();
    void waitsBeforeAndAfterAlive();
    void eraseFrameWaitsLonger();
    void rawModeDropsAsciiPassesFrames();
    void rawAnswerFramedByLength();
    void pauseAfterBaudRateAnswer();
    void longFrameAgreesWithController();
    void rateMismatchGetsNoAnswer();
    void unplugEndsWithoutFinished();
    void unplugDuringTransactionIsNoTimeout();
    void stopDuringWait();
    void setupFailures();
    void builtInPortWithoutVendorId();
};

// Only 501 of 502 requests are kept, so the queue is capped; clearing empties it and it then
// accepts requests again. isOpen stays false because no port was opened.
void TestSerialWork::queueLimit()
{
    SerialWork work;
    for (int i = 0; i < 502; ++i)
        work.addToRequestList(bytes({0x26, 0, 0}));
    QCOMPARE(work.requestCount(), 501);
    work.clearRequestList();
    QCOMPARE(work.requestCount(), 0);
    work.addToRequestList(bytes({0x26, 0, 0}));
    QCOMPARE(work.requestCount(), 1);
    QVERIFY(!work.isOpen());
}

// Each frame is $, then the address and the sent bytes in hex, then a checksum and a carriage
// return; the checksum is the low byte of their sum, so 0A + 26 = 30 and 05 + D7 + 03 = DF. Which
// request bytes are sent depends on the command: the bare command sends only D9, giving 01 + D9 =
// DA, while the deletion sends all eight serial bytes, whose sum 0x4A4 keeps A4.
void TestSerialWork::framesOnTheWire_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("firmware version, address 10") << "10" << bytes({0x26, 0, 0}) << QByteArray("$0A2630\r");
    QTest::newRow("get binding, address 5") << "5" << bytes({0xD7, 3, 0}) << QByteArray("$05D703DF\r");
    QTest::newRow("set group light") << "1" << bytes({0xD5, 2, 30}) << QByteArray("$01D5021EF6\r");
    QTest::newRow("delete serial to 0") << "0" << bytes({0xE4, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})
                                        << QByteArray("$00E40123456789ABCDEFA4\r");
    QTest::newRow("bare command") << "1" << bytes({0xD9, 4, 4}) << QByteArray("$01D9DA\r");
}

// The first frame of a connection is the queued request, byte for byte.
void TestSerialWork::framesOnTheWire()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, frame);
    Link link;
    QVERIFY(link.startSim());
    // The emulator stays silent, so no answer sets off further traffic before the first frame is
    // checked.
    link.sim.setSilent(true);
    link.work.addToRequestList(request);
    QVERIFY(link.connectTo(address));
    QVERIFY(link.sim.waitForRequests(1, 2000));
    QCOMPARE(link.frames().first(), frame);
    // rawReceived checks the bytes as they arrived, not only the frame the emulator parsed.
    QCOMPARE(link.sim.rawReceived().left(frame.size()), frame);
}

// Version polls until the controller has answered, status polls from then
// on. A late controller only makes more version polls go out before.
void TestSerialWork::idlePollBeforeAndAfterAlive()
{
    Link link;
    QVERIFY(link.startSim());
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.waitAlive());
    // Both polls are bare frames: 01 + 26 = 27 and 01 + EA = EB.
    const QByteArray version("$012627\r");
    const QByteArray status("$01EAEB\r");
    QVERIFY(QTest::qWaitFor([&] { return link.frames().contains(status); }, 3000));
    const auto frames = link.frames();
    const int first = int(frames.indexOf(status));
    // first being at least 1 means a version poll came before the first status poll; the loop then
    // shows that no status poll came earlier and no version poll came later.
    QVERIFY(first >= 1);
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(frames.at(i), i < first ? version : status);
    QVERIFY(link.responses.size() >= 1);
    QCOMPARE(link.responses.first().first().toString().left(5), QStringLiteral("!0126"));
}

void TestSerialWork::broadcastPoll()
{
    Link link;
    QVERIFY(link.startSim());
    // The emulator is at address 7 while the worker polls address 0; the answer comes from address
    // 07 and carries 07 as its first data byte, read back with hexPairToByte.
    link.sim.setAddress(7);
    QVERIFY(link.connectTo("0"));
    QVERIFY(QTest::qWaitFor([&] { return link.responses.size() >= 2; }, 3000));
    // Alive or not, address 0 polls with the broadcast request.
    QVERIFY(link.work.linkAlive());
    for (const QByteArray &f : link.frames())
        QCOMPARE(f, QByteArray("$002020\r"));
    const QString answer = link.responses.first().first().toString();
    QCOMPARE(answer.left(5), QStringLiteral("!0720"));
    QCOMPARE(SerialWork::hexPairToByte(answer.at(5).toLatin1(), answer.at(6).toLatin1()), quint8(7));
}

void TestSerialWork::answerCutFromNoiseAndPieces_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("pieces");
    // Bytes before and after the answer, and how many pieces the emulator splits it into; the
    // worker must still find one whole answer with no timeout.
    QTest::newRow("noise around") << QByteArray("\x00\xFFxx", 4) << QByteArray("\n\x01zz") << 1;
    QTest::newRow("pieces") << QByteArray() << QByteArray() << 4;
    QTest::newRow("noise and pieces") << QByteArray("#") << QByteArray("\n") << 3;
}

void TestSerialWork::answerCutFromNoiseAndPieces()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, pieces);
    Link link;
    QVERIFY(link.startSim());
    link.sim.setFirmwareVersion(1, 5);
    link.sim.setNoise(before, after);
    if (pieces > 1)
        link.sim.setChunks(pieces, 3);
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.responses.wait(2000));
    // The firmware version 1, 5 appears as data 01 05, and the checksum 2D is 01 + 26 + 01 + 05.
    QCOMPARE(link.responses.first().first().toString(), QStringLiteral("!012601052D\r"));
    QCOMPARE(link.timeouts.size(), 0);
}

void TestSerialWork::missingCarriageReturnIsReadTimeoutWithCmdZero()
{
    Link link;
    QVERIFY(link.startSim());
    // Without the carriage return the answer never ends, so the wait times out, the timeout
    // reports command 0 and no response is emitted.
    link.sim.setOmitCarriageReturn(true);
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.timeouts.wait(2000));
    const auto args = link.timeouts.first();
    QVERIFY(args.at(0).toString().startsWith(QStringLiteral("Wait read response timeout, global error count = 0")));
    QCOMPARE(args.at(1).value<SSOI_CMD_t_m>(), SSOI_CMD_t_m(0));
    QCOMPARE(link.responses.size(), 0);
}

// Stamped in the worker's thread; declared before the link, whose worker may
// stamp until the link is gone.
void TestSerialWork::waitsBeforeAndAfterAlive()
{
    WorkerStamps stamps;
    Link link;
    stamps.timeouts(&link.work);
    QVERIFY(link.startSim());
    link.sim.setSilent(true);
    QVERIFY(link.connectTo("1"));
    // While the emulator is silent only version polls go out, and the first three gaps between
    // their timeouts must lie in 200..400 ms.
    QVERIFY(QTest::qWaitFor([&] { return stamps.intervals(CMD_GET_FIRM_VERSION).size() >= 3; }, 5000));
    for (qint64 gap : stamps.intervals(CMD_GET_FIRM_VERSION).mid(0, 3))
        QVERIFY2(gap >= 200 && gap < 400, qPrintable(QString::number(gap)));

    link.sim.setSilent(false);
    QVERIFY(link.waitAlive());
    link.sim.setSilent(true);
    // Silenced again after the first answer, the worker polls for status instead and waits
    // 630..900 ms between timeouts.
    QVERIFY(QTest::qWaitFor([&] { return stamps.intervals(CMD_GET_ALL_DATA_BITS).size() >= 3; }, 8000));
    for (qint64 gap : stamps.intervals(CMD_GET_ALL_DATA_BITS).mid(0, 3))
        QVERIFY2(gap >= 630 && gap < 900, qPrintable(QString::number(gap)));
    // A read timeout keeps the link alive.
    QVERIFY(link.work.linkAlive());
}

// Stamped as in waitsBeforeAndAfterAlive: the erase frame's wait lies
// between the first two stamps, the next frame's between the last two.
void TestSerialWork::eraseFrameWaitsLonger()
{
    WorkerStamps stamps;
    Link link;
    stamps.timeouts(&link.work);
    QVERIFY(link.startSim());
    link.sim.setSilent(true);
    link.work.setRawMode(true);
    // The two frames differ only in their third byte, 43 for the erase frame and 42 for the other.
    const QByteArray erase = bytes({0xA5, 0x01, 0x43, 0x00, 0x00, 0x12, 0x34});
    const QByteArray other = bytes({0xA5, 0x01, 0x42, 0x00, 0x00, 0x12, 0x34});
    // Queued before connecting, so they go out first and in this order.
    link.work.addToRequestList(other);
    link.work.addToRequestList(erase);
    link.work.addToRequestList(other);
    QVERIFY(link.connectTo("1"));
    QVERIFY(stamps.wait(3, 4000));
    const qint64 eraseWait = stamps.gap(0);
    const qint64 otherWait = stamps.gap(1);
    QVERIFY2(eraseWait >= 1000 && eraseWait < 1250, qPrintable(QString::number(eraseWait)));
    QVERIFY2(otherWait >= 200 && otherWait < 400, qPrintable(QString::number(otherWait)));
}

void TestSerialWork::rawModeDropsAsciiPassesFrames()
{
    Link link;
    QVERIFY(link.startSim());
    link.sim.setSilent(true);
    link.work.setRawMode(true);
    const QByteArray frame = bytes({0xA5, 0x01, 0x10, 0x02, 0x00, 0x0D, 0x24, 0x55, 0xAA});
    // In raw mode only the A5 frame reaches the wire; the requests before and after it leave the
    // queue without being sent.
    link.work.addToRequestList(bytes({0x26, 0, 0}));
    link.work.addToRequestList(frame);
    link.work.addToRequestList(bytes({0xEA}));
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.sim.waitForRequests(1, 2000));
    // The request behind the frame leaves the queue once the frame's wait is over.
    QTRY_COMPARE_WITH_TIMEOUT(link.work.requestCount(), 0, 2000);
    // A further 300 ms lets any late bytes arrive, so the comparison also shows that nothing
    // followed the frame.
    QTest::qWait(300);
    QCOMPARE(link.sim.rawReceived(), frame);
}

void TestSerialWork::rawAnswerFramedByLength()
{
    Link link;
    QVERIFY(link.startSim());
    link.work.setRawMode(true);
    const QByteArray answer = bytes({0xA5, 0x01, 0x02, 0x00, 0x00, 0xC8, 0x25});
    // Two stray bytes precede the answer; the worker must skip them and hand over exactly the
    // seven answer bytes through responseRaw, never through the text response.
    link.sim.pushScriptedReply(QByteArray("\x13\x37", 2) + answer);
    link.work.addToRequestList(bytes({0xA5, 0x01, 0x02, 0x00, 0x00, 0x11, 0x22}));
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.rawResponses.wait(2000));
    QCOMPARE(link.rawResponses.first().first().toByteArray(), answer);
    QCOMPARE(link.responses.size(), 0);
}

// Answers stamped in the worker's thread as they are emitted: the pause lies
// between the first two stamps whatever the emulator's own delays.
// Once the controller has answered, the worker waits long enough for a
// late one that the rate answer is read in its own frame.
void TestSerialWork::pauseAfterBaudRateAnswer()
{
    WorkerStamps stamps;
    Link link;
    stamps.responses(&link.work);
    QVERIFY(link.startSim());
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.waitAlive());
    // A rate request queued once the link is alive; its answer begins with !0101.
    link.work.addToRequestList(bytes({0x01, 1, 0}));
    int answer = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Finds the rate answer's index among all responses, because answers to earlier polls
            // come before it.
            for (int i = 0; i < link.responses.size() && answer < 0; ++i) {
                if (link.responses.at(i).first().toString().startsWith(QStringLiteral("!0101")))
                    answer = i;
            }
            return answer >= 0;
        },
        3000));
    // Waiting for answer + 2 stamps ensures the answer after the rate answer has been stamped too,
    // so gap(answer) is the pause that follows the rate answer.
    QVERIFY(stamps.wait(answer + 2, 3000));
    const qint64 gap = stamps.gap(answer);
    QVERIFY2(gap >= 500, qPrintable(QString::number(gap)));
}

// 126 data bytes: the program and the controller both sum the whole frame.
void TestSerialWork::longFrameAgreesWithController()
{
    Link link;
    QVERIFY(link.startSim());
    // After D8 come 0, 122, the groups 1..122, then 30 and 100, which makes 126 bytes;
    // bindingGroups(0) holding all 122 shows the emulator accepted the frame.
    QByteArray request = bytes({0xD8, 0, 122});
    for (int g = 1; g <= 122; ++g)
        request.append(char(g));
    request.append(char(30));
    request.append(char(100));
    link.work.addToRequestList(request);
    QVERIFY(link.connectTo("1"));
    QVERIFY(QTest::qWaitFor([&] { return link.responses.size() >= 1; }, 2000));
    QVERIFY(link.responses.first().first().toString().startsWith(QStringLiteral("!01D8")));
    QCOMPARE(link.sim.bindingGroups(0).size(), 122);

    // ... and a long answer: 128 stored addresses.
    QList<orvenksim::SimLight> lights;
    // 128 lights with distinct serials from 0x1001, so the stored list covers every address.
    for (int a = 1; a <= 128; ++a) {
        orvenksim::SimLight l;
        l.address = a;
        l.serial = 0x1000 + a;
        lights << l;
    }
    link.sim.setLights(lights);
    link.work.addToRequestList(bytes({0xE6, 0, 0}));
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &args : link.responses) {
                if (args.first().toString().startsWith(QStringLiteral("!01E6")))
                    return true;
            }
            return false;
        },
        3000));
    for (const auto &args : link.responses) {
        const QByteArray answer = args.first().toString().toUtf8();
        if (answer.startsWith("!01E6")) {
            // 5 characters for !01E6, 2 for each of the 128 addresses, 2 for the checksum and 1
            // for the carriage return: 8 + 256 = 264.
            QCOMPARE(answer.size(), 8 + 2 * 128);
            QVERIFY(SerialWork::answerChecksumOk(answer));
        }
    }
}

void TestSerialWork::rateMismatchGetsNoAnswer()
{
    Link link;
    QVERIFY(link.startSim());
    // The emulator listens at 38400 while the worker sends at 9600; it records at least two
    // requests, but none brings an answer.
    link.sim.setBaudRate(38400);
    QVERIFY(link.connectTo("1", 9600));
    QVERIFY(link.sim.waitForRequests(2, 2000));
    QCOMPARE(link.responses.size(), 0);
    // The rate is changed on the running worker, and answers follow without a reconnect.
    link.work.setBaudRate(38400);
    QVERIFY(link.responses.wait(2000));
}

void TestSerialWork::unplugEndsWithoutFinished()
{
    Link link;
    QVERIFY(link.startSim());
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.waitAlive());
    link.sim.unplug();
    // An unplug reports portClosedUnexpectedly once and ends the thread through the connection
    // made in Link.
    QVERIFY(QTest::qWaitFor([&] { return link.unplugged.size() == 1; }, 3000));
    QTRY_VERIFY_WITH_TIMEOUT(link.thread.isFinished(), 2000);
    QCoreApplication::processEvents();
    // An unplug shows only through portClosedUnexpectedly and the error text, never through
    // finished.
    QCOMPARE(link.finished.size(), 0);
    QVERIFY(!link.errors.isEmpty());
    QCOMPARE(link.errors.last().first().toString(), QStringLiteral("USB-RS485 driver disconnected"));
    QVERIFY(!link.work.linkAlive());
    QVERIFY(!link.work.isOpen());
}

// The request on the line when the adapter goes is not reported as unanswered.
void TestSerialWork::unplugDuringTransactionIsNoTimeout()
{
    Link link;
    QVERIFY(link.startSim());
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.waitAlive());
    // Silencing, clearing the record and waiting for a new request makes sure a request is waiting
    // for its answer at the moment of the unplug.
    link.sim.setSilent(true);
    link.sim.clearRequests();
    QVERIFY(link.sim.waitForRequests(1, 2000));
    const int timeouts = int(link.timeouts.size());
    link.sim.unplug();
    QVERIFY(QTest::qWaitFor([&] { return link.unplugged.size() == 1; }, 3000));
    QCOMPARE(link.timeouts.size(), timeouts);
    QCOMPARE(link.errors.last().first().toString(), QStringLiteral("USB-RS485 driver disconnected"));
}

void TestSerialWork::stopDuringWait()
{
    Link link;
    QVERIFY(link.startSim());
    QVERIFY(link.connectTo("1"));
    QVERIFY(link.waitAlive());
    // As in the unplug case, a request is left waiting for its answer when the stop comes.
    link.sim.setSilent(true);
    link.sim.clearRequests();
    QVERIFY(link.sim.waitForRequests(1, 2000));
    // The extra 100 ms puts the stop inside that request's wait rather than at its start.
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    link.work.stop();
    QVERIFY(link.finished.wait(2000));
    // The transaction in progress runs to its 630 ms deadline first.
    QVERIFY2(clock.elapsed() >= 400 && clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(link.thread.isFinished(), 2000);
    // Only the request already on the line was sent, and no poll follows the stop.
    QCOMPARE(link.sim.requests().size(), 1);
    QVERIFY(!link.work.linkAlive());
    QVERIFY(!link.work.isOpen());
}

// Each block has its own link, destroyed before the next block starts.
void TestSerialWork::setupFailures()
{
    {
        Link link;
        // With an empty port name the open fails, and the worker still emits finished along with
        // the error.
        link.work.setPortName(QString());
        link.work.setStop(false);
        link.thread.start();
        QVERIFY(!link.work.waitForOpenResult(2000));
        QTRY_COMPARE_WITH_TIMEOUT(link.finished.size(), 1, 2000);
        QCOMPARE(link.errors.first().first().toString(), QStringLiteral("No port name specified"));
    }
    {
        Link link;
        // A path inside the temporary directory that does not exist; the error text names it and
        // adds an error code.
        const QString missing = link.dir.path() + QStringLiteral("/nothing");
        link.work.setPortName(missing);
        link.work.setStop(false);
        link.thread.start();
        QVERIFY(!link.work.waitForOpenResult(2000));
        QTRY_COMPARE_WITH_TIMEOUT(link.finished.size(), 1, 2000);
        QVERIFY(link.errors.first().first().toString().startsWith(QStringLiteral("Can't open ") + missing
                                                                  + QStringLiteral(", error code ")));
    }
}

// A port the system lists without a USB vendor identifier is no adapter.
void TestSerialWork::builtInPortWithoutVendorId()
{
    if (!QFile::exists(QStringLiteral("/dev/ttyS0")))
        QSKIP("no built-in serial port here");
    Link link;
    // Named without /dev; the test is skipped when the port is absent or cannot be opened, because
    // the check needs it open.
    link.work.setPortName(QStringLiteral("ttyS0"));
    link.work.setStop(false);
    link.thread.start();
    if (!link.work.waitForOpenResult(2000))
        QSKIP("ttyS0 cannot be opened here");
    // The worker drops the opened port as if it were unplugged, with the same error text.
    QVERIFY(QTest::qWaitFor([&] { return link.unplugged.size() == 1; }, 2000));
    QCOMPARE(link.errors.last().first().toString(), QStringLiteral("USB-RS485 driver disconnected"));
}

QTEST_GUILESS_MAIN(TestSerialWork)
#include "tst_serialwork.moc"
