// The group editor and the mode dialog handed over by a main window that is
// connected to the emulator.
#include "groupscript.h"
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "qptablewidgetitem.h"

#include <QSignalSpy>

#include <algorithm>
#include <functional>

using orvenksim::SimController;
using orvenksim::SimLight;
using namespace groupscript;

namespace {

// Two upper-case hex digits of the low byte of v: hex(10) gives "0A", and hex(300) gives "2C"
// because 300 & 0xFF is 44.
QByteArray hex(int v)
{
    return QByteArray::number(v & 0xFF, 16).rightJustified(2, '0').toUpper();
}

// A request frame as the line carries it, from the protocol's rules.
QByteArray requestFrame(int address, const QByteArray &request)
{
    // The first byte is the code. The table that holds it decides which following bytes go into
    // the frame: all of them, only the next one, or the next two. A code found in none of the
    // tables gets no data bytes.
    const quint8 code = quint8(request.at(0));
    static const QByteArray list("\xD8\xDE\xE1\xE3\xE4\xE8\xED");
    static const QByteArray one("\x01\xD2\xD3\xD7\xDB\xDD\xDF\xE5\xEB");
    static const QByteArray two("\xD4\xD5\xD6");
    QByteArray data;
    if (list.contains(char(code)))
        data = request.mid(1);
    else if (one.contains(char(code)))
        data = request.mid(1, 1);
    else if (two.contains(char(code)))
        data = request.mid(1, 2);
    // The frame is "$", then address, code and data in hex, then their sum kept mod 256, then CR.
    // For address 1 and request D5 02 1E the sum is 1+0xD5+0x02+0x1E = 0xF6, giving
    // "$01D5021EF6\r".
    QByteArray frame = "$" + hex(address) + hex(code);
    quint8 sum = quint8(address + code);
    for (char b : data) {
        frame += hex(quint8(b));
        sum = quint8(sum + quint8(b));
    }
    return frame + hex(sum) + '\r';
}

// Gives the answer frame from answerFrameData as Latin-1 text, the form that probe.response takes.
QString answer(int code, const QByteArray &payload)
{
    return QString::fromLatin1(answerFrameData(code, payload));
}

// Each text, such as "D2 04 00", is read as hex (fromHex skips the spaces) and framed for address
// 1, the address the wire frames are compared against.
QList<QByteArray> framesOf(const QStringList &requests)
{
    QList<QByteArray> out;
    for (const QString &r : requests)
        out << requestFrame(1, QByteArray::fromHex(r.toLatin1()));
    return out;
}

// True when `run` stands in `frames` without anything between its frames.
bool containsRun(const QList<QByteArray> &frames, const QList<QByteArray> &run)
{
    // An empty run always counts as present. A run longer than frames never enters the loop, so
    // the result is false.
    if (run.isEmpty())
        return true;
    // Each start i is tried with a window of run.size() frames compared as a whole, so run must
    // appear contiguous and in order.
    for (int i = 0; i + run.size() <= frames.size(); ++i) {
        if (frames.mid(i, run.size()) == run)
            return true;
    }
    return false;
}

// Counts the showings of a dialog and acts inside each one (the dialog
// runs its own event loop) once it is the active window, as the operator
// acts in the window in front.
class ShowWatcher : public QObject
{
public:
    // Installs itself as the dialog's filter at construction, so only showings after that are
    // counted.
    ShowWatcher(QWidget *dialog, std::function<void()> act) : dialog(dialog), act(std::move(act))
    {
        dialog->installEventFilter(this);
    }
    int shows = 0;
    int notActive = 0; // showings acted in without the dialog becoming active

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A zero-time timer defers the act until the Show event has been delivered. The timer is
        // tied to this watcher, so it is dropped if the watcher is destroyed first.
        if (event->type() == QEvent::Show) {
            ++shows;
            QTimer::singleShot(0, this, [this] {
                dialog->activateWindow();
                // A failed wait is counted rather than being fatal, so the act still runs and the
                // test can assert that notActive is 0.
                if (!QTest::qWaitForWindowActive(dialog))
                    ++notActive;
                act();
            });
        }
        // Returning false lets the Show event reach the dialog unchanged.
        return false;
    }

private:
    QWidget *dialog;
    std::function<void()> act;
};

