// "Привязки" over the emulator: the hand-over, the feed on arrival, Apply and the read-back.
#include "livefixture.h"
#include "mainwindowprobe.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

using orvenksim::SimController;
using orvenksim::SimLight;

namespace {

// [address, command, data...] of a request frame as the emulator received it.
QByteArray decode(const QByteArray &frame)
{
    // Drops the start character in front and the two checksum digits and carriage return at the
    // end before reading the hex; e.g. "!01D700D8\r" gives 01 D7 00.
    return QByteArray::fromHex(frame.mid(1, frame.size() - 4));
}

QString hexOf(const QByteArray &bytes)
{
    // Spaced upper-case hex, e.g. bytes D7 03 00 give "D7 03 00", the form the expected request
    // lists use.
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The operator works in a window once it is in front.
bool bringToFront(QWidget *window)
{
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Counts the showings of a window and runs a step right after each.
class ShowWatch : public QObject
{
public:
    int shows = 0;
    // Gets the running count of showings, 1 for the first.
    std::function<void(int)> onShow;

protected:
    // Returns false so the Show event still reaches the form; onShow runs inside the showing, so
    // the steps it starts are put off with zero-delay timers.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            ++shows;
            if (onShow)
                onShow(shows);
        }
        return false;
    }
};

} // namespace

// Each case starts the emulator at 57600 baud with the window shown, and watches the bindings
// form's showings so a case can work in the form once it is up and close any later showing.
class TestBindingsLive : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void unreadInputsFedWhileOpen();
    void feedEndsWithTheConnection();
    void longBindingRoundTrip_data();
    void longBindingRoundTrip();
    void writeAnswer_data();
    void writeAnswer();

private:
    void connectToSim();
    void setUpInstallation();
    template <class T> T *child(const QString &name) const { return form()->findChild<T *>(name); }
    // A probe is made on each call; the form is a member of the window, so its address is the same
    // on every call.
    BindingsForm *form() const { return MainWindowProbe(window).bindingsForm(); }
    // Opens the picker for the input, selects these groups and applies.
    void pick(int input, const QStringList &groups);
    QList<int> peekPool();
    QList<QByteArray> frames() const;

    ShowWatch watch;
};

void TestBindingsLive::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestBindingsLive::init()
{
    QVERIFY(startEmulator());
    sim->setBaudRate(57600);
    showWindow();
    // The last case's count and step are cleared before the watch hooks onto this case's form.
    watch.shows = 0;
    watch.onShow = nullptr;
    form()->installEventFilter(&watch);
}

void TestBindingsLive::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

void TestBindingsLive::connectToSim()
{
    QVERIFY(connectLive(57600));
}

// Lights 1-6 in groups 1, 1, 2, 3, 4, 5; input 1 holds group 1, input 4
// group 4, input 6 group 5.
void TestBindingsLive::setUpInstallation()
{
    QList<SimLight> lights;
    const int groups[] = {1, 1, 2, 3, 4, 5};
    // Lights take their groups by index, e.g. light 5 gets groups[4] = 4 and serial 0x1005.
    for (int a = 1; a <= 6; ++a) {
        SimLight l;
        l.address = a;
        l.serial = 0x1000 + quint64(a);
        l.group = groups[a - 1];
        lights << l;
    }
    sim->setLights(lights);
    // Every input starts empty with 100 on short and break; the three calls after the loop then
    // set indexes 0, 3 and 5, which are inputs 1, 4 and 6.
    for (int i = 0; i < 8; ++i)
        sim->setBinding(i, {}, 100, 100);
    sim->setBinding(0, {1}, 30, 100);
    sim->setBinding(3, {4}, 100, 30);
    sim->setBinding(5, {5}, 0, 100);
}

void TestBindingsLive::pick(int input, const QStringList &groups)
{
    // The picker is modal, so the click below blocks inside its event loop; this zero-delay step
    // runs in that loop and works the picker. It does nothing when the active modal widget is not
    // the picker, and closes a picker it cannot bring to front so the click returns.
    QTimer::singleShot(0, this, [groups] {
        QWidget *picker = QApplication::activeModalWidget();
        if (!picker || !picker->inherits("BindingsAddGroup"))
            return;
        if (!bringToFront(picker)) {
            picker->close();
            return;
        }
        auto *list = picker->findChild<QListWidget *>(QStringLiteral("listWidget"));
        // Groups are picked by their shown text, e.g. "Группа 4"; every other item is deselected.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(groups.contains(list->item(i)->text()));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
    });
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_add%1").arg(input)), Qt::LeftButton);
}

