#include "livefixture.h"
#include "mainwindowprobe.h"

#include <QElapsedTimer>
#include <QSignalSpy>

// The rate scan of a connect against a controller that answers late, over a
// line that garbles what goes out at another rate than the receiver's.
class TestRateScan : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(prepareLive()); }
    void init();
    void cleanup() { QVERIFY2(stopLive(), "a message box was left open"); }
    void lateController_data();
    void lateController();

private:
    // How long the window is kept from its events once the controller has
    // heard a frame at its rate: until the worker's next frame has gone out
    // (the window steps the rate late), or until the worker has read the late
    // answer in that frame's wait.
    enum Busy { NotBusy, UntilNextFrame, UntilAnswerRead };
    // In place of a delay: each answer goes out as the next frame is heard.
    static constexpr int kFrameLate = -1;
    int heardAt(int baud) const;
    void linkHoldsAt(int baud);
    void scanEndsUnanswered(const QSignalSpy &steps, int baud);

    LogMark logStart;
};

void TestRateScan::init()
{
    QVERIFY(startEmulator());
    sim->setPaced(true);
    logStart = LogMark();
    showWindow();
}

// Frames the controller heard at this rate.
int TestRateScan::heardAt(int baud) const
{
    const QList<orvenksim::SimFrame> frames = sim->requests();
    return int(std::count_if(frames.begin(), frames.end(),
                             [baud](const orvenksim::SimFrame &f) { return f.lineBaud == baud; }));
}

// Up at the controller's rate, and it stays up: the controller goes on answering.
void TestRateScan::linkHoldsAt(int baud)
{
    MainWindowProbe probe(window);
    const QString established = state::establishedStatus(baud);
    QVERIFY2(probe.waitStatus(established, 8000), qPrintable(probe.status()));
    QCOMPARE(probe.settings()->baudRate(), baud);
    const int answered = sim->answeredCount();
    QVERIFY(QTest::qWaitFor([&] { return sim->answeredCount() >= answered + 4; }, 5000));
    QCOMPARE(sim->lineBaudRate(), baud);
    QCOMPARE(probe.status(), established);
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(logStart.count(QStringLiteral("Связь установлена")), 1);
    QCOMPARE(logStart.count(QStringLiteral("Связь потеряна")), 0);
}

// Every answer came after its wait: the scan ran its course, the link never came up.
void TestRateScan::scanEndsUnanswered(const QSignalSpy &steps, int baud)
{
    MainWindowProbe probe(window);
    QVERIFY(boxes->waitForBoxes(2, 8000));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Ошибка подключения"));
    QCOMPARE(boxes->boxes().at(1).title, QStringLiteral("Связь потеряна"));
    QStringList seen;
    for (const auto &args : steps)
        seen << args.first().toString();
    QCOMPARE(seen, (QStringList{"19200", "38400", "57600", "9600", "19200", "38400", "57600", "9600"}));
    QVERIFY(probe.waitLinkEnded(3000));
    QCOMPARE(logStart.count(QStringLiteral("Связь установлена")), 0);
    QCOMPARE(logStart.count(QStringLiteral("Связь не установлена")), 1);
    // It heard the requests sent at its rate and answered each, late.
    const int heard = heardAt(baud);
    QVERIFY(heard >= 2);
    QVERIFY(QTest::qWaitFor([&] { return sim->answeredCount() == heard; }, 1000));
}

void TestRateScan::lateController_data()
{
    QTest::addColumn<int>("simBaud");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("busy");
    QTest::newRow("9600, 150 ms") << 9600 << 150 << int(NotBusy);
    QTest::newRow("57600, 150 ms") << 57600 << 150 << int(NotBusy);
    // Held, the window relies on the late answer coming inside the next
    // frame's wait: the controller answers each frame as it hears the next,
    // whichever thread runs late.
    QTest::newRow("9600, a frame late, steps late") << 9600 << kFrameLate << int(UntilNextFrame);
    QTest::newRow("57600, a frame late, steps late") << 57600 << kFrameLate << int(UntilNextFrame);
    QTest::newRow("9600, a frame late, busy through the answer") << 9600 << kFrameLate << int(UntilAnswerRead);
    QTest::newRow("57600, a frame late, busy through the answer") << 57600 << kFrameLate << int(UntilAnswerRead);
    QTest::newRow("9600, 250 ms") << 9600 << 250 << int(NotBusy);
    QTest::newRow("57600, 250 ms") << 57600 << 250 << int(NotBusy);
}

// The operator connects at 9600, the scan's first rate. The first wait of a
// connection is shorter than 250 ms and the wire time: such an answer is
// only ever read in the wait of a later frame at the same rate.
void TestRateScan::lateController()
{
    QFETCH(int, simBaud);
    QFETCH(int, delayMs);
    QFETCH(int, busy);
    MainWindowProbe probe(window);
    sim->setBaudRate(simBaud);
    if (delayMs == kFrameLate)
        sim->setAnswerWithNextRequest(true);
    else
        sim->setReplyDelayMs(delayMs);
    auto *rates = probe.settings()->findChild<QComboBox *>(QStringLiteral("comboBox_BAUDRATE"));
    QSignalSpy steps(rates, &QComboBox::currentTextChanged);
    QVERIFY(probe.connectAsOperator(port()));

    if (busy != NotBusy) {
        // From the first frame at the controller's rate, the window handles
        // nothing while the worker goes on.
        QVERIFY(QTest::qWaitFor([&] { return heardAt(simBaud) > 0; }, 3000));
        QElapsedTimer clock;
        clock.start();
        const auto done
            = [&] { return busy == UntilNextFrame ? heardAt(simBaud) > 1 : probe.work()->ledger().answersNoted() > 0; };
        while (!done() && clock.elapsed() < 2000)
            QThread::msleep(1);
        QVERIFY(done());
    }
    if (delayMs < 200 || busy != NotBusy) {
        linkHoldsAt(simBaud);
        return;
    }
    // Left to itself the window may or may not step the rate before the
    // worker's next frame goes out; either way the link is never up at another rate.
    QVERIFY(QTest::qWaitFor([&] { return boxes->count() > 0 || probe.status().startsWith(state::establishedPrefix()); },
                            8000));
    if (boxes->count() > 0)
        scanEndsUnanswered(steps, simBaud);
    else
        linkHoldsAt(simBaud);
}

QTEST_MAIN(TestRateScan)
#include "tst_ratescan.moc"
