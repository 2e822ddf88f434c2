// A connected main window watching the emulated installation.
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QThread>

#include <algorithm>

using orvenksim::SimController;
using orvenksim::SimFrame;
using orvenksim::SimLight;

namespace {

QString serialText(quint64 serial)
{
    const QString d = QStringLiteral("%1").arg(serial, 16, 16, QLatin1Char('0')).toUpper();
    return d.mid(0, 4) + ' ' + d.mid(4, 4) + ' ' + d.mid(8, 4) + ' ' + d.mid(12, 4);
}

QString modeText(int mode)
{
    return mode == 0 ? QStringLiteral("Выкл") : mode == 30 ? QStringLiteral("Дежурный") : QStringLiteral("Тревожный");
}

// The requests with this command code ("$AACC...") from index from on, and
// where given, their places among all the requests.
QList<SimFrame> requestsWith(const SimController *sim, const QByteArray &code, int from = 0,
                             QList<int> *places = nullptr)
{
    QList<SimFrame> out;
    const QList<SimFrame> frames = sim->requests();
    for (int i = from; i < frames.size(); ++i) {
        if (frames.at(i).bytes.mid(3, 2) == code) {
            out << frames.at(i);
            if (places)
                *places << i;
        }
    }
    return out;
}

// The poll timer seen from the window: for each tick, whether the worker's
// queue held requests as it came, and the temperature banks it sent, with
// the queue and the line as each was queued.
class RefreshRecorder : public QObject
{
public:
    struct Tick {
        qint64 atMs = 0;
        bool queueBusy = false;
        QList<int> banks;
        int queuedWithBank = 0; // the bank and the requests ahead of it
        int carriedAtBank = 0; // frames the line had carried by then
    };

    RefreshRecorder(MainWindow *window, const SimController *line) : probe(window), sim(line)
    {
        clock.start();
        probe.pollTimer()->installEventFilter(this);
        // Runs after the window's own slot, which was connected first.
        connect(probe.pollTimer(), &QTimer::timeout, this, [this] { inTick = false; });
        connect(window, &MainWindow::addRequest, this, [this](const QByteArray &request) {
            if (request.size() < 2 || quint8(request.at(0)) != CMD_GET_LIGHTS_TEMPERATURE_BANK)
                return;
            if (inTick) {
                // The worker's queue first: the line only grows meanwhile.
                Tick &tick = ticks.last();
                tick.banks << quint8(request.at(1));
                tick.queuedWithBank = probe.work()->requestCount();
                tick.carriedAtBank = int(sim->requests().size());
            } else
                ++strayBanks;
        });
    }

    QList<Tick> ticks;
    int strayBanks = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            // Read before the window reads it: only the worker empties the
            // queue meanwhile, so an empty queue here is empty there.
            ticks.append({clock.elapsed(), probe.work()->requestCount() != 0, {}});
            inTick = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindowProbe probe;
    const SimController *sim;
    QElapsedTimer clock;
    bool inTick = false;
};

} // namespace

class TestMonitoringLive : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void rowsFollowTheLights();
    void sortingIsNumeric();
    void inputStates_data();
    void inputStates();
    void enclosureAndSensor();
    void alarmEndsWhenAllNormal();
    void stopThenStartInOnePoll();
    void storedSettingsReadOnce();
    void lateWindowAtLinkUp();
    void refreshPace_data();
    void refreshPace();

private:
    void connectAt(int baud);
    QTableWidget *table() const { return MainWindowProbe(window).ui()->tableWidget_LIGHTS; }
    int row(int address) const;
    QString cell(int address, int column) const;
    bool tableMatches(const QList<SimLight> &lights) const;
    QLabel *label(const QString &name) const { return window->findChild<QLabel *>(name); }
    QList<SimLight> smallInstallation() const;

    RecordingAlarmSound sound;
};

void TestMonitoringLive::initTestCase()
{
    QVERIFY(prepareLive());
    AlarmSound::install(&sound);
}

void TestMonitoringLive::cleanupTestCase()
{
    AlarmSound::install(nullptr);
}

void TestMonitoringLive::init()
{
    sound.clear();
    QVERIFY(startLive());
}

void TestMonitoringLive::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

void TestMonitoringLive::connectAt(int baud)
{
    QVERIFY(connectLive(baud));
}

int TestMonitoringLive::row(int address) const
{
    for (int r = 0; r < table()->rowCount(); ++r) {
        if (table()->item(r, 1) && table()->item(r, 1)->text() == QString::number(address))
            return r;
    }
    return -1;
}