QList<int> TestBindingsLive::peekPool()
{
    QList<int> pool;
    QTimer::singleShot(0, this, [&pool] {
        QWidget *picker = QApplication::activeModalWidget();
        if (!picker || !picker->inherits("BindingsAddGroup"))
            return;
        if (!bringToFront(picker)) {
            picker->close();
            return;
        }
        // The pool is read and the picker left with quit, so input 1's binding stays as it was.
        pool = static_cast<BindingsAddGroup *>(picker)->groupList();
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("pushButton_quit")), Qt::LeftButton);
    });
    // Always opens input 1's picker; the pool is filled before the modal picker returns here.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_add1")), Qt::LeftButton);
    return pool;
}

QList<QByteArray> TestBindingsLive::frames() const
{
    QList<QByteArray> out;
    for (const auto &f : sim->requests())
        out << decode(f.bytes);
    return out;
}

void TestBindingsLive::unreadInputsFedWhileOpen()
{
    setUpInstallation();
    // Inputs 4 and 6 (indexes 3 and 5) are refused, so their bindings stay unread while the others
    // come in.
    sim->setRefusedBindingReads({3, 5});
    connectToSim();
    MainWindowProbe probe(window);
    // Waits for every other binding and for the full table, including the light of group 5.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i : {0, 1, 2, 4, 6, 7})
                if (!probe.bindingRead(i))
                    return false;
            return probe.ui()->tableWidget_LIGHTS->rowCount() == 6
                && !probe.ui()->tableWidget_LIGHTS->findItems(QStringLiteral("Группа 5"), Qt::MatchExactly).isEmpty();
        },
        15000));
    QVERIFY(!probe.bindingRead(3) && !probe.bindingRead(5));

    // Spies from just before the menu is chosen, so the list taken at the first showing holds only
    // what the menu sent before the form came up.
    QSignalSpy sent(window, &MainWindow::addRequest);
    QStringList sentBeforeShow;
    bool active = false;
    bool lockedWhileUnread = false;
    bool fed = false;
    QStringList list1, list4, list6;
    int short1 = -1, short4 = -1, break6 = -1;
    QList<int> pool;
    watch.onShow = [&](int shows) {
        // A later showing is closed at once but still counted, so the final count of one catches a
        // form reopened by the feed.
        if (shows > 1) {
            QTimer::singleShot(0, form(), &QWidget::close);
            return;
        }
        for (const auto &args : sent)
            sentBeforeShow << hexOf(args.at(0).toByteArray());
        QTimer::singleShot(0, this, [&] {
            active = bringToFront(form());
            if (!active) {
                form()->close();
                return;
            }
            // With the two inputs unread, two group boxes must be locked while the first one stays
            // open for editing.
            lockedWhileUnread = !child<QGroupBox>(QStringLiteral("groupBox_4"))->isEnabled()
                && !child<QGroupBox>(QStringLiteral("groupBox_7"))->isEnabled()
                && child<QGroupBox>(QStringLiteral("groupBox"))->isEnabled();
            // Edited before the missing bindings are in.
            child<QComboBox>(QStringLiteral("comboBox_SC1"))->setCurrentIndex(2);
            pick(1, {QStringLiteral("Группа 4")});
            // Lifting the refusal lets the pending reads succeed; the form must be fed both while
            // it stays open, within 15 s.
            sim->setRefusedBindingReads({});
            fed = QTest::qWaitFor([&] { return form()->inputRead(3) && form()->inputRead(5); }, 15000);
            list1 = texts(child<QListWidget>(QStringLiteral("listWidget_1")));
            list4 = texts(child<QListWidget>(QStringLiteral("listWidget_4")));
            list6 = texts(child<QListWidget>(QStringLiteral("listWidget_6")));
            short1 = child<QComboBox>(QStringLiteral("comboBox_SC1"))->currentIndex();
            short4 = child<QComboBox>(QStringLiteral("comboBox_SC4"))->currentIndex();
            break6 = child<QComboBox>(QStringLiteral("comboBox_OPEN6"))->currentIndex();
            // Taken after the feed, so the pool reflects both input 1's edited list and input 6's
            // arrived binding.
            pool = peekPool();
            QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
            if (form()->isVisible())
                form()->close();
        });
    };
    // The status answers ask for the unread bindings too; a read still
    // waiting is not asked for again. Only the worker takes from the queue
    // meanwhile: a read not waiting now is not waiting when the menu asks.
    const QStringList unread{"D7 03 00", "D7 05 00"};
    QStringList mustSend;
    // A read already in the worker's queue is not sent again, so only the reads missing from it
    // must appear before the show.
    for (int input : {3, 5}) {
        if (!probe.work()->isQueued(MainWindow::shortRequest(CMD_GET_BINDING, input, 0)))
            mustSend << QStringLiteral("D7 0%1 00").arg(input);
    }
    probe.ui()->action_BINDINGS->trigger();

    QVERIFY(active);
    // removeDuplicates returns how many entries it dropped; zero means no request went out twice.
    QVERIFY2(sentBeforeShow.removeDuplicates() == 0, qPrintable(sentBeforeShow.join(", ")));
    for (const QString &r : qAsConst(sentBeforeShow))
        QVERIFY2(unread.contains(r), qPrintable(r));
    for (const QString &r : qAsConst(mustSend))
        QVERIFY2(sentBeforeShow.contains(r), qPrintable(r));
    QVERIFY(lockedWhileUnread);
    QVERIFY(fed);
    QCOMPARE(watch.shows, 1);
    // Input 1 keeps its edit and the added group 4 though the feed came later; inputs 4 and 6 show
    // what the emulator held. Index 2 stands for 100, as 0x64 64 in the written frame shows.
    QCOMPARE(list1, (QStringList{"Группа 1", "Группа 4"}));
    QCOMPARE(short1, 2);
    QCOMPARE(list4, QStringList{"Группа 4"});
    QCOMPARE(short4, 2);
    QCOMPARE(list6, QStringList{"Группа 5"});
    QCOMPARE(break6, 2);
    // Group 4 stands in the edited list, group 5 is bound to input 6.
    QCOMPARE(pool, (QList<int>{2, 3}));

    // Apply reaches the committed copy; only input 1 was written.
    QVERIFY(QTest::qWaitFor([&] { return sim->commitCount() == 1; }, 10000));
    const auto stored = sim->committed().bindings;
    // onShort 100 comes from the edited combo at index 2; onBreak 100 was the emulator's value.
    QCOMPARE(stored.at(0).groups, (QList<int>{1, 4}));
    QCOMPARE(stored.at(0).onShort, 100);
    QCOMPARE(stored.at(0).onBreak, 100);
    QCOMPARE(stored.at(3).groups, QList<int>{4});
    QCOMPARE(stored.at(5).onShort, 0);

    // The binding is read back and the lights of its former group 1 are
    // re-read (lights 1 and 2), not those of group 4 (light 5).
    auto after = [&](const QByteArray &prefix, int from) {
        const auto all = frames();
        for (int i = from; i < all.size(); ++i)
            if (all.at(i).mid(1).startsWith(prefix))
                return i;
        return -1;
    };
    int written = -1, readBack = -1, light1 = -1, light2 = -1;
    QVERIFY(QTest::qWaitFor(
        [&] {
            written = after(QByteArray::fromHex("D800"), 0);
            readBack = written < 0 ? -1 : after(QByteArray::fromHex("D700"), written);
            light1 = written < 0 ? -1 : after(QByteArray::fromHex("D301"), written);
            light2 = written < 0 ? -1 : after(QByteArray::fromHex("D302"), written);
            // Also waits until at least two frames follow the second light read, so the check for
            // a second write below has frames to look at.
            return readBack > 0 && light1 > 0 && light2 > 0 && frames().size() > light2 + 2;
        },
        10000));
    QCOMPARE(after(QByteArray::fromHex("D8"), written + 1), -1);
    // D8 for input index 0, then 02 ahead of the two groups 01 and 04, then 0x64 = 100 for short
    // and break.
    QCOMPARE(hexOf(frames().at(written).mid(1)), QStringLiteral("D8 00 02 01 04 64 64"));
    QVERIFY(readBack < light1 && light1 < light2);
    QCOMPARE(after(QByteArray::fromHex("D305"), 0), -1);

    // Its answer signals all bindings in again: the editor stays closed.
    QVERIFY(QTest::qWaitFor([&] { return probe.binding(0) == QList<int>({1, 4, 100, 100}); }, 10000));
    // The commit's answer asks every binding again (the window has taken it
    // once all eight reads follow it on the line); all eight come back.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const int commit = after(QByteArray::fromHex("DC"), 0);
            if (commit < 0)
                return false;
            for (int input = 0; input < 8; ++input) {
                // D7 followed by the input index, e.g. D7 05 for input 6.
                if (after(QByteArray::fromHex("D7") + char(input), commit) < 0)
                    return false;
            }
            return true;
        },
        10000));
    QVERIFY(QTest::qWaitFor([&] { return probe.allBindingsRead(); }, 10000));
    QCOMPARE(watch.shows, 1);
    QVERIFY(!form()->isVisible());
}

