// A change reaches the controller's memory only whole: the upload and the
// editors' Apply against an emulator that refuses or loses one of their
// requests, or whose link ends in the middle.
#include "configuration.h"
#include "filedialoganswer.h"
#include "groupscript.h"
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "operatorsteps.h"
#include "registertable.h"
#include "simcodec.h"
#include "ssoicmd.h"
#include "testhelpers.h"

#include <QListWidget>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QtEndian>

#include <functional>

using orvenksim::SimLight;

namespace {

using operatorsteps::kSerialS;
using operatorsteps::kSerialT;

struct Request {
    quint8 command = 0;
    QByteArray data;
};

// Decodes each frame the emulator recorded, in the order requests() returns them, and keeps only
// those parseRequest marks ok. Malformed frames are dropped, so every index that nthOf returns
// counts well-formed requests only.
QList<Request> wire(const orvenksim::SimController *sim)
{
    QList<Request> out;
    for (const orvenksim::SimFrame &f : sim->requests()) {
        const orvenksim::codec::Request rq = orvenksim::codec::parseRequest(f.bytes);
        if (rq.ok)
            out.append({rq.command, rq.data});
    }
    return out;
}

// Index of the nth request (1 = first) with this command, or -1.
int nthOf(const QList<Request> &requests, quint8 command, int nth)
{
    // Decrements nth on each match and stops when it reaches zero. For example, with commands A,
    // B, A and nth 2 for A, the result is index 2. An nth of 0 or less never reaches zero, so it
    // yields -1.
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i).command == command && --nth == 0)
            return i;
    }
    return -1;
}

// The lights as ordered address and serial pairs. Equality compares the lists in order, so the
// same lights in a different order count as a change.
struct Register {
    QList<QPair<int, quint64>> lights;
    bool operator==(const Register &o) const { return lights == o.lights; }
};

Register registerOf(const QList<SimLight> &lights)
{
    Register r;
    for (const SimLight &l : lights)
        r.lights.append({l.address, l.serial});
    return r;
}

// These strings are matched whole by waitForBox, which anchors its pattern, so they must equal the
// application's wording exactly.
const QString kEditorFailed = QStringLiteral("Изменения применены не полностью и не сохранены в памяти контроллера.");
const QString kUploadFailed = QStringLiteral("Не удалось загрузить настройки!");
const QString kUnchanged = QStringLiteral("Сохранённая в контроллере конфигурация не изменена.");
const QString kCut = QStringLiteral("Связь с контроллером прервана до завершения операции.");

} // namespace

class TestWholeChanges : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void brokenOffWithoutCommit_data();
    void brokenOffWithoutCommit();
    void teardownDuringOperation_data();
    void teardownDuringOperation();
    void editorsCloseWithTheConnection_data();
    void editorsCloseWithTheConnection();

private:
    void setUpInstallation();
    void connectToSim();
    // Starts the operation as the operator does; false when a step failed.
    bool start(const QString &operation);
    // Waits for an error box whose whole text matches the pattern.
    bool waitForBox(const QString &pattern, int ms = 15000) const;
    // Created in init and deleted in cleanup, so each data row gets a fresh answerer;
    // start("upload") gives it the file path to hand to the file dialog.
    FileDialogAnswer *files = nullptr;
};

void TestWholeChanges::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestWholeChanges::init()
{
    QVERIFY(startLive());
    files = new FileDialogAnswer();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestWholeChanges::cleanup()
{
    delete files;
    files = nullptr;
    // stopLive reports false when a message box is still open, so any box a test leaves unclosed
    // fails that row here.
    QVERIFY2(stopLive(), "a message box was left open");
}

void TestWholeChanges::setUpInstallation()
{
    operatorsteps::setSmallInstallation(sim);
}

void TestWholeChanges::connectToSim()
{
    QVERIFY(connectLive(57600));
    MainWindowProbe probe(window);
    // Waits until the lights table shows the small installation's five rows, the bindings are
    // read, and columns 6 and 3 are filled in every row. Later steps read these cells: the mode
    // editor looks up "Группа 2" in column 3.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QTableWidget *t = probe.ui()->tableWidget_LIGHTS;
            if (t->rowCount() != 5 || !probe.allBindingsRead())
                return false;
            for (int r = 0; r < t->rowCount(); ++r) {
                if (!t->item(r, 6) || !t->item(r, 3))
                    return false;
            }
            return true;
        },
        15000));
}

