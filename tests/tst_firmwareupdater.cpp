// The update state machine on its own: the frames it sends for the answers
// and timeouts it is given. Answers are built by the emulator's bootloader.
#include "firmwareupdater.h"
#include "simbootloader.h"

#include <QtTest>

using orvenksim::SimBootloader;

namespace {

// Absolute address where imageOf places the 11-byte code word; the block tests expect the block or
// blocks holding these bytes to be written after every other block.
constexpr quint32 kWordAt = 0x08008200u;
const QByteArray kWord = QByteArrayLiteral("ORVENK-FIRM");

// Returns count addresses from 'from', spaced by step; addresses(0x08008000, 3) gives 0x08008000,
// 0x08008040 and 0x08008080, one per 64-byte block.
QList<quint32> addresses(quint32 from, int count, quint32 step = 64)
{
    QList<quint32> out;
    for (int i = 0; i < count; ++i)
        out << from + quint32(i) * step;
    return out;
}

// Each byte is (its absolute address * 7 + 3) truncated to a char, so the byte at a given address
// is the same whichever segment holds it and a written block can be checked from its address
// alone; at 0x08008000 the byte is 3.
QByteArray pattern(quint32 start, int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((start + quint32(i)) * 7 + 3);
    return b;
}

// Segments of a pattern; the code word at its place where a segment covers it.
FirmwareImage imageOf(const QList<quint32> &starts, const QList<int> &sizes)
{
    FirmwareImage img;
    img.ok = true;
    for (int i = 0; i < starts.size(); ++i) {
        QByteArray bytes = pattern(starts[i], sizes[i]);
        // Offset of the word inside this segment, computed in 64 bits so a segment starting after
        // kWordAt gives a negative offset instead of wrapping; the word goes in only when all 11
        // bytes fit, e.g. start 0x08008008 gives offset 0x1F8, inside a 0x400 segment.
        const qint64 at = qint64(kWordAt) - starts[i];
        if (at >= 0 && at + kWord.size() <= bytes.size())
            bytes.replace(int(at), kWord.size(), kWord);
        // Segments are keyed by start address; blocks() finds a block's segment with upperBound on
        // these keys.
        img.segments.insert(starts[i], bytes);
    }
    return img;
}

// Drives one FirmwareUpdater by hand: every frame it emits lands in sent, and the test supplies
// each answer or timeout itself, so no step waits on real time or a port.
struct Driver {
    FirmwareUpdater u;
    QList<QByteArray> sent;
    QList<int> percents;
    QStringList failures;
    int successes = 0;
    int ready = 0;

    Driver()
    {
        // Address 1 matches byte 1 of the answers and expected frames used below.
        u.setAddress(1);
        QObject::connect(&u, &FirmwareUpdater::addRequest, [this](const QByteArray &f) { sent << f; });
        QObject::connect(&u, &FirmwareUpdater::sendPercent, [this](uchar p) { percents << p; });
        QObject::connect(&u, &FirmwareUpdater::updateFailed, [this](const QString &s) { failures << s; });
        QObject::connect(&u, &FirmwareUpdater::updateSuccesfullFinished, [this] { ++successes; });
        QObject::connect(&u, &FirmwareUpdater::readyForStart, [this] { ++ready; });
    }
    // Byte 2 of a frame is its command; 0 means no frame has been sent yet.
    quint8 lastCommand() const { return sent.isEmpty() ? 0 : quint8(sent.last().at(2)); }
    // Acknowledges the last sent frame with a bootloader frame of the same address and command and
    // one zero payload byte; sent must not be empty.
    void answer()
    {
        const QByteArray &f = sent.last();
        u.handleResponse(SimBootloader::frame(quint8(f.at(1)), quint8(f.at(2)), QByteArray(1, 0)));
    }
    void timeout() { u.handleTimeout(QStringLiteral("Wait read response timeout"), SSOI_CMD_t_m(0)); }
    // Runs the update until the given command is the last sent.
    void runUntil(quint8 command)
    {
        // Capped at 100000 answers so a run that never reaches the command ends and fails on its
        // checks instead of looping forever; if the command is already last, nothing is answered.
        for (int guard = 0; guard < 100000 && lastCommand() != command; ++guard)
            answer();
    }
    void begin(const FirmwareImage &img)
    {
        u.setImage(img);
        u.start();
    }
    // Target addresses of the write (0x2B) frames in send order, read from bytes 5 to 8, low byte
    // first.
    QList<quint32> writeOrder() const
    {
        QList<quint32> out;
        for (const QByteArray &f : sent) {
            if (quint8(f.at(2)) == 0x2B)
                out << (quint32(quint8(f.at(5))) | quint32(quint8(f.at(6))) << 8 | quint32(quint8(f.at(7))) << 16
                        | quint32(quint8(f.at(8))) << 24);
        }
        return out;
    }
};

} // namespace