void TestBindingsLive::feedEndsWithTheConnection()
{
    setUpInstallation();
    // Input 2 (index 1) is refused, so the form is chosen while one input is still unread.
    sim->setRefusedBindingReads({1});
    connectToSim();
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i : {0, 2, 3, 4, 5, 6, 7})
                if (!probe.bindingRead(i))
                    return false;
            return true;
        },
        15000));

    // Chosen while input 2 is unread, closed at once.
    watch.onShow = [&](int) { QTimer::singleShot(0, form(), &QWidget::close); };
    probe.ui()->action_BINDINGS->trigger();
    QCOMPARE(watch.shows, 1);

    QCOMPARE(probe.connectButton()->text(), QStringLiteral("Отключиться"));
    // Ending the link must end the feed: after reconnecting with the refusal lifted all bindings
    // arrive, yet the form is not shown again.
    QTest::mouseClick(probe.connectButton(), Qt::LeftButton);
    QVERIFY(probe.waitLinkEnded(5000));

    sim->setRefusedBindingReads({});
    connectToSim();
    QVERIFY(QTest::qWaitFor([&] { return probe.allBindingsRead(); }, 15000));
    QCOMPARE(watch.shows, 1);
}

void TestBindingsLive::longBindingRoundTrip_data()
{
    QTest::addColumn<int>("count");
    // Two long group lists; the read-back must carry each one whole.
    QTest::newRow("122 groups") << 122;
    QTest::newRow("128 groups") << 128;
}