bool TestWholeChanges::start(const QString &operation)
{
    MainWindowProbe probe(window);
    if (operation == QLatin1String("upload")) {
        // Three lights of a file in place of the controller's five.
        Configuration c;
        c.title = QStringLiteral("test");
        c.versionB = 82;
        c.baud = 57600;
        for (int a = 1; a <= 3; ++a) {
            QByteArray serial(8, '\0');
            qToBigEndian(quint64(0x7700 + a), serial.data());
            c.addSerial({quint8(a), serial, 0});
        }
        const QString path = dir.filePath(QStringLiteral("three.cfg"));
        if (!c.save(path))
            return false;
        // The answer is set before the action fires, because the action opens the file dialog that
        // consumes it.
        files->answer(path);
        probe.ui()->action_LOAD_CONFIG->trigger();
        return true;
    }
    if (operation == QLatin1String("groups")) {
        // Waits until alarmTimesIn reports true before the group times are applied.
        if (!QTest::qWaitFor([&] { return probe.alarmTimesIn(); }, 10000))
            return false;
        return operatorsteps::applyGroupTimes(this, probe);
    }
    if (operation == QLatin1String("bindings"))
        return operatorsteps::applyBindingReactions(this, probe);
    // The register window: a move of 5 to 7, or a swap of 5 and 6.
    const QString s = QStringLiteral("%1").arg(kSerialS, 16, 16, QLatin1Char('0')).toUpper();
    const QString u = QStringLiteral("%1").arg(kSerialT, 16, 16, QLatin1Char('0')).toUpper();
    // "move" types 7 into column 0 of address 5's row. Any other operation types T's serial into
    // address 5's row and S's into address 6's row, in column 1. With && the second edit is
    // skipped if the first fails.
    return operatorsteps::applyRegister(probe, [&](RegisterTable &t) {
        return operation == QLatin1String("move") ? t.type(t.rowOf(5), 0, QStringLiteral("7"))
                                                  : t.type(t.rowOf(5), 1, u) && t.type(t.rowOf(6), 1, s);
    });
}

bool TestWholeChanges::waitForBox(const QString &pattern, int ms) const
{
    // anchoredPattern makes the whole box text match, not just a part of it, and only boxes titled
    // "Ошибка" count.
    const QRegularExpression text(QRegularExpression::anchoredPattern(pattern));
    return QTest::qWaitFor(
        [&] {
            const auto seen = boxes->boxes();
            return std::any_of(seen.cbegin(), seen.cend(), [&](const BoxWatcher::Box &b) {
                return b.title == QStringLiteral("Ошибка") && text.match(b.text).hasMatch();
            });
        },
        ms);
}

void TestWholeChanges::brokenOffWithoutCommit_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("command"); // its change requests
    QTest::addColumn<int>("nth"); // the one refused or lost
    QTest::addColumn<bool>("lost"); // no answer instead of '?'
    QTest::addColumn<int>("readBack"); // a read that must follow

    // count is used as the last request to fault: three for upload, groups, bindings and swap, and
    // one for move.
    const struct {
        const char *name;
        int command;
        int readBack;
        int count;
    } operations[] = {
        {"upload", CMD_ADD_SERIAL_NUM, CMD_GET_ALL_ADDR_IN_MEM, 3},
        {"groups", CMD_SET_ADDRS_GROUP, CMD_GET_ALARM_TIME_BANK, 3},
        {"bindings", CMD_SET_BINDING, CMD_GET_BINDING, 3},
        {"move", CMD_CHANGE_ADDR_SERIAL_NUM, CMD_GET_ALL_ADDR_IN_MEM, 1},
        {"swap", CMD_CHANGE_ADDR_SERIAL_NUM, CMD_GET_ALL_ADDR_IN_MEM, 3},
    };
    for (const auto &op : operations) {
        // Faults the first, middle and last request. A count of 3 gives {1, 2, 3}; a count of 1
        // gives {1, 1, 1}, whose repeats the done list skips, so move gets a single refused row.
        // Each operation also gets one "not answered" row for its last request.
        const int nths[] = {1, (op.count + 1) / 2, op.count};
        QList<int> done;
        for (int nth : nths) {
            if (done.contains(nth))
                continue;
            done << nth;
            QTest::addRow("%s, change %d refused", op.name, nth)
                << QString::fromLatin1(op.name) << op.command << nth << false << op.readBack;
        }
        QTest::addRow("%s, change %d not answered", op.name, op.count)
            << QString::fromLatin1(op.name) << op.command << op.count << true << op.readBack;
    }
}

