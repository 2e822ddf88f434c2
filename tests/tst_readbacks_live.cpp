// Read-back bursts over the emulator at 9600 with the line's pace: inputs
// bound to the same lights ask for the same reads, and the queue keeps room
// for the operator's next change.
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "operatorsteps.h"

#include <QMap>
#include <QScopeGuard>

#include <algorithm>

using orvenksim::SimFrame;
using orvenksim::SimLight;

namespace {

// [address, command, data...] of a request frame as the emulator received it.
QByteArray decode(const QByteArray &frame)
{
    return QByteArray::fromHex(frame.mid(1, frame.size() - 4));
}

QString modeText(int mode)
{
    return mode == 0 ? QStringLiteral("Выкл") : mode == 30 ? QStringLiteral("Дежурный") : QStringLiteral("Тревожный");
}

} // namespace

class TestReadBacksLive : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(prepareLive()); }
    void init() { QVERIFY(startLive()); }
    void cleanup() { QVERIFY2(stopLive(), "a message box was left open"); }
    void bindingsApplyThenRegister_data();
    void bindingsApplyThenRegister();

private:
    // Every stored light has its row, read whole, in the mode the emulator holds.
    bool modesMatch() const;
    // Requests with this command code ("$AACC...") from index from on.
    int requestsFrom(int from, const QByteArray &code) const
    {
        const QList<SimFrame> frames = sim->requests();
        return int(std::count_if(frames.cbegin() + std::min(from, int(frames.size())), frames.cend(),
                                 [&](const SimFrame &f) { return f.bytes.mid(3, 2) == code; }));
    }
};

bool TestReadBacksLive::modesMatch() const
{
    MainWindowProbe probe(window);
    const QList<SimLight> lights = sim->lights();
    if (!probe.tableRead(int(lights.size())))
        return false;
    QMap<int, QString> shown;
    for (int r = 0; r < probe.rows(); ++r) {
        const QTableWidgetItem *address = probe.table()->item(r, 1);
        const QTableWidgetItem *mode = probe.table()->item(r, 4);
        if (address)
            shown.insert(address->text().toInt(), mode ? mode->text() : QString());
    }
    return std::all_of(lights.cbegin(), lights.cend(),
                       [&](const SimLight &l) { return shown.value(l.address) == modeText(l.mode); });
}

void TestReadBacksLive::bindingsApplyThenRegister_data()
{
    QTest::addColumn<int>("groups"); // of the 128 lights, all 8 inputs bound
    QTest::newRow("one group on all 8 inputs") << 1;
    QTest::newRow("two groups of 64, four inputs each") << 2;
}