QString TestMonitoringLive::cell(int address, int column) const
{
    const int r = row(address);
    const QTableWidgetItem *item = r < 0 ? nullptr : table()->item(r, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// Every stored light has its row, with the cells its state gives; no other rows.
bool TestMonitoringLive::tableMatches(const QList<SimLight> &lights) const
{
    if (table()->rowCount() != lights.size())
        return false;
    const QString none = QStringLiteral("<none>");
    for (const SimLight &l : lights) {
        const QString group = l.group == 0 ? QStringLiteral("Нет группы") : QStringLiteral("Группа %1").arg(l.group);
        const QStringList want = l.online
            ? QStringList{QStringLiteral("Подключен"),
                          QStringLiteral("Линия %1").arg(l.line),
                          group,
                          modeText(l.mode),
                          QStringLiteral("%1 °С").arg(l.temperature),
                          serialText(l.serial)}
            : QStringList{QStringLiteral("Отключен"), none, group, none, none, serialText(l.serial)};
        const QStringList have{cell(l.address, 0), cell(l.address, 2), cell(l.address, 3),
                               cell(l.address, 4), cell(l.address, 5), cell(l.address, 6)};
        if (have != want)
            return false;
    }
    return true;
}

QList<SimLight> TestMonitoringLive::smallInstallation() const
{
    QList<SimLight> lights;
    const int addresses[] = {3, 7, 12, 40, 100};
    for (int i = 0; i < 5; ++i) {
        SimLight l;
        l.address = addresses[i];
        l.serial = 0x0011223344556600ULL + quint64(addresses[i]);
        l.line = 1 + i % 2;
        l.group = i == 2 ? 0 : 10 - 4 * (i % 3);
        l.mode = i == 1 ? 100 : 30;
        l.temperature = 20 + i;
        l.online = i != 3;
        lights << l;
    }
    return lights;
}

void TestMonitoringLive::rowsFollowTheLights()
{
    sim->setLights(smallInstallation());
    connectAt(57600);
    QVERIFY(QTest::qWaitFor([&] { return tableMatches(sim->lights()); }, 10000));
    MainWindowProbe probe(window);
    QCOMPARE(probe.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("5"));
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_CNT_ADDR->text(), QStringLiteral("4"), 10000);
    QCOMPARE(table()->item(row(7), 0)->foreground().color(), QColor(Qt::red));
    QVERIFY(table()->item(row(40), 6)->font().bold());

    // Mode through the status poll, temperature through the banks, link
    // through the online bitmap and the full data.
    // (The bitmap is asked when the connected count changes.)
    sim->setLightMode(3, 0);
    sim->setLightTemperature(12, -7);
    sim->setLightOnline(100, false);
    QVERIFY(QTest::qWaitFor([&] { return tableMatches(sim->lights()); }, 10000));
    sim->setLightOnline(40, true);
    QVERIFY(QTest::qWaitFor([&] { return tableMatches(sim->lights()); }, 10000));
    QVERIFY(!table()->item(row(40), 6)->font().bold());
    QCOMPARE(table()->item(row(100), 6)->foreground().color(), QColor(150, 150, 150));

    // The columns keep their fixed widths.
    const QHeaderView *header = table()->horizontalHeader();
    for (int c = 0; c < 7; ++c)
        QVERIFY(header->sectionResizeMode(c) != QHeaderView::ResizeToContents);
    QCOMPARE(header->sectionSize(1), 80);
}

void TestMonitoringLive::sortingIsNumeric()
{
    sim->setLights(smallInstallation());
    connectAt(57600);
    QVERIFY(QTest::qWaitFor([&] { return tableMatches(sim->lights()); }, 10000));
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r)
            out << table()->item(r, c)->text();
        return out;
    };
    table()->sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(column(1), (QStringList{"3", "7", "12", "40", "100"}));
    table()->sortByColumn(3, Qt::DescendingOrder);
    // Groups 10, 6, 0, 10, 6 by address 3, 7, 12, 40, 100.
    QStringList groups = column(3);
    QCOMPARE(groups,
             (QStringList{QStringLiteral("Группа 10"), QStringLiteral("Группа 10"), QStringLiteral("Группа 6"),
                          QStringLiteral("Группа 6"), QStringLiteral("Нет группы")}));
    // A temperature refresh re-sorts by the same column.
    sim->setLightTemperature(7, 30);
    QTRY_COMPARE_WITH_TIMEOUT(cell(7, 5), QStringLiteral("30 °С"), 5000);
    QCOMPARE(column(3), groups);
}