void TestWholeChanges::brokenOffWithoutCommit()
{
    QFETCH(QString, operation);
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(bool, lost);
    QFETCH(int, readBack);

    setUpInstallation();
    connectToSim();
    MainWindowProbe probe(window);
    // Snapshots of working memory, committed memory and the commit count, taken before the fault
    // is armed, to compare against afterwards.
    const Register before = registerOf(sim->lights());
    const Register committedBefore = registerOf(sim->committed().lights);
    const int commits = sim->commitCount();
    // The fault is armed before the operation starts, so it can hit the operation's own requests.
    if (lost)
        sim->loseAnswer(command, nth);
    else
        sim->refuseRequest(command, nth);
    // Clearing the recorded frames here means wire() and nthOf see only requests sent after this
    // point.
    sim->clearRequests();
    const LogMark mark;
    QVERIFY(start(operation));

    // The box names the change by what the request touched.
    QList<Request> sent;
    // Waits for the faulted request itself, so its data can name the subject the box must mention.
    QVERIFY(QTest::qWaitFor(
        [&] {
            sent = wire(sim);
            return nthOf(sent, quint8(command), nth) >= 0;
        },
        15000));
    const Request failed = sent.at(nthOf(sent, quint8(command), nth));
    // The subject comes from the first data byte. Inputs are shown counted from 1, so a byte of 0
    // on a binding request gives "вход 1".
    QString subject;
    if (operation == QLatin1String("upload"))
        subject = QStringLiteral("светильник %1").arg(quint8(failed.data.at(0)));
    else if (operation == QLatin1String("groups"))
        subject = QStringLiteral("группа %1").arg(quint8(failed.data.at(0)));
    else if (operation == QLatin1String("bindings"))
        subject = QStringLiteral("вход %1").arg(quint8(failed.data.at(0)) + 1);
    else
        subject = QStringLiteral("адрес %1").arg(quint8(failed.data.at(0)));
    const QString line = (lost ? QStringLiteral("Контроллер не ответил на запрос: %1.")
                               : QStringLiteral("Контроллер отклонил запрос: %1."))
                             .arg(subject);
    // The upload box has three lines: the failure, the request line and the note that the stored
    // configuration is unchanged. The editors' box has two.
    const QString text = operation == QLatin1String("upload")
        ? kUploadFailed + QLatin1Char('\n') + line + QLatin1Char('\n') + kUnchanged
        : kEditorFailed + QLatin1Char('\n') + line;
    // The expected text is escaped so that its full stops and other characters match literally.
    QVERIFY2(waitForBox(QRegularExpression::escape(text)), qPrintable(text));

    // The read-backs show the controller's working memory; nothing was stored.
    QVERIFY(QTest::qWaitFor(
        [&] {
            sent = wire(sim);
            const int at = nthOf(sent, quint8(command), nth);
            return std::any_of(sent.cbegin() + at, sent.cend(),
                               [&](const Request &r) { return r.command == readBack; });
        },
        10000));
    // The short pause lets any late flash-write request arrive before the check that none was
    // sent.
    QTest::qWait(300);
    sent = wire(sim);
    QVERIFY(std::none_of(sent.cbegin(), sent.cend(),
                         [](const Request &r) { return r.command == CMD_SET_FLASH_WRITE_FLAG; }));
    QCOMPARE(sim->commitCount(), commits);
    QVERIFY(registerOf(sim->committed().lights) == committedBefore);
    // A register plan broken off is undone.
    if (operation == QLatin1String("move") || operation == QLatin1String("swap"))
        QTRY_VERIFY_WITH_TIMEOUT(registerOf(sim->lights()) == before, 5000);

    // Still connected and usable.
    QVERIFY(!BoxWatcher::boxOpen());
    QVERIFY(!probe.progressDialog() || !probe.progressDialog()->isVisible());
    QVERIFY(window->isEnabled());
    QVERIFY(probe.ui()->menu_SERVICE->isEnabled());
    QVERIFY(!probe.uploadInProgress());
    QTRY_VERIFY_WITH_TIMEOUT(probe.pollTimer()->isActive(), 5000);
    // Exactly one box is allowed: the error box checked above.
    QCOMPARE(boxes->count(), 1);
}