// The group requests (each with its light reads) put in the order of `groups`;
// requests of other groups and the commit with its reads stay behind them.
QStringList inGroupOrder(const QStringList &requests, const QList<int> &groups)
{
    // Each "DE " request opens a block and a following "D2 " joins the latest block. Everything
    // else, including a "D2 " seen before any "DE ", goes to rest in its original order.
    QList<QStringList> blocks;
    QStringList rest;
    for (const QString &r : requests) {
        if (r.startsWith(QLatin1String("DE ")))
            blocks.append(QStringList{r});
        else if (r.startsWith(QLatin1String("D2 ")) && !blocks.isEmpty())
            blocks.last().append(r);
        else
            rest.append(r);
    }
    auto rank = [&groups](const QStringList &block) {
        // The group is the hex byte at characters 3–4: "DE 02 01 04 05 00" gives 2.
        const int g = block.first().mid(3, 2).toInt(nullptr, 16);
        const int at = int(groups.indexOf(g));
        // Listed groups rank by their position in the list. Unlisted ones rank after them by size
        // + group, so with groups {2, 0} a block for group 5 gets rank 7.
        return at < 0 ? int(groups.size()) + g : at;
    };
    // A stable sort keeps blocks of equal rank in their original request order.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [&](const QStringList &a, const QStringList &b) { return rank(a) < rank(b); });
    QStringList out;
    for (const QStringList &block : qAsConst(blocks))
        out += block;
    return out + rest;
}

// As the operator's mouse does it: press, release, double click, release.
void doubleClick(QWidget *widget, const QPoint &at)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

// The text the table's group column shows for group 0. waitForTable compares against it.
const QString kNoGroup = QStringLiteral("Нет группы");

} // namespace

// Each test gets a fresh live session: init starts it and waits for the main window, and cleanup
// stops it. The members window, sim and boxes come from LiveFixture.
class TestGroupsLive : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void groupsBeforeTheTimes();
    void applyReachesTheController_data();
    void applyReachesTheController();
    void modeOfAGroup();
    void doubleClickWithoutAGroup_data();
    void doubleClickWithoutAGroup();
    void choiceDoesNotOutliveItsConnection();

private:
    void connectToSim();
    bool waitForTable(const QList<SimLight> &lights);
    QTableWidget *table() const { return MainWindowProbe(window).ui()->tableWidget_LIGHTS; }
    // Column 1 holds the address and column 3 the group, as the helpers below read them.
    int row(int address) const;
    QString cell(int address, int column) const;
    static QList<SimLight> installation(int modeOfGroup2 = 30);
};