class TestFirmwareUpdater : public QObject
{
    Q_OBJECT
private slots:
    void blocks_data();
    void blocks();
    void sectors_data();
    void sectors();
    void progress_data();
    void progress();
    void entryTriedTwentyOneTimes();
    void sixthTimeoutInARowFails_data();
    void sixthTimeoutInARowFails();
    void goodAnswerRestartsTheCount();
    void badAnswerResendsTheSameBlock_data();
    void badAnswerResendsTheSameBlock();
    void nothingAfterTheEnd_data();
    void nothingAfterTheEnd();
    void foundInBootloaderWaitsForStart();
};

void TestFirmwareUpdater::blocks_data()
{
    QTest::addColumn<QList<quint32>>("starts");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<quint32>>("order");

    // 100 bytes make one full 64-byte block at 0x08008000 and one of 36 bytes at 0x08008040.
    QTest::newRow("100 bytes: a full and a padded block")
        << QList<quint32>{0x08008000} << QList<int>{100} << QList<quint32>{0x08008000, 0x08008040};
    // 0x400 bytes are 16 blocks; the word at offset 0x200 lies wholly in block 8, so blocks 0-7 go
    // first, then the seven from 0x08008240, then block 8.
    QTest::newRow("code word block last")
        << QList<quint32>{0x08008000} << QList<int>{0x400}
        << addresses(0x08008000, 8) + addresses(0x08008240, 7) + QList<quint32>{0x08008200};
    // blocks at 0x080081C8 and 0x08008208 share the word's 11 bytes
    QTest::newRow("code word straddling two blocks")
        << QList<quint32>{0x08008008} << QList<int>{0x400}
        << addresses(0x08008008, 7) + addresses(0x08008248, 7) + QList<quint32>{0x080081C8, 0x08008208};
    // 128 bytes give two blocks; the second segment's eight blocks start at 0x08008100, and the
    // one at 0x08008200 holding the word follows the three after it.
    QTest::newRow("two segments, word in the second")
        << QList<quint32>{0x08000000, 0x08008100} << QList<int>{128, 0x200}
        << addresses(0x08000000, 2) + addresses(0x08008100, 4) + addresses(0x08008240, 3) + QList<quint32>{0x08008200};
    // Blocks start at the segment's own address, not a 64-byte boundary: 65 bytes at 0x08000010
    // give a full block, then one byte at 0x08000050.
    QTest::newRow("unaligned segment end")
        << QList<quint32>{0x08000010} << QList<int>{65} << QList<quint32>{0x08000010, 0x08000050};
}