void TestWholeChanges::teardownDuringOperation_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("teardown");
    const struct {
        const char *name;
        int command;
    } operations[] = {{"upload", CMD_ADD_SERIAL_NUM},
                      {"groups", CMD_SET_ADDRS_GROUP},
                      {"bindings", CMD_SET_BINDING},
                      {"swap", CMD_CHANGE_ADDR_SERIAL_NUM}};
    // Two teardowns for each of the four operations gives eight rows.
    for (const auto &op : operations) {
        for (const char *teardown : {"disconnect", "unplug"})
            QTest::addRow("%s, %s", op.name, teardown) << QString::fromLatin1(op.name) << op.command << teardown;
    }
}

// The controller hears the first change and answers nothing of it; the link
// ends while the commit is held.
void TestWholeChanges::teardownDuringOperation()
{
    QFETCH(QString, operation);
    QFETCH(int, command);
    QFETCH(QString, teardown);

    setUpInstallation();
    connectToSim();
    MainWindowProbe probe(window);
    const int commits = sim->commitCount();
    // The emulator leaves every request with this command unanswered, so the operation is still
    // waiting when the link ends.
    sim->setUnanswered(quint8(command), true);
    sim->clearRequests();
    QVERIFY(start(operation));
    // The link is torn down only after the first change request has reached the emulator.
    QVERIFY(QTest::qWaitFor([&] { return nthOf(wire(sim), quint8(command), 1) >= 0; }, 10000));
    if (teardown == QLatin1String("disconnect"))
        probe.disconnectAsOperator();
    else
        sim->unplug();

    // A pulled adapter may first let the change time out.
    QString line = QRegularExpression::escape(kCut);
    if (teardown == QLatin1String("unplug"))
        line = QStringLiteral("(%1|Контроллер не ответил на запрос: [^\\n]+\\.)").arg(line);
    // Only the fixed parts are escaped; line stays a live pattern so its alternation still works.
    const QString text = operation == QLatin1String("upload")
        ? QRegularExpression::escape(kUploadFailed + QLatin1Char('\n')) + line
            + QRegularExpression::escape(QLatin1Char('\n') + kUnchanged)
        : QRegularExpression::escape(kEditorFailed + QLatin1Char('\n')) + line;
    QVERIFY2(waitForBox(text), qPrintable(text));
    // The connect button going back to its connect text shows that the application has seen the
    // link end.
    QTRY_COMPARE_WITH_TIMEOUT(probe.settings()->connectButtonText(), state::connectText(), 5000);
    QTest::qWait(300);
    const QList<Request> sent = wire(sim);
    QVERIFY(std::none_of(sent.cbegin(), sent.cend(),
                         [](const Request &r) { return r.command == CMD_SET_FLASH_WRITE_FLAG; }));
    QCOMPARE(sim->commitCount(), commits);
    QVERIFY(!probe.uploadInProgress());
    QVERIFY(!probe.progressDialog() || !probe.progressDialog()->isVisible());
    QVERIFY(!probe.serialList()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Exactly one box, the error box, is allowed.
    QCOMPARE(boxes->count(), 1);
}

void TestWholeChanges::editorsCloseWithTheConnection_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("teardown");
    // Five editors and two teardowns give ten rows.
    for (const char *editor : {"groups", "mode", "bindings", "picker", "register"}) {
        for (const char *teardown : {"disconnect", "unplug"})
            QTest::addRow("%s, %s", editor, teardown) << QString::fromLatin1(editor) << teardown;
    }
}