void TestBindingsLive::longBindingRoundTrip()
{
    QFETCH(int, count);
    QList<int> groups;
    for (int g = 1; g <= count; ++g)
        groups << g;
    setUpInstallation();
    sim->setBinding(2, groups, 30, 0);
    connectToSim();
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor([&] { return probe.allBindingsRead(); }, 15000));
    // A read binding is its groups followed by short and break, e.g. for 122 groups 124 values
    // ending 30, 0.
    QCOMPARE(probe.binding(2), groups + QList<int>({30, 0}));

    QStringList shown;
    bool active = false;
    watch.onShow = [&](int shows) {
        if (shows > 1) {
            QTimer::singleShot(0, form(), &QWidget::close);
            return;
        }
        QTimer::singleShot(0, this, [&] {
            active = bringToFront(form());
            if (!active) {
                form()->close();
                return;
            }
            shown = texts(child<QListWidget>(QStringLiteral("listWidget_3")));
            // Index 2 sets break to 100, as the commit checks below confirm.
            child<QComboBox>(QStringLiteral("comboBox_OPEN3"))->setCurrentIndex(2);
            QTest::mouseClick(child<QPushButton>(QStringLiteral("pushButton_apply")), Qt::LeftButton);
            if (form()->isVisible())
                form()->close();
        });
    };
    probe.ui()->action_BINDINGS->trigger();
    QVERIFY(active);
    QCOMPARE(shown.size(), count);
    QCOMPARE(shown.last(), QStringLiteral("Группа %1").arg(count));

    QVERIFY(QTest::qWaitFor([&] { return sim->commitCount() == 1; }, 10000));
    QCOMPARE(sim->committed().bindings.at(2).groups, groups);
    QCOMPARE(sim->committed().bindings.at(2).onShort, 30);
    QCOMPARE(sim->committed().bindings.at(2).onBreak, 100);
    // Read back through a long answer.
    QVERIFY(QTest::qWaitFor([&] { return probe.binding(2) == groups + QList<int>({30, 100}); }, 10000));
    QCOMPARE(watch.shows, 1);
}

void TestBindingsLive::writeAnswer_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QStringList>("sent");
    // Input 1 holds group 1: lights 1 and 2.
    QTest::newRow("editor's write") << false << QStringList{"D7 00 00", "D3 01 00", "D3 02 00"};
    // During an upload the same answer sends nothing.
    QTest::newRow("during an upload") << true << QStringList{};
}

void TestBindingsLive::writeAnswer()
{
    QFETCH(bool, upload);
    QFETCH(QStringList, sent);
    setUpInstallation();
    connectToSim();
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return probe.allBindingsRead() && probe.ui()->tableWidget_LIGHTS->rowCount() == 6
                && probe.ui()->tableWidget_LIGHTS->findItems(QStringLiteral("Группа 1"), Qt::MatchExactly).size() == 2;
        },
        15000));
    // The answer is fed straight to the window, not over the line, so the spy sees only the
    // requests its handling makes.
    probe.setUploadInProgress(upload);
    QSignalSpy spy(window, &MainWindow::addRequest);
    // Address 01, command D8, data 00, checksum 01 + D8 + 00 = D9, so the frame passes the sum
    // check.
    probe.response(QStringLiteral("!01D800D9\r"));
    QStringList requests;
    for (const auto &args : spy)
        requests << hexOf(args.at(0).toByteArray());
    QCOMPARE(requests, sent);
    // Puts the flag back before cleanup tears the connection down.
    probe.setUploadInProgress(false);
}

QTEST_MAIN(TestBindingsLive)
#include "tst_bindings_live.moc"