void TestGroupsLive::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestGroupsLive::init()
{
    QVERIFY(startLive());
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestGroupsLive::cleanup()
{
    // A failed stopLive is reported as a message box left open.
    QVERIFY2(stopLive(), "a message box was left open");
}

// Lights 1 and 3 in group 2, light 4 without a group.
QList<SimLight> TestGroupsLive::installation(int modeOfGroup2)
{
    QList<SimLight> lights;
    const int addresses[] = {1, 3, 4};
    for (int a : addresses) {
        SimLight l;
        l.address = a;
        // The serials 0x1001, 0x1003 and 0x1004 differ per light. Light 4 gets mode 0, while the
        // grouped lights get modeOfGroup2.
        l.serial = 0x1000 + quint64(a);
        l.group = a == 4 ? 0 : 2;
        l.mode = a == 4 ? 0 : modeOfGroup2;
        lights << l;
    }
    return lights;
}

void TestGroupsLive::connectToSim()
{
    // QVERIFY here only leaves this helper, so a test whose connection failed goes on and fails at
    // its next check.
    QVERIFY(connectLive(57600));
}

int TestGroupsLive::row(int address) const
{
    // Scans column 1 for the decimal address, skipping rows without an item there. Returns -1 when
    // no row matches.
    for (int r = 0; r < table()->rowCount(); ++r) {
        if (table()->item(r, 1) && table()->item(r, 1)->text() == QString::number(address))
            return r;
    }
    return -1;
}

QString TestGroupsLive::cell(int address, int column) const
{
    const int r = row(address);
    const QTableWidgetItem *item = r < 0 ? nullptr : table()->item(r, column);
    return item ? item->text() : QStringLiteral("<none>");
}

bool TestGroupsLive::waitForTable(const QList<SimLight> &lights)
{
    // Polls for up to 10 s until the row count matches and each light's column 3 shows "Группа N",
    // or kNoGroup for group 0. lights is captured by reference and reread on every poll.
    return QTest::qWaitFor(
        [&] {
            if (table()->rowCount() != lights.size())
                return false;
            for (const SimLight &l : lights) {
                const QString group = l.group == 0 ? kNoGroup : QStringLiteral("Группа %1").arg(l.group);
                if (cell(l.address, 3) != group)
                    return false;
            }
            return true;
        },
        10000);
}

// Without a line: the answers go straight into the dispatch.
void TestGroupsLive::groupsBeforeTheTimes()
{
    // There is no connectToSim here, so requests stay in the window's queue and answers are
    // injected with probe.response.
    MainWindowProbe probe(window);
    ShowWatcher watcher(probe.groupForm(), [&] { QVERIFY(run(probe.groupForm(), QStringLiteral("quit"))); });
    QSignalSpy sent(window, &MainWindow::addRequest);
    probe.ui()->action_GROUPS->trigger();
    QStringList expected;
    // One request per bank 0..15. arg(b, 2, 16) followed by toUpper turns b = 10 into "DB 0A 00".
    for (int b = 0; b < 16; ++b)
        expected << QStringLiteral("DB %1 00").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    QStringList texts;
    for (const QList<QVariant> &args : sent)
        texts << hexText(args.at(0).toByteArray());
    QCOMPARE(texts, expected);
    // Chosen again while the 16 still wait in the queue: none is asked twice.
    probe.ui()->action_GROUPS->trigger();
    QCOMPARE(sent.count(), 16);
    // Once they have left the queue, a further choice asks again.
    probe.clearQueue();
    probe.ui()->action_GROUPS->trigger();
    QCOMPARE(sent.count(), 32);

    // Each answer is the bank byte followed by eight 0A 00 pairs. The editor must stay hidden
    // until the last of the 16 banks has answered.
    for (int bank = 0; bank < 16; ++bank) {
        QCOMPARE(watcher.shows, 0);
        QByteArray payload(1, char(bank));
        for (int k = 0; k < 8; ++k)
            payload += QByteArray::fromHex("0A00");
        probe.response(answer(0xDB, payload));
    }
    // The act runs the "quit" script, so the form closes again after its single showing.
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.notActive, 0);
    QTRY_VERIFY(!probe.groupForm()->isVisible());
    // The second choice's answers arrive too: no second opening.
    probe.response(answer(0xDB, QByteArray(1, '\0') + QByteArray(16, '\0')));
    // The 50 ms wait lets a deferred opening happen before the count is checked.
    QTest::qWait(50);
    QCOMPARE(watcher.shows, 1);
}

void TestGroupsLive::applyReachesTheController_data()
{
    // time2 goes into the simulator as alarm time 2. shownTime2 is the value spin box 2 shows on
    // opening, and committedTime2 is what the simulator stores after the commit.
    QTest::addColumn<int>("time2");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QList<int>>("committedGroups"); // of lights 1, 3, 4
    QTest::addColumn<int>("committedTime2");
    QTest::addColumn<int>("shownTime2");

    // Every row ends with commitAndReads. In the last row that tail is all that is sent, and the
    // received 600 is committed even though the spin box shows 300.
    const QStringList end = commitAndReads();
    QTest::newRow("move light 4 into group 2")
        << 5 << "g:2 l:4 apply" << (QStringList{"DE 00 00 00 00", "DE 02 01 04 05 00", "D2 04 00"} + end)
        << QList<int>{2, 2, 2} << 5 << 5;
    QTest::newRow("light 1 to no group") << 5 << "g:0 l:1 apply" << (QStringList{"DE 00 01 01 00 00", "D2 01 00"} + end)
                                         << QList<int>{0, 2, 0} << 5 << 5;
    QTest::newRow("delete group 2") << 5 << "g:2 del apply"
                                    << (QStringList{"DE 00 02 01 03 00 00", "D2 01 00", "D2 03 00"} + end)
                                    << QList<int>{0, 0, 0} << 5 << 5;
    // The new time 12 appears in the request as 0C.
    QTest::newRow("change only a time") << 5 << "t:2=12 apply" << (QStringList{"DE 02 00 0C 00"} + end)
                                        << QList<int>{2, 2, 0} << 12 << 5;
    QTest::newRow("received 600 stays") << 600 << "g:0 l:4 l:4 apply" << end << QList<int>{2, 2, 0} << 600 << 300;
}