void TestFirmwareUpdater::blocks()
{
    QFETCH(QList<quint32>, starts);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<quint32>, order);
    const FirmwareImage img = imageOf(starts, sizes);
    Driver d;
    d.begin(img);
    // Runs until the jump command (0x3D), that is, after every block has been answered.
    d.runUntil(0x3D);
    QCOMPARE(d.writeOrder(), order);
    QCOMPARE(d.u.blockCount(), quint32(order.size()));

    // each block: its segment's bytes from its address, then 0xFF to 64
    for (const QByteArray &f : qAsConst(d.sent)) {
        if (quint8(f.at(2)) != 0x2B)
            continue;
        // A write frame is 75 bytes: five header bytes, the 4-byte address, 64 data bytes and two
        // closing bytes.
        QCOMPARE(f.size(), 75);
        const quint32 at = quint32(quint8(f.at(5))) | quint32(quint8(f.at(6))) << 8 | quint32(quint8(f.at(7))) << 16
            | quint32(quint8(f.at(8))) << 24;
        // upperBound gives the first segment starting after the block, so stepping back one gives
        // the segment that contains it.
        auto seg = img.segments.upperBound(at);
        --seg;
        QByteArray expected = seg.value().mid(int(at - seg.key()), 64);
        // A segment's short last block is padded with 0xFF; in the first row the block at
        // 0x08008040 holds 36 pattern bytes and 28 bytes 0xFF.
        expected.append(QByteArray(64 - expected.size(), char(0xFF)));
        QCOMPARE(f.mid(9, 64), expected);
    }
}

void TestFirmwareUpdater::sectors_data()
{
    QTest::addColumn<QList<quint32>>("starts");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("erased");

    // These rows place sector 2 at 0x08008000-0x0800BFFF, so 0x2A000 bytes from 0x08008000 touch
    // sectors 2 to 5.
    QTest::newRow("0x08008000-0x08031FFF")
        << QList<quint32>{0x08008000} << QList<int>{0x2A000} << QList<int>{2, 3, 4, 5};
    QTest::newRow("one byte of sector 0") << QList<quint32>{0x08000000} << QList<int>{1} << QList<int>{0};
    QTest::newRow("ends on a sector's last byte") << QList<quint32>{0x08008000} << QList<int>{0x4000} << QList<int>{2};
    // One byte past 0x0800BFFF already reaches sector 3.
    QTest::newRow("one byte past it") << QList<quint32>{0x08008000} << QList<int>{0x4001} << QList<int>{2, 3};
    // 0x080E0010 falls in sector 11, and no sector between the two segments is erased.
    QTest::newRow("two segments far apart")
        << QList<quint32>{0x08008000, 0x080E0010} << QList<int>{16, 16} << QList<int>{2, 11};
    QTest::newRow("the whole flash") << QList<quint32>{0x08000000} << QList<int>{0x100000}
                                     << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
}

void TestFirmwareUpdater::sectors()
{
    QFETCH(QList<quint32>, starts);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, erased);
    Driver d;
    d.begin(imageOf(starts, sizes));
    // Stops at the first write frame, by which point every erase frame has been answered.
    d.runUntil(0x2B);
    QList<int> got;
    for (const QByteArray &f : qAsConst(d.sent)) {
        if (quint8(f.at(2)) == 0x43) {
            // Erase frames are eight bytes with the sector number in byte 5, and the sectors must
            // come in this order.
            QCOMPARE(f.size(), 8);
            got << quint8(f.at(5));
        }
    }
    QCOMPARE(got, erased);
    QCOMPARE(d.u.state(), FirmwareUpdater::Writing);
}

void TestFirmwareUpdater::progress_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QList<int>>("percents");
    QTest::newRow("1") << 1 << QList<int>{0, 100};
    QTest::newRow("3") << 3 << QList<int>{0, 33, 66, 100};
    // Each percent is 100*k/n rounded down, after a leading 0: for 7 blocks, 3*100/7 = 42.8 gives
    // 42 and 4*100/7 = 57.1 gives 57.
    QTest::newRow("7") << 7 << QList<int>{0, 14, 28, 42, 57, 71, 85, 100};
}

void TestFirmwareUpdater::progress()
{
    QFETCH(int, blocks);
    QFETCH(QList<int>, percents);
    Driver d;
    // blocks*64 bytes at 0x08000000 give exactly that many full blocks and, for these counts, stop
    // short of kWordAt.
    d.begin(imageOf({0x08000000}, {blocks * 64}));
    d.runUntil(0x3D);
    QCOMPARE(d.percents, percents);
    // Answering the jump finishes the update once and returns the updater to Idle.
    d.answer();
    QCOMPARE(d.successes, 1);
    QCOMPARE(d.u.state(), FirmwareUpdater::Idle);
}