// An editor open when the link ends is closed with it: nothing can be
// applied, or logged as sent, without a link.
void TestWholeChanges::editorsCloseWithTheConnection()
{
    QFETCH(QString, editor);
    QFETCH(QString, teardown);

    setUpInstallation();
    connectToSim();
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor([&] { return probe.alarmTimesIn(); }, 10000));
    // Log entries written after this mark that contain "Редактирование" must not appear.
    const LogMark mark;
    QWidget *shown = nullptr;
    bool closed = false;
    bool tornDown = false;
    // Each dialog runs its own event loop: the link ends from inside it.
    const auto endLink = [&](QWidget *w) {
        shown = w;
        if (teardown == QLatin1String("disconnect"))
            probe.disconnectAsOperator();
        else
            sim->unplug();
        tornDown = true;
        closed = QTest::qWaitFor([&] { return !w->isVisible(); }, 5000);
        // Had it stayed open, the operator's Apply would come now.
        if (!closed)
            w->close();
    };
    if (editor == QLatin1String("groups")) {
        // The timer is queued before the trigger, so it fires from inside the dialog's event loop
        // once the dialog runs.
        QTimer::singleShot(0, this, [&] { endLink(probe.groupForm()); });
        probe.ui()->action_GROUPS->trigger();
    } else if (editor == QLatin1String("mode")) {
        QTimer::singleShot(0, this, [&] { endLink(probe.lightForm()); });
        const QTableWidget *t = probe.ui()->tableWidget_LIGHTS;
        int row = -1;
        // The loop keeps the last row whose column 3 reads "Группа 2".
        for (int r = 0; r < t->rowCount(); ++r) {
            if (t->item(r, 3) && t->item(r, 3)->text() == QStringLiteral("Группа 2"))
                row = r;
        }
        QVERIFY(row >= 0);
        // Calls the double-click slot by name, as a double click on column 3 of that row would.
        QMetaObject::invokeMethod(window, "on_tableWidget_LIGHTS_cellDoubleClicked", Q_ARG(int, row), Q_ARG(int, 3));
    } else if (editor == QLatin1String("bindings")) {
        QTimer::singleShot(0, this, [&] { endLink(probe.bindingsForm()); });
        probe.ui()->action_BINDINGS->trigger();
    } else if (editor == QLatin1String("picker")) {
        BindingsForm *form = probe.bindingsForm();
        // The outer timer fires inside the bindings form's loop; it queues the inner timer and
        // clicks add1. The inner timer then fires inside the picker's own loop and ends the link
        // on whatever modal widget is active.
        QTimer::singleShot(0, this, [&] {
            QTimer::singleShot(0, this, [&] { endLink(QApplication::activeModalWidget()); });
            QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("pushButton_add1")), Qt::LeftButton);
        });
        probe.ui()->action_BINDINGS->trigger();
        // Once the picker's loop returns, the bindings form must also have closed.
        QVERIFY(!form->isVisible());
    } else {
        probe.ui()->action_SERIAL_NUM_LIST->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(probe.serialList()));
        // endLink is called directly here, after the register window is exposed, rather than from
        // a timer.
        endLink(probe.serialList());
    }
    QVERIFY(tornDown);
    QVERIFY(shown);
    QVERIFY2(closed, qPrintable(shown->metaObject()->className()));
    QTRY_COMPARE_WITH_TIMEOUT(probe.settings()->connectButtonText(), state::connectText(), 5000);
    const QStringList userLines = mark.entries().filter(QStringLiteral("Редактирование"));
    QVERIFY2(userLines.isEmpty(), qPrintable(userLines.join(QLatin1Char('\n'))));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // No box at all may appear when an editor closes with the link.
    QCOMPARE(boxes->count(), 0);
}

QTEST_MAIN(TestWholeChanges)
#include "tst_wholechanges.moc"