void TestGroupsLive::applyReachesTheController()
{
    QFETCH(int, time2);
    QFETCH(QString, script);
    QFETCH(QStringList, requests);
    QFETCH(QList<int>, committedGroups);
    QFETCH(int, committedTime2);
    QFETCH(int, shownTime2);

    // The simulator is prepared before connecting, so the first reads already see this
    // installation and alarm time.
    sim->setLights(installation());
    sim->setAlarmTime(2, time2);
    connectToSim();
    QVERIFY(waitForTable(sim->lights()));
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor([&] { return probe.alarmTimesReceived(); }, 10000));

    GroupForm *form = probe.groupForm();
    // A value of -1 marks a missing spin box 2.
    int shownSpin = -1;
    QString failed;
    bool ran = false;
    QSignalSpy sent(form, &GroupForm::addRequest);
    ShowWatcher watcher(form, [&] {
        // Runs during the showing: the spin value is read before the script changes anything.
        // failed receives run's message for the QVERIFY2 below.
        shownSpin = spinOf(form, 2) ? spinOf(form, 2)->value() : -1;
        ran = run(form, script, &failed);
    });
    // Taking the commit count and clearing the log now limits the later checks to what this apply
    // produces.
    const int commits = sim->commitCount();
    sim->clearRequests();
    // Groups that gained lights come in the order the table lists them.
    QList<int> tableOrder;
    // Collects distinct groups from column 3 in order of first appearance. Rows showing groups 2,
    // 2, 0 give {2, 0}, and the expected requests are reordered to match.
    for (int r = 0; r < table()->rowCount(); ++r) {
        const int g = numberFromText(table()->item(r, 3)->text());
        if (!tableOrder.contains(g))
            tableOrder << g;
    }
    requests = inGroupOrder(requests, tableOrder);
    probe.ui()->action_GROUPS->trigger();
    // The editor's event loop runs inside trigger(), so the act has already run when trigger
    // returns.
    QVERIFY2(ran, qPrintable(failed));
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.notActive, 0);
    QCOMPARE(shownSpin, shownTime2);
    QVERIFY(!form->isVisible());
    QStringList texts;
    for (const QList<QVariant> &args : sent)
        texts << hexText(args.at(0).toByteArray());
    QCOMPARE(texts, requests);

    // On the wire, one after the other.
    const QList<QByteArray> expected = framesOf(requests);
    auto frames = [&] {
        QList<QByteArray> out;
        for (const orvenksim::SimFrame &f : sim->requests())
            out << f.bytes;
        return out;
    };
    QVERIFY(QTest::qWaitFor([&] { return containsRun(frames(), expected); }, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(sim->commitCount(), commits + 1, 5000);

    const orvenksim::SimStoredState stored = sim->committed();
    QList<int> groups;
    for (const SimLight &l : stored.lights)
        groups << l.group;
    QCOMPARE(groups, committedGroups);
    // alarmTimes is zero-based, so index 1 holds time 2.
    QCOMPARE(stored.alarmTimes.at(1), committedTime2);

    // The main window reads the groups and the times back.
    QVERIFY(waitForTable(stored.lights));
    QVERIFY(QTest::qWaitFor(
        [&] { return probe.alarmTimesReceived() && probe.alarmTimes().value(1) == committedTime2; }, 10000));
}

void TestGroupsLive::modeOfAGroup()
{
    sim->setLights(installation(100));
    connectToSim();
    QVERIFY(waitForTable(sim->lights()));
    // Waits until light 1 shows the mode text for mode 100 before acting.
    QTRY_COMPARE_WITH_TIMEOUT(cell(1, 4), QStringLiteral("Тревожный"), 5000);
    MainWindowProbe probe(window);
    LightForm *dialog = probe.lightForm();
    // The act presses pushButton_L30 in the opened dialog.
    ShowWatcher watcher(dialog, [&] {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("pushButton_L30")), Qt::LeftButton);
    });
    // The operator double-clicks in the window in front.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    sim->clearRequests();
    // The double click lands on the centre of light 1's group cell.
    const QRect rect = table()->visualItemRect(table()->item(row(1), 3));
    doubleClick(table()->viewport(), rect.center());
    QCOMPARE(watcher.shows, 1);
    QCOMPARE(watcher.notActive, 0);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label_number"))->text(), QStringLiteral("Группа 2"));

    // The switch, then the group's lights read back, light 4 left alone.
    const QByteArray set = requestFrame(1, QByteArray::fromHex("D5021E"));
    // Returns the position of the first logged frame equal to frame, or -1. The log is reread on
    // each call.
    auto index = [&](const QByteArray &frame) {
        const QList<orvenksim::SimFrame> frames = sim->requests();
        for (int i = 0; i < frames.size(); ++i) {
            if (frames.at(i).bytes == frame)
                return i;
        }
        return -1;
    };
    const QByteArray read1 = requestFrame(1, QByteArray::fromHex("D30100"));
    const QByteArray read3 = requestFrame(1, QByteArray::fromHex("D30300"));
    // Both reads are awaited first. Only then must the switch frame be present and come before
    // each read.
    QVERIFY(QTest::qWaitFor([&] { return index(read1) >= 0 && index(read3) >= 0; }, 5000));
    QVERIFY(index(set) >= 0);
    QVERIFY(index(read1) > index(set));
    QVERIFY(index(read3) > index(set));
    QTRY_COMPARE_WITH_TIMEOUT(cell(1, 4), QStringLiteral("Дежурный"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(cell(3, 4), QStringLiteral("Дежурный"), 5000);
    QCOMPARE(cell(4, 4), QStringLiteral("Выкл"));
    // Light 4, in no group, would have been read with the others by now.
    QCOMPARE(index(requestFrame(1, QByteArray::fromHex("D30400"))), -1);
}

void TestGroupsLive::doubleClickWithoutAGroup_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("label");
    // Address 9 gets a row with no group cell. label is the text label_number must still hold
    // after the double click.
    QTest::newRow("row still without its data") << 9 << "0";
    QTest::newRow("no group") << 4 << "Нет группы";
}