void TestFirmwareUpdater::entryTriedTwentyOneTimes()
{
    Driver d;
    d.begin(imageOf({0x08008000}, {0x400}));
    // Timeouts beyond the failure check that nothing more is sent after it.
    for (int i = 0; i < 25; ++i)
        d.timeout();
    // start() sends the first entry frame, 20 timeouts resend it, and the 21st timeout fails.
    QCOMPARE(d.sent.size(), 21);
    for (const QByteArray &f : qAsConst(d.sent))
        QCOMPARE(f, QByteArray::fromHex("a5016e0700") + QByteArray("ORVBOOT") + d.sent.first().right(2));
    QCOMPARE(d.failures, QStringList{QStringLiteral("Не удалось перевести устройство в режим загрузчика")});
    QCOMPARE(d.u.state(), FirmwareUpdater::Stopped);
}

void TestFirmwareUpdater::sixthTimeoutInARowFails_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("information") << 0x02 << QStringLiteral("Не удалось получить информацию о загрузчике");
    QTest::newRow("erase") << 0x43 << QStringLiteral("Не удалось полностью стереть память");
    QTest::newRow("write") << 0x2B << QStringLiteral("Не удалось полностью отправить прошивку");
    QTest::newRow("jump") << 0x3D << QStringLiteral("Не удалось выполнить прыжок в программу");
}

void TestFirmwareUpdater::sixthTimeoutInARowFails()
{
    QFETCH(int, command);
    QFETCH(QString, text);
    Driver d;
    d.begin(imageOf({0x08008000}, {0x100}));
    d.runUntil(quint8(command));
    const QByteArray frame = d.sent.last();
    const int before = d.sent.size();
    // Each of five timeouts in a row resends the stage's last frame unchanged.
    for (int i = 0; i < 5; ++i)
        d.timeout();
    QCOMPARE(d.sent.size(), before + 5);
    for (int i = before; i < d.sent.size(); ++i)
        QCOMPARE(d.sent.at(i), frame);
    QVERIFY(d.failures.isEmpty());
    // The sixth timeout ends the update with the stage's own message and sends nothing.
    d.timeout();
    QCOMPARE(d.failures, QStringList{text});
    QCOMPARE(d.sent.size(), before + 5);
    QCOMPARE(d.u.state(), FirmwareUpdater::Stopped);
}

void TestFirmwareUpdater::goodAnswerRestartsTheCount()
{
    Driver d;
    d.begin(imageOf({0x08008000}, {0x100}));
    d.runUntil(0x2B);
    for (int i = 0; i < 5; ++i)
        d.timeout();
    // A good answer resets the count of timeouts in a row and moves on to the next block, so five
    // more timeouts are again survived.
    d.answer();
    for (int i = 0; i < 5; ++i)
        d.timeout();
    QVERIFY(d.failures.isEmpty());
    QCOMPARE(d.u.state(), FirmwareUpdater::Writing);
    // Sixth timeout in a row since the answer.
    d.timeout();
    QCOMPARE(d.failures.size(), 1);
}

void TestFirmwareUpdater::badAnswerResendsTheSameBlock_data()
{
    QTest::addColumn<QByteArray>("answer");
    QByteArray good = SimBootloader::frame(1, 0x2B, QByteArray(1, 0));
    QByteArray badCrc = good;
    // Flips the lowest bit of the last byte, leaving address, command and length intact.
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    QTest::newRow("wrong crc") << badCrc;
    QTest::newRow("other address") << SimBootloader::frame(2, 0x2B, QByteArray(1, 0));
    QTest::newRow("other command") << SimBootloader::frame(1, 0x43, QByteArray(1, 0));
    QTest::newRow("cut short") << good.left(5);
    // The header claims a 0x40-byte payload, yet the frame ends right after the length bytes.
    QTest::newRow("length past the end") << QByteArray::fromHex("a5012b4000");
}