void TestMonitoringLive::inputStates_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::newRow("input 1 alarm") << 0 << 2 << QStringLiteral("ТРЕВОГА") << QStringLiteral("color: red; ");
    QTest::newRow("input 2 break") << 1 << 3 << QStringLiteral("ОБРЫВ") << QStringLiteral("color: #B8860B;");
    QTest::newRow("input 5 short") << 4 << 0 << QStringLiteral("КОРОТКОЕ ЗАМЫКАНИЕ")
                                   << QStringLiteral("color: #B8860B;");
    QTest::newRow("input 8 alarm") << 7 << 2 << QStringLiteral("ТРЕВОГА") << QStringLiteral("color: red; ");
}

void TestMonitoringLive::inputStates()
{
    QFETCH(int, input);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, style);
    sim->makeInstallation(4, 2, 8);
    connectAt(57600);
    MainWindowProbe probe(window);
    QLabel *inputLabel = label(QStringLiteral("label_INP%1").arg(input + 1));
    QTRY_COMPARE_WITH_TIMEOUT(inputLabel->text(), QStringLiteral("НОРМА"), 10000);
    QCOMPARE(inputLabel->styleSheet(), QStringLiteral("color: green; "));
    QCOMPARE(sound.count(RecordingAlarmSound::Play), 0);

    sim->setInput(input, state);
    QTRY_COMPARE_WITH_TIMEOUT(inputLabel->text(), text, 10000);
    QCOMPARE(inputLabel->styleSheet(), style);
    QCOMPARE(label(QStringLiteral("label_InpName%1").arg(input + 1))->styleSheet(),
             QStringLiteral("font-weight: bold;"));
    QVERIFY(probe.ui()->pushButton_AlarmSound->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 2000);

    // Silenced by the operator, in the window in front: the sound stops and
    // the state stays shown.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(probe.ui()->pushButton_AlarmSound, Qt::LeftButton);
    QVERIFY(!probe.ui()->pushButton_AlarmSound->isEnabled());
    QCOMPARE(sound.calls().last().event, RecordingAlarmSound::Stop);
    QTest::qWait(300);
    QCOMPARE(inputLabel->text(), text);
    QVERIFY(!probe.ui()->pushButton_AlarmSound->isEnabled());
}

void TestMonitoringLive::enclosureAndSensor()
{
    sim->makeInstallation(2, 1, 0);
    sim->setLightSensor(0);
    connectAt(57600);
    MainWindowProbe probe(window);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_case->text(), QStringLiteral("Корпус закрыт"), 10000);
    QCOMPARE(probe.ui()->label_INP9->text(), QStringLiteral("ВЫКЛ"));
    sim->setLightSensor(1);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_INP9->text(), QStringLiteral("ВКЛ"), 10000);

    sim->setTamperOpen(true);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_case->text(), QStringLiteral("Корпус вскрыт"), 10000);
    QCOMPARE(probe.ui()->label_case->styleSheet(), QStringLiteral("background-color: red; font-weight: bold;"));
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 2000);
    sim->setTamperOpen(false);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_case->text(), QStringLiteral("Корпус закрыт"), 10000);
    QCOMPARE(probe.ui()->label_case->styleSheet(), QStringLiteral("background-color: green; font-weight: normal;"));
    QVERIFY(!probe.ui()->pushButton_AlarmSound->isEnabled());
    QCOMPARE(sound.calls().last().event, RecordingAlarmSound::Stop);
}

void TestMonitoringLive::alarmEndsWhenAllNormal()
{
    sim->makeInstallation(2, 1, 0);
    connectAt(57600);
    MainWindowProbe probe(window);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_INP3->text(), QStringLiteral("НОРМА"), 10000);
    sim->setInput(2, 3);
    sim->setInput(5, 2);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_INP6->text(), QStringLiteral("ТРЕВОГА"), 10000);
    QVERIFY(probe.ui()->pushButton_AlarmSound->isEnabled());
    sim->setInput(2, 1);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_INP3->text(), QStringLiteral("НОРМА"), 10000);
    QVERIFY(probe.ui()->pushButton_AlarmSound->isEnabled());
    sim->setInput(5, 1);
    QTRY_VERIFY_WITH_TIMEOUT(!probe.ui()->pushButton_AlarmSound->isEnabled(), 10000);
    QCOMPARE(sound.calls().last().event, RecordingAlarmSound::Stop);
    QCOMPARE(label(QStringLiteral("label_InpName6"))->styleSheet(), QStringLiteral("font-weight: normal;"));
}