void TestGroupsLive::doubleClickWithoutAGroup()
{
    QFETCH(int, address);
    QFETCH(QString, label);
    sim->setLights(installation());
    connectToSim();
    QVERIFY(waitForTable(sim->lights()));
    MainWindowProbe probe(window);
    // The operator double-clicks in the window in front.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // A stored address the controller has no data for keeps an address-only row.
    probe.response(answer(0xE6, QByteArray::fromHex("01030409")));
    QCOMPARE(cell(9, 3), QStringLiteral("<none>"));

    LightForm *dialog = probe.lightForm();
    ShowWatcher watcher(dialog, [&] { dialog->close(); });
    QSignalSpy fromDialog(dialog, &LightForm::addRequest);
    QSignalSpy fromWindow(window, &MainWindow::addRequest);
    // visualRect on a model index works even for a cell without an item, as for address 9, where
    // visualItemRect would need an item.
    const QRect rect = table()->visualRect(table()->model()->index(row(address), 3));
    doubleClick(table()->viewport(), rect.center());
    // Neither row opens the dialog: it is never shown and sends no request.
    QCOMPARE(watcher.shows, 0);
    QCOMPARE(fromDialog.count(), 0);
    // The poll goes on meanwhile; no mode switch among its requests.
    for (const QList<QVariant> &args : fromWindow)
        QVERIFY(quint8(args.at(0).toByteArray().at(0)) != 0xD5);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label_number"))->text(), label);
}

// "Группы" chosen while the times do not come, then the link is lost: the
// next connection reads the times without opening the editor.
void TestGroupsLive::choiceDoesNotOutliveItsConnection()
{
    sim->setLights(installation());
    // With 0xDB unanswered the times never arrive, so the menu choice can only wait.
    sim->setUnanswered(0xDB, true);
    connectToSim();
    MainWindowProbe probe(window);
    ShowWatcher watcher(probe.groupForm(), [&] { probe.groupForm()->close(); });
    QVERIFY(!probe.alarmTimesReceived());
    probe.ui()->action_GROUPS->trigger();
    // Waits up to 15 s for the single lost-link box.
    QVERIFY(boxes->waitForBoxes(1, 15000));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Связь потеряна"));

    sim->setUnanswered(0xDB, false);
    // The link must end before connectToSim can open a fresh connection.
    QVERIFY(probe.waitLinkEnded(5000));
    connectToSim();
    QVERIFY(QTest::qWaitFor([&] { return probe.alarmTimesReceived(); }, 10000));
    QCOMPARE(watcher.shows, 0);
    // The menu still opens it.
    probe.ui()->action_GROUPS->trigger();
    // Once the times have been read, the choice opens the editor at once.
    QCOMPARE(watcher.shows, 1);
}

QTEST_MAIN(TestGroupsLive)
#include "tst_groups_live.moc"