// An Apply that writes all 8 inputs reads each input's lights back; a
// register change made right after its commit goes through whole.
void TestReadBacksLive::bindingsApplyThenRegister()
{
    QFETCH(int, groups);
    constexpr int kLights = 128;
    sim->makeInstallation(kLights, groups, 8);
    sim->setPaced(true);
    QVERIFY(connectLive(9600));
    MainWindowProbe probe(window);
    SerialWork *work = probe.work();
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return probe.tableRead(kLights) && probe.storedSettingsRead() && work->requestCount() == 0; }, 90000),
        qPrintable(QStringLiteral("%1 rows, %2 unread, %3 queued")
                       .arg(probe.rows())
                       .arg(probe.lights().unreadAddresses().size())
                       .arg(work->requestCount())));

    // The worker's queue right after each request the window adds to it.
    int peak = 0;
    connect(window, &MainWindow::addRequest, this, [&] { peak = std::max(peak, work->requestCount()); });
    const int from = int(sim->requests().size());
    const int commits = sim->commitCount();
    // The longest time between two status polls on the line, from the last
    // one before the Apply on.
    auto longestPollGap = [&] {
        const QList<SimFrame> frames = sim->requests();
        qint64 last = -1;
        qint64 gap = 0;
        for (int i = 0; i < frames.size(); ++i) {
            if (frames.at(i).bytes.mid(3, 2) != "EA")
                continue;
            if (last >= 0 && i >= from)
                gap = std::max(gap, frames.at(i).atMs - last);
            last = frames.at(i).atMs;
        }
        return gap;
    };
    const auto figures = qScopeGuard([&] {
        qInfo().noquote()
            << QStringLiteral("queue peak %1, longest gap between status polls %2 ms").arg(peak).arg(longestPollGap());
    });

    QVERIFY(operatorsteps::applyBindingReactions(this, probe, 8));
    QVERIFY2(QTest::qWaitFor([&] { return sim->commitCount() > commits; }, 30000), "the bindings were not committed");

    // Right after that commit: twelve lights leave the register.
    QList<int> removed;
    for (int a = 101; a <= 112; ++a)
        removed << a;
    QVERIFY(operatorsteps::applyRegister(probe, [&](RegisterTable &t) {
        for (int a : removed) {
            if (!t.remove(t.rowOf(a)))
                return false;
        }
        return true;
    }));
    QVERIFY2(QTest::qWaitFor([&] { return sim->commitCount() >= commits + 2; }, 60000),
             qPrintable(QStringLiteral("%1 commits; boxes: %2")
                            .arg(sim->commitCount() - commits)
                            .arg(boxes->count() ? boxes->boxes().first().text : QString())));
    QList<int> stored;
    for (const SimLight &l : sim->committed().lights)
        stored << l.address;
    QCOMPARE(stored.size(), kLights - removed.size());
    for (int a : removed)
        QVERIFY2(!stored.contains(a), qPrintable(QString::number(a)));

    // Once the read-backs are in, the table shows what the emulator holds.
    QVERIFY2(QTest::qWaitFor([&] { return work->requestCount() == 0 && modesMatch(); }, 60000),
             qPrintable(QStringLiteral("%1 rows, %2 queued").arg(probe.rows()).arg(work->requestCount())));
    QVERIFY(probe.waitAnswersTaken());
    QCOMPARE(boxes->count(), 0);
    // The status polls come back after the last request of both changes.
    const int done = int(sim->requests().size());
    QVERIFY2(QTest::qWaitFor([&] { return requestsFrom(done, "EA") > 0; }, 10000), "no status poll after the changes");

    // Every write and both commits reached the controller; each light was
    // read back, none more than twice.
    QList<int> written;
    int commitFrames = 0;
    int deletions = 0;
    QMap<int, int> readBacks;
    const QList<SimFrame> frames = sim->requests();
    for (int i = from; i < frames.size(); ++i) {
        const QByteArray r = decode(frames.at(i).bytes);
        switch (quint8(r.at(1))) {
        case CMD_SET_BINDING:
            written << int(quint8(r.at(2)));
            break;
        case CMD_SET_FLASH_WRITE_FLAG:
            ++commitFrames;
            break;
        case CMD_DEL_SERIAL_NUM:
            ++deletions;
            break;
        case CMD_GET_ADDR_DATA_LESS:
            ++readBacks[quint8(r.at(2))];
            break;
        default:
            break;
        }
    }
    QCOMPARE(written, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(commitFrames, 2);
    QCOMPARE(deletions, removed.size());
    for (int a = 1; a <= kLights; ++a) {
        QVERIFY2(readBacks.value(a) >= 1, qPrintable(QStringLiteral("light %1 not read back").arg(a)));
        QVERIFY2(readBacks.value(a) <= 2,
                 qPrintable(QStringLiteral("light %1 read back %2 times").arg(a).arg(readBacks.value(a))));
    }
    QVERIFY2(peak < SerialWork::MaxQueued / 2, qPrintable(QStringLiteral("%1 queued at most").arg(peak)));
}

QTEST_MAIN(TestReadBacksLive)
#include "tst_readbacks_live.moc"