void TestMonitoringLive::stopThenStartInOnePoll()
{
    sim->makeInstallation(2, 1, 0);
    connectAt(57600);
    MainWindowProbe probe(window);
    sim->setInput(0, 2);
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_INP1->text(), QStringLiteral("ТРЕВОГА"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 2000);

    // In one step: input 1 back to normal, input 2 in alarm. Every poll
    // answer from here on carries both changes.
    sim->setInputs({{1, 2}, {0, 1}});
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_INP2->text(), QStringLiteral("ТРЕВОГА"), 10000);
    QCOMPARE(probe.ui()->label_INP1->text(), QStringLiteral("НОРМА"));
    QVERIFY(probe.ui()->pushButton_AlarmSound->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 2, 2000);
    QCOMPARE(sound.count(RecordingAlarmSound::Stop), 1);
    // The window keeps polling: the GUI thread is not stuck.
    const int polled = sim->requests().size();
    QVERIFY(QTest::qWaitFor([&] { return sim->requests().size() > polled + 5; }, 3000));
}

void TestMonitoringLive::storedSettingsReadOnce()
{
    sim->makeInstallation(8, 4, 8);
    connectAt(57600);
    MainWindowProbe probe(window);
    auto count = [&](const QByteArray &code, int from = 0) { return int(requestsWith(sim, code, from).size()); };
    // The window holds every alarm-time bank and binding. Status answers it
    // handled before the last of them came may have asked for them again.
    QVERIFY(QTest::qWaitFor([&] { return probe.storedSettingsRead(); }, 10000));
    QVERIFY(count("DB") >= 16 && count("D7") >= 8);
    // The worker sends an idle poll only with its queue empty. The first frame
    // after this point may have been taken before it; the idle poll after that
    // shows none of them queued or on the line.
    const int from = sim->requests().size() + 1;
    QVERIFY2(QTest::qWaitFor([&] { return count("EA", from) > 0; }, 10000), "the line stays silent");
    const int banks = count("DB");
    const int bindings = count("D7");
    const int polls = count("EA");
    QTest::qWait(2000);
    QCOMPARE(count("DB"), banks);
    QCOMPARE(count("D7"), bindings);
    QVERIFY(count("EA") > 20);
    QVERIFY2(count("EA") > polls, "the line stopped answering");
}

// A window that runs late while the link comes up finds a pile of status
// answers, each of which asks for the stored settings still missing; the
// reads of the lights still get through.
void TestMonitoringLive::lateWindowAtLinkUp()
{
    sim->makeInstallation(128, 8, 8);
    sim->setBaudRate(57600);
    MainWindowProbe probe(window);
    int timeouts = 0;
    connect(probe.work(), &SerialWork::timeout, this, [&] { ++timeouts; });
    int mostQueued = 0;
    connect(window, &MainWindow::addRequest, this,
            [&] { mostQueued = std::max(mostQueued, probe.work()->requestCount()); });
    QVERIFY(probe.connectAsOperator(port(), 3));
    // The worker polls on its own meanwhile, every few milliseconds.
    QThread::msleep(800);
    QVERIFY(probe.waitStatus(state::establishedStatus(57600)));
    QVERIFY2(QTest::qWaitFor([&] { return tableMatches(sim->lights()); }, 20000),
             qPrintable(QStringLiteral("%1 rows, %2 unread; %3 timeouts; %4 requests queued, %5 at most")
                            .arg(table()->rowCount())
                            .arg(probe.lights().unreadAddresses().size())
                            .arg(timeouts)
                            .arg(probe.work()->requestCount())
                            .arg(mostQueued)));
    QVERIFY(QTest::qWaitFor([&] { return probe.storedSettingsRead(); }, 10000));
    QVERIFY2(mostQueued < SerialWork::MaxQueued, qPrintable(QString::number(mostQueued)));
}

void TestMonitoringLive::refreshPace_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("interval");
    QTest::newRow("9600") << 9600 << 500;
    QTest::newRow("19200") << 19200 << 375;
    QTest::newRow("38400") << 38400 << 250;
    QTest::newRow("57600") << 57600 << 250;
}

