#include "livefixture.h"
#include "mainwindowprobe.h"
#include "simdevice.h"
#include "testhelpers.h"
#include "workerstamps.h"

#include <QComboBox>
#include <QSignalSpy>

#include <optional>

using orvenksim::SimFrame;

namespace {
// Beyond a frame's wait: the worker's pauses around it (15 ms), its work,
// and a lock held by a thread that was put off the CPU meanwhile.
constexpr int kFrameSlackMs = 200;
// Over all frames: what the pauses and the work add up to.
constexpr int kScanSlackMs = 1500;
} // namespace

// A connect over a line that never carries a good answer, and a rate change
// whose acknowledgement names another rate than the program's.
class TestLineFaults : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(prepareLive()); }
    void init();
    void cleanup() { QVERIFY2(stopLive(), "a message box was left open"); }
    void noGoodAnswerFailsConnection_data();
    void noGoodAnswerFailsConnection();
    void rollbackToAcknowledgedRate_data();
    void rollbackToAcknowledgedRate();

private:
    LogMark logStart;
    // Outlives the window, whose worker may stamp until the window is gone.
    std::optional<WorkerStamps> stamps;
};

void TestLineFaults::init()
{
    QVERIFY(startEmulator());
    logStart = LogMark();
    showWindow();
}

void TestLineFaults::noGoodAnswerFailsConnection_data()
{
    QTest::addColumn<bool>("garbled");
    QTest::addColumn<int>("waitMs"); // the worker's wait of a frame
    QTest::newRow("silent") << false << 200;
    QTest::newRow("bad checksum from the first answer") << true << 630;
}

// The scan steps on each failed frame; the eighth ends the attempt. A
// garbled answer gives the worker its longer wait. A frame that left at the
// old rate before the window stepped is not counted, but its wait is spent.
// No frame takes more of the worker's own time than its wait and the pauses
// around it, nor do all of them together: the scan adds no wait of its own.
void TestLineFaults::noGoodAnswerFailsConnection()
{
    QFETCH(bool, garbled);
    QFETCH(int, waitMs);
    MainWindowProbe probe(window);
    stamps.emplace();
    stamps->timeouts(probe.work());
    stamps->responses(probe.work());
    sim->setSilent(!garbled);
    sim->setBadChecksum(garbled);
    auto *rates = probe.settings()->findChild<QComboBox *>(QStringLiteral("comboBox_BAUDRATE"));
    QSignalSpy steps(rates, &QComboBox::currentTextChanged);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(boxes->waitForBoxes(1, 16 * waitMs + 3000));
    const int frames = int(sim->requests().size());
    QVERIFY2(frames >= 8, qPrintable(QString::number(frames)));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Ошибка подключения"));
    QVERIFY(
        boxes->boxes().at(0).text.startsWith(QStringLiteral("Связь не установлена. Проверьте параметры подключения")));
    QStringList seen;
    for (const auto &args : steps)
        seen << args.first().toString();
    QCOMPARE(seen, (QStringList{"19200", "38400", "57600", "9600", "19200", "38400", "57600", "9600"}));
    QVERIFY(probe.waitLinkEnded(3000));
    QCOMPARE(probe.connectButton()->text(), QStringLiteral("Подключиться"));
    QCOMPARE(logStart.count(QStringLiteral("Связь установлена")), 0);
    QCOMPARE(logStart.count(QStringLiteral("Связь не установлена")), 1);
    if (garbled)
        QVERIFY(sim->answeredCount() >= 2);

    // Read once the worker has ended: every frame after the first lies
    // between two of its stamps.
    const QList<qint64> own = stamps->ownGaps();
    QStringList shown;
    for (qint64 ms : own)
        shown << QString::number(ms);
    const QString times = QStringLiteral("own times %1 ms, wait %2 ms").arg(shown.join(' ')).arg(waitMs);
    QVERIFY2(own.size() >= 7, qPrintable(times));
    qint64 total = 0;
    for (qint64 ms : own) {
        QVERIFY2(ms < waitMs + kFrameSlackMs, qPrintable(times));
        total += ms;
    }
    QVERIFY2(total < own.size() * waitMs + kScanSlackMs, qPrintable(times));
}

void TestLineFaults::rollbackToAcknowledgedRate_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("acknowledged");
    QTest::newRow("at 9600, 38400 asked, 19200 named") << 9600 << 38400 << 19200;
    QTest::newRow("at 57600, 9600 asked, 38400 named") << 57600 << 9600 << 38400;
}

// The controller names a rate in its acknowledgement and stays at it: the
// new rate brings no answer, and the rollback goes to the named rate, where
// the link goes on.
void TestLineFaults::rollbackToAcknowledgedRate()
{
    QFETCH(int, current);
    QFETCH(int, requested);
    QFETCH(int, acknowledged);
    QVERIFY(connectLive(current));
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor([&] { return probe.work()->requestCount() == 0 && probe.storedSettingsRead(); }, 10000));
    sim->setKeepRateOnChange(true);
    sim->setRateAnswered(acknowledged);

    // What the rate dialog does once a rate is chosen.
    probe.setRequestedBaud(requested);
    probe.setOldBaud(current);
    const char request[] = {char(CMD_SET_BAUDRATE), char(orvenksim::codeFromBaud(requested)), 0};
    probe.work()->addToRequestList(QByteArray(request, 3));
    QVERIFY(QTest::qWaitFor([&] { return probe.restoreTimer()->isActive(); }, 3000));
    QCOMPARE(probe.oldBaud(), acknowledged);
    QCOMPARE(probe.work()->baudRate(), requested);
    sim->setBaudRate(acknowledged);

    QVERIFY(boxes->waitForBoxes(1, 6000));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Изменить скорость"));
    QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("Не удалось изменить скорость"));
    QCOMPARE(probe.status(), state::establishedStatus(acknowledged));
    QCOMPARE(probe.settings()->baudRate(), acknowledged);
    QCOMPARE(probe.work()->baudRate(), acknowledged);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return logStart.lines()
                       .filter(QStringLiteral("|[П]|Неудачная попытка изменить скорость на %1|Текущая скорость: %2|")
                                   .arg(requested)
                                   .arg(acknowledged))
                       .size()
                == 1;
        },
        2000));

    // The controller answers at the named rate, longer than four failed transactions.
    const int answered = sim->answeredCount();
    QTest::qWait(3500);
    QVERIFY(sim->answeredCount() > answered + 3);
    QCOMPARE(sim->requests().last().lineBaud, acknowledged);
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(logStart.count(QStringLiteral("Связь потеряна")), 0);
    QCOMPARE(probe.status(), state::establishedStatus(acknowledged));
}

QTEST_MAIN(TestLineFaults)
#include "tst_linefaults.moc"