void TestFirmwareUpdater::badAnswerResendsTheSameBlock()
{
    QFETCH(QByteArray, answer);
    Driver d;
    d.begin(imageOf({0x08008000}, {0x100}));
    d.runUntil(0x2B);
    // The first block is answered so that the block under test is the second one sent.
    d.answer();
    const QByteArray block = d.sent.last();
    const quint32 acked = d.u.answeredBlocks();
    const int before = d.sent.size();
    // Eight bad answers, more than the six timeouts that end a stage, each resend the same block
    // without failing or raising the acknowledged count.
    for (int i = 0; i < 8; ++i)
        d.u.handleResponse(answer);
    QCOMPARE(d.sent.size(), before + 8);
    QCOMPARE(d.sent.last(), block);
    QCOMPARE(d.u.answeredBlocks(), acked);
    QVERIFY(d.failures.isEmpty());
    // A proper answer then acknowledges exactly one block and moves to the next.
    d.answer();
    QCOMPARE(d.u.answeredBlocks(), acked + 1);
    QVERIFY(d.sent.last() != block);
}

void TestFirmwareUpdater::nothingAfterTheEnd_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("cancel") << QStringLiteral("cancel");
    QTest::newRow("failure") << QStringLiteral("failure");
    QTest::newRow("success") << QStringLiteral("success");
}

void TestFirmwareUpdater::nothingAfterTheEnd()
{
    QFETCH(QString, end);
    Driver d;
    d.begin(imageOf({0x08008000}, {0x100}));
    d.runUntil(0x2B);
    // The three ways an update ends: the operator cancels, six timeouts at the write stage, or the
    // jump is answered.
    if (end == QLatin1String("cancel")) {
        d.u.cancel();
        QCOMPARE(d.failures, QStringList{QStringLiteral("Обновление ПО остановлено пользователем")});
    } else if (end == QLatin1String("failure")) {
        for (int i = 0; i < 6; ++i)
            d.timeout();
        QCOMPARE(d.failures.size(), 1);
    } else {
        d.runUntil(0x3D);
        d.answer();
        QCOMPARE(d.successes, 1);
    }
    const int sent = d.sent.size();
    const int percents = d.percents.size();
    const QByteArray last = d.sent.last();
    // After the end, a matching answer, garbage and 30 timeouts must send no frame and emit no
    // further percent, success or failure.
    d.u.handleResponse(SimBootloader::frame(1, quint8(last.at(2)), QByteArray(1, 0)));
    d.u.handleResponse(QByteArray("garbage"));
    for (int i = 0; i < 30; ++i)
        d.timeout();
    QCOMPARE(d.sent.size(), sent);
    QCOMPARE(d.percents.size(), percents);
    QCOMPARE(d.failures.size() + d.successes, 1);
}

void TestFirmwareUpdater::foundInBootloaderWaitsForStart()
{
    Driver d;
    // With the device marked as already in the bootloader and no image set, start() still sends
    // the entry frame first.
    d.u.setDeviceInBootloader(true);
    d.u.start();
    QVERIFY(!d.u.waitingForStart());
    d.answer(); // entry
    QCOMPARE(d.lastCommand(), quint8(0x02));
    QVERIFY(!d.u.waitingForStart());
    // Answering the information request sends nothing further; the updater reports readyForStart
    // once and waits in ReadingInfo.
    d.answer(); // information
    QCOMPARE(d.sent.size(), 2);
    QCOMPARE(d.ready, 1);
    QVERIFY(d.u.waitingForStart());
    QCOMPARE(d.u.state(), FirmwareUpdater::ReadingInfo);

    d.u.setImage(imageOf({0x08008000}, {0x100}));
    d.u.setDeviceInBootloader(false);
    // startErase resumes from the wait with the newly set image and sends the erase frame at once.
    d.u.startErase();
    QCOMPARE(d.sent.size(), 3);
    // One payload byte, sector 2, where 0x08008000 lies according to the sector rows.
    QCOMPARE(d.sent.last(), QByteArray::fromHex("a501430100") + QByteArray(1, 2) + d.sent.last().right(2));
    QVERIFY(!d.u.waitingForStart());
}

QTEST_GUILESS_MAIN(TestFirmwareUpdater)
#include "tst_firmwareupdater.moc"