void TestMonitoringLive::refreshPace()
{
    QFETCH(int, baud);
    QFETCH(int, interval);
    sim->makeInstallation(4, 2, 8);
    MainWindowProbe probe(window);
    RefreshRecorder recorder(window, sim);
    int timeouts = 0;
    connect(probe.work(), &SerialWork::timeout, &recorder, [&] { ++timeouts; });
    connectAt(baud);
    auto sentFrom = [&](int tick) {
        int n = 0;
        for (int i = tick; i < recorder.ticks.size(); ++i)
            n += recorder.ticks.at(i).banks.size();
        return n;
    };
    auto carried = [&] { return requestsWith(sim, "EB"); };
    // Let the start-up reads pass, then watch nine banks go out and reach the line.
    QVERIFY(QTest::qWaitFor(
        [&] { return probe.storedSettingsRead() && probe.ui()->label_CNT_ADDRS_IN_MEM->text() != state::noValue(); },
        10000));
    const int firstTick = recorder.ticks.size();
    QVERIFY(QTest::qWaitFor(
        [&] { return sentFrom(firstTick) >= 9 && carried().size() == sentFrom(0) + recorder.strayBanks; },
        20 * interval + 5000));
    const QList<RefreshRecorder::Tick> ticks = recorder.ticks;
    QList<int> linePos; // each bank's place among all the frames
    const QList<SimFrame> line = requestsWith(sim, "EB", 0, &linePos);
    const QString silent = QStringLiteral("; %1 timeouts").arg(timeouts);

    // Banks go out on ticks alone, one a tick at most, and the line carries
    // each once, in order.
    QCOMPARE(recorder.strayBanks, 0);
    QList<int> sent;
    QList<int> sentOnTick;
    for (int i = 0; i < ticks.size(); ++i) {
        QVERIFY2(ticks.at(i).banks.size() <= 1,
                 qPrintable(QStringLiteral("one tick sent %1 banks").arg(ticks.at(i).banks.size())));
        for (int bank : ticks.at(i).banks) {
            sent << bank;
            sentOnTick << i;
        }
    }
    QList<int> banks;
    for (const SimFrame &f : line)
        banks << f.bytes.mid(5, 2).toInt(nullptr, 16);
    QCOMPARE(banks, sent);

    QList<qint64> perTick;
    const int first = int(std::lower_bound(sentOnTick.cbegin(), sentOnTick.cend(), firstTick) - sentOnTick.cbegin());
    for (int k = first + 1; k < sent.size(); ++k) {
        QCOMPARE(sent.at(k), (sent.at(k - 1) + 1) % 4);
        // Ticks between the two that sent nothing: with the queue empty only
        // the fifth, after bank 3; a tick that found requests queued waits.
        int idle = 0;
        int waited = 0;
        for (int t = sentOnTick.at(k - 1) + 1; t < sentOnTick.at(k); ++t)
            ++(ticks.at(t).queueBusy ? waited : idle);
        const QString between
            = QStringLiteral("bank %1 after %2 idle and %3 waiting ticks").arg(sent.at(k)).arg(idle).arg(waited);
        if (sent.at(k) == 0)
            QVERIFY2(idle <= 1 && idle + waited >= 1, qPrintable(between));
        else
            QVERIFY2(idle == 0, qPrintable(between));
        // On the line the bank comes next: after the requests queued ahead
        // of it and the frame in flight, with no poll between.
        const RefreshRecorder::Tick &tick = ticks.at(sentOnTick.at(k));
        const int behind = linePos.at(k) - tick.carriedAtBank;
        QVERIFY2(behind <= tick.queuedWithBank,
                 qPrintable(QStringLiteral("bank %1 went out %2 frames after it was queued with %3")
                                .arg(sent.at(k))
                                .arg(behind)
                                .arg(tick.queuedWithBank)
                            + silent));
        const int spanned = sentOnTick.at(k) - sentOnTick.at(k - 1);
        perTick << (line.at(k).atMs - line.at(k - 1).atMs) / spanned;
    }
    // The ticks keep the rate's interval, on the line too; a late tick
    // followed by one on time moves neither median.
    QCOMPARE(probe.pollTimer()->interval(), interval);
    QList<qint64> tickGaps;
    for (int i = firstTick + 1; i < ticks.size(); ++i)
        tickGaps << ticks.at(i).atMs - ticks.at(i - 1).atMs;
    for (QList<qint64> *gaps : {&tickGaps, &perTick}) {
        std::sort(gaps->begin(), gaps->end());
        const qint64 median = gaps->at(gaps->size() / 2);
        QVERIFY2(median > interval * 85 / 100 && median < interval * 120 / 100,
                 qPrintable(QStringLiteral("median gap %1 ms").arg(median) + silent));
    }
}

QTEST_MAIN(TestMonitoringLive)
#include "tst_monitoring_live.moc"
