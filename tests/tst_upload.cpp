// Saving the controller's configuration to a file and uploading a file,
// against the emulator.
#include "configuration.h"
#include "filedialoganswer.h"
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "simcodec.h"

#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtEndian>

#include <algorithm>

using orvenksim::SimBinding;
using orvenksim::SimController;
using orvenksim::SimLight;
using orvenksim::SimStoredState;

namespace {

enum : quint8 {
    kSetBinding = 0xD8,
    kAlarmBank = 0xDB,
    kCommit = 0xDC,
    kSetGroup = 0xDE,
    kAddSerial = 0xE3,
    kStoredList = 0xE6,
    kClearRuntime = 0xE7,
};

const QString kError = QStringLiteral("Ошибка");
const QString kLoadFailed = QStringLiteral("Не удалось загрузить настройки!");
const QString kNotAllRead = QStringLiteral("Не все данные считаны с устройства!");

// Packs a 64-bit serial into 8 bytes with the most significant byte first, so 0x0102030405060708
// becomes bytes 01 02 03 04 05 06 07 08. The same bytes appear both as a record's serial field and
// after the address in an add-serial request.
QByteArray serialBytes(quint64 serial)
{
    QByteArray out(8, '\0');
    qToBigEndian(serial, out.data());
    return out;
}

// What a record should hold for a controller state, in address order.
struct Expected {
    QList<SerialEntry> serials;
    QList<GroupEntry> groups;
    QList<BindingEntry> bindings;
};

// Emits one serial row per light in the order the state lists them, and always exactly 128 group
// entries numbered 1 to 128. Each group entry collects the addresses of the lights in it. A light
// in group 0 lands in no entry, because the loop starts at group 1.
Expected expectedFrom(const SimStoredState &s)
{
    Expected e;
    for (const SimLight &l : s.lights)
        e.serials.append({quint8(l.address), serialBytes(l.serial), quint8(l.group)});
    for (int g = 1; g <= 128; ++g) {
        GroupEntry entry;
        entry.group = quint8(g);
        for (const SimLight &l : s.lights) {
            if (l.group == g)
                entry.members.append(quint8(l.address));
        }
        // value() yields 0 when the state holds fewer than g alarm times, so a short list still
        // gives 128 entries.
        entry.alarmTime = s.alarmTimes.value(g - 1);
        e.groups.append(entry);
    }
    for (const SimBinding &b : s.bindings) {
        BindingEntry entry;
        for (int g : b.groups)
            entry.groups.append(quint8(g));
        entry.onShort = quint8(b.onShort);
        entry.onBreak = quint8(b.onBreak);
        e.bindings.append(entry);
    }
    return e;
}

// A loaded record in the same order (rows may have been sorted).
Expected expectedFrom(const Configuration &c)
{
    Expected e{c.serials, c.groups, c.bindings};
    std::sort(e.serials.begin(), e.serials.end(),
              [](const SerialEntry &a, const SerialEntry &b) { return a.address < b.address; });
    for (GroupEntry &g : e.groups)
        std::sort(g.members.begin(), g.members.end());
    return e;
}

// Lights as the register holds them: address, serial, group.
QList<SimLight> registerOf(const QList<SimLight> &lights)
{
    QList<SimLight> out;
    for (const SimLight &l : lights) {
        SimLight r;
        r.address = l.address;
        r.serial = l.serial;
        r.group = l.group;
        out.append(r);
    }
    return out;
}

// Compares the lights position by position, so two registers holding the same lights in different
// orders count as different.
bool sameRegister(const QList<SimLight> &a, const QList<SimLight> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].address != b[i].address || a[i].serial != b[i].serial || a[i].group != b[i].group)
            return false;
    }
    return true;
}

// Compares position by position: the i-th binding of one list against the i-th of the other, with
// each group list compared whole.
bool sameBindings(const QList<SimBinding> &a, const QList<SimBinding> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].groups != b[i].groups || a[i].onShort != b[i].onShort || a[i].onBreak != b[i].onBreak)
            return false;
    }
    return true;
}

} // namespace

// Each test slot runs against a freshly started emulator and main window that init() creates and
// cleanup() tears down. The sim, window, dir and boxes members used throughout come from
// LiveFixture.
class TestUpload : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void saveMatchesEmulator();
    void savedName_data();
    void savedName();
    void saveRefused_data();
    void saveRefused();
    void uploadRestoresState();
    void uploadFilters();
    void secondUploadStartsEmpty();
    void endsOnItsOwnFinalAnswer();
    void uploadEnds_data();
    void uploadEnds();
    void refusedFileSendsNothing_data();
    void refusedFileSendsNothing();

private:
    void connectEmulator();
    bool waitAllRead() const;
    void save(const QString &name);
    void load(const QString &path);
    bool waitUploadEnd(int ms = 20000) const;
    // command and data of every request after the last one with this command
    QList<QByteArray> requestsFrom(quint8 command) const;
    int requestCount(quint8 command) const;
    QString writeFile(const QString &name, const std::function<void(Configuration &)> &fill) const;
    void smallInstallation();

    // Created in init() and deleted in cleanup(). It answers the next file dialog with a preset
    // path and records the dialog's caption, filter, directory and proposed name, plus how often
    // one was shown.
    FileDialogAnswer *files = nullptr;
};

void TestUpload::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestUpload::init()
{
    // The emulator must be running before the window is shown, and the dialog answerer must exist
    // before the window can open any dialog.
    QVERIFY(startEmulator());
    files = new FileDialogAnswer();
    showWindow();
}

void TestUpload::cleanup()
{
    // The result is taken first and checked last, so the answerer is deleted and reset even when a
    // box was left open. QVERIFY2 returns on failure, which would otherwise skip the delete.
    const bool noBoxLeft = stopLive();
    delete files;
    files = nullptr;
    QVERIFY2(noBoxLeft, "a message box was left open");
}

void TestUpload::connectEmulator()
{
    // QVERIFY here returns only from this helper on failure; the calling test still records the
    // failure.
    QVERIFY(connectLive(57600));
    MainWindowProbe probe(window);
    // The link-up reads are through.
    QTRY_VERIFY_WITH_TIMEOUT(probe.ui()->label_CNT_ADDRS_IN_MEM->text() != QStringLiteral("-"), 5000);
}

// Every row complete, the alarm times and all eight bindings in.
bool TestUpload::waitAllRead() const
{
    MainWindowProbe probe(window);
    const int lights = sim->lights().size();
    return QTest::qWaitFor(
        [&] {
            const QTableWidget *t = probe.ui()->tableWidget_LIGHTS;
            if (t->rowCount() != lights || !probe.alarmTimesIn())
                return false;
            for (int i = 0; i < 8; ++i) {
                if (!probe.bindingReceived(i))
                    return false;
            }
            for (int r = 0; r < t->rowCount(); ++r) {
                if (!t->item(r, 6) || !t->item(r, 3))
                    return false;
            }
            return true;
        },
        15000);
}

void TestUpload::save(const QString &name)
{
    // An empty name answers the dialog with an empty string. Any other name is placed in the
    // fixture's directory, without adding an extension.
    files->answer(name.isEmpty() ? QString() : dir.filePath(name));
    MainWindowProbe(window).ui()->action_SAVE_CONFIG->trigger();
}

void TestUpload::load(const QString &path)
{
    files->answer(path);
    MainWindowProbe(window).ui()->action_LOAD_CONFIG->trigger();
}

bool TestUpload::waitUploadEnd(int ms) const
{
    MainWindowProbe probe(window);
    // Requires the progress dialog to exist, so this returns false for an upload that never
    // created one.
    const auto ended = [&] {
        return !probe.uploadInProgress() && probe.progressDialog() && !probe.progressDialog()->isVisible()
            && !BoxWatcher::boxOpen();
    };
    // Checked twice with a pause between. A box posted just after the dialog hides is opened and
    // answered in that pause, and the second wait then sees it closed.
    if (!QTest::qWaitFor(ended, ms))
        return false;
    // A box posted at the end has been shown and answered by now.
    QTest::qWait(200);
    return QTest::qWaitFor(ended, ms);
}

// Each entry is the command byte followed by the request data. Frames that fail to parse are
// skipped. For requests A, X, B, X, C and command X the result is [X, C]; if X was never sent, the
// whole list is returned.
QList<QByteArray> TestUpload::requestsFrom(quint8 command) const
{
    QList<QByteArray> out;
    const QList<orvenksim::SimFrame> frames = sim->requests();
    for (const orvenksim::SimFrame &f : frames) {
        const orvenksim::codec::Request rq = orvenksim::codec::parseRequest(f.bytes);
        if (!rq.ok)
            continue;
        if (rq.command == command)
            out.clear();
        out.append(char(rq.command) + rq.data);
    }
    return out;
}

// Counts every parsed request with this command since the emulator's request log was last cleared.
int TestUpload::requestCount(quint8 command) const
{
    int n = 0;
    const QList<orvenksim::SimFrame> frames = sim->requests();
    for (const orvenksim::SimFrame &f : frames) {
        const orvenksim::codec::Request rq = orvenksim::codec::parseRequest(f.bytes);
        if (rq.ok && rq.command == command)
            ++n;
    }
    return n;
}

// Fills in a fixed title, version and baud rate before the caller's changes, so fill can override
// them. A failed save returns an empty path, which every caller checks with QVERIFY.
QString TestUpload::writeFile(const QString &name, const std::function<void(Configuration &)> &fill) const
{
    Configuration c;
    c.title = QStringLiteral("test");
    c.versionB = 82;
    c.baud = 57600;
    fill(c);
    const QString path = dir.filePath(name);
    return c.save(path) ? path : QString();
}

// Three lights in group 4 with 300 s, input 1 bound to group 4 with 30 / 100.
void TestUpload::smallInstallation()
{
    QList<SimLight> lights;
    for (int a : {2, 9, 17}) {
        SimLight l;
        l.address = a;
        // The serial ends in the address: address 9 gets 0xA1B2C3D400000009.
        l.serial = 0xA1B2C3D400000000ULL + quint64(a);
        l.group = 4;
        lights << l;
    }
    sim->setLights(lights);
    // Takes the group number, not an index: savedName finds this 300 at groups.at(3).
    sim->setAlarmTime(4, 300);
    // Binding index 0 is input 1. It is bound to group 4 with reactions 30 and 100.
    sim->setBinding(0, {4}, 30, 100);
}

void TestUpload::saveMatchesEmulator()
{
    QList<SimLight> lights;
    for (int i = 0; i < 12; ++i) {
        SimLight l;
        // Addresses run 3, 10, 17 and so on up to 80.
        l.address = 3 + 7 * i;
        l.serial = 0x0123456789AB0000ULL + quint64(i * 0x1111);
        // Every fourth light (i = 3, 7, 11) has no group. The rest get 1 + (i % 5) * 20, so i = 0,
        // 1, 2, 4 and 8 give groups 1, 21, 41, 81 and 61.
        l.group = i % 4 == 3 ? 0 : 1 + i % 5 * 20;
        // Light 5 is offline, yet the expected record still holds its row, because expectedFrom
        // keeps every light.
        l.online = i != 5;
        lights << l;
    }
    sim->setLights(lights);
    sim->setAlarmTime(1, 70);
    // The largest time a group can take; group 128 with 0 covers the last group number.
    sim->setAlarmTime(21, 65535);
    sim->setAlarmTime(128, 0);
    sim->setBinding(0, {1, 21}, 100, 30);
    // A binding with no groups, and input 8 bound to group 61, cover both ends of the binding
    // list.
    sim->setBinding(3, {}, 0, 100);
    sim->setBinding(7, {61}, 30, 30);
    connectEmulator();
    QVERIFY(waitAllRead());

    // Only log lines written after this mark are examined below.
    const LogMark before;
    save(QStringLiteral("full"));
    QCOMPARE(files->shown, 1);
    QCOMPARE(files->caption, QStringLiteral("Сохранить файл конфигурации"));
    QCOMPARE(files->filter, QStringLiteral("Файл конфигурации ОРВЕН-К (*.cfg)"));
    QCOMPARE(files->directory, QDir::currentPath());
    // The proposed name must be a timestamped .cfg file; the pattern matches only its end, so any
    // directory may precede it.
    QVERIFY2(QRegularExpression(QStringLiteral("/Orven-K_config_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.cfg$"))
                 .match(files->proposed)
                 .hasMatch(),
             qPrintable(files->proposed));
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().last().title, QStringLiteral("Выгрузка файла конфигурации"));
    QCOMPARE(boxes->boxes().last().text, QStringLiteral("Настройки успешно сохранены!"));
    const QString path = dir.filePath(QStringLiteral("full.cfg"));
    const QStringList log = before.lines();
    QCOMPARE(countLogAction(log, QStringLiteral("Сохранение файла конфигурации")), 1);
    QVERIFY(std::any_of(log.cbegin(), log.cend(), [&](const QString &line) {
        return line.contains(QStringLiteral("|Сохранение файла конфигурации|Имя файла: ") + path + QLatin1Char('|'));
    }));

    Configuration c;
    QVERIFY(c.load(path));
    // The record carries the window title and zero for versionA next to the fixed version and baud
    // rate.
    QCOMPARE(c.title, window->windowTitle());
    QCOMPARE(c.versionA, 0u);
    QCOMPARE(c.versionB, 82u);
    QCOMPARE(c.baud, 57600u);
    // The file is compared with what the emulator has committed, not with the window's table.
    const Expected want = expectedFrom(sim->committed());
    const Expected have = expectedFrom(c);
    QCOMPARE(have.serials, want.serials);
    QCOMPARE(have.groups, want.groups);
    QCOMPARE(have.bindings, want.bindings);
}

void TestUpload::savedName_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    // A name without extension gets .cfg appended, while an upper-case .CFG is kept as is, with no
    // second extension added.
    QTest::newRow("no extension") << QStringLiteral("x") << QStringLiteral("x.cfg");
    QTest::newRow("capital extension") << QStringLiteral("Y.CFG") << QStringLiteral("Y.CFG");
}

void TestUpload::savedName()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    smallInstallation();
    connectEmulator();
    QVERIFY(waitAllRead());
    save(chosen);
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().last().text, QStringLiteral("Настройки успешно сохранены!"));
    // The name patterns cover both data rows, and exactly one file must exist, named as written.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("x*"), QStringLiteral("Y*")}, QDir::Files),
             QStringList{written});

    Configuration c;
    QVERIFY(c.load(dir.filePath(written)));
    QCOMPARE(c.serials.size(), 3);
    // Index 3 is group 4, whose members come back sorted by address.
    QCOMPARE(c.groups.at(3).members, (QList<quint8>{2, 9, 17}));
    QCOMPARE(c.groups.at(3).alarmTime, 300);
    QCOMPARE(c.bindings.at(0), (BindingEntry{{4}, 30, 100}));
    // Deleting the file checks that it was written under exactly this name.
    QVERIFY(QFile::remove(dir.filePath(written)));
}

void TestUpload::saveRefused_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("serial cell") << QStringLiteral("serial");
    QTest::newRow("alarm times") << QStringLiteral("times");
    QTest::newRow("binding of input 6") << QStringLiteral("binding");
}

// Each row withdraws one item the save depends on. The save must then show a single information
// box, never open the file dialog, and leave no file behind.
void TestUpload::saveRefused()
{
    QFETCH(QString, missing);
    smallInstallation();
    connectEmulator();
    QVERIFY(waitAllRead());
    MainWindowProbe probe(window);
    // Taken away and the save started in one go, before a poll reads it again.
    if (missing == QStringLiteral("serial"))
        delete probe.ui()->tableWidget_LIGHTS->takeItem(1, 6);
    else if (missing == QStringLiteral("times"))
        probe.setAlarmTimesReceived(false);
    else
        probe.setBindingReceived(5, false);
    save(QStringLiteral("refused"));

    QVERIFY(boxes->waitForBoxes(1));
    // Exactly one box: the refusal, with no second box from a save attempt.
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->boxes().first().title, kError);
    QCOMPARE(boxes->boxes().first().text, kNotAllRead);
    QCOMPARE(boxes->boxes().first().icon, QMessageBox::Information);
    QCOMPARE(files->shown, 0);
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("refused*")}).isEmpty());
}

// Save, clear the emulator, upload: the controller holds it all again.
void TestUpload::uploadRestoresState()
{
    // Builds 40 lights, the count the address label must show again at the end.
    sim->makeInstallation(40, 9, 8);
    sim->setBinding(2, {}, 30, 100); // sent: reactions other than 100 / 100
    sim->setBinding(5, {}, 100, 100); // not sent
    connectEmulator();
    QVERIFY(waitAllRead());
    const SimStoredState before = sim->committed();
    save(QStringLiteral("whole.cfg"));
    QVERIFY(boxes->waitForBoxes(1));
    // Dropping the save's box means the count checked after the upload covers only boxes from the
    // upload.
    boxes->clear();

    // Emptied so that everything the controller holds afterwards has come from the file.
    sim->makeInstallation(0, 0, 0);
    sim->clearRequests();
    // The upload must add exactly one commit to this baseline.
    const int commits = sim->commitCount();
    const LogMark logBefore;
    load(dir.filePath(QStringLiteral("whole.cfg")));
    MainWindowProbe probe(window);
    QVERIFY(probe.progressDialog());
    QVERIFY(waitUploadEnd());
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(sim->commitCount(), commits + 1);

    const SimStoredState after = sim->committed();
    QVERIFY(sameRegister(registerOf(after.lights), registerOf(before.lights)));
    QCOMPARE(after.alarmTimes, before.alarmTimes);
    QVERIFY(sameBindings(after.bindings, before.bindings));

    // The wire: the clear, then only the sequence, ending with the stored-address read.
    QCOMPARE(requestCount(kClearRuntime), 1);
    QList<QByteArray> wire = requestsFrom(kClearRuntime);
    // Requests after the clear that precede the first add-serial are skipped; only the sequence
    // from there is compared.
    while (!wire.isEmpty() && quint8(wire.first().at(0)) != kAddSerial)
        wire.removeFirst();
    QList<QByteArray> want;
    for (const SimLight &l : before.lights)
        want << bytes({kAddSerial, l.address}) + serialBytes(l.serial);
    for (int g = 1; g <= 128; ++g) {
        // The third byte is a placeholder for the member count, filled in once the members are
        // appended.
        QByteArray rq = bytes({kSetGroup, g, 0});
        for (const SimLight &l : before.lights) {
            if (l.group == g)
                rq.append(char(l.address));
        }
        // For members 2, 9 and 17 the request is [kSetGroup, 4, 3, 2, 9, 17].
        rq[2] = char(rq.size() - 3);
        const int t = before.alarmTimes.at(g - 1);
        // An empty group with time 5 is not sent.
        if (rq.size() == 3 && t == 5)
            continue;
        // The time goes low byte first: 300 is sent as 44, 1.
        want << rq + bytes({t & 0xFF, t >> 8});
    }
    for (int i = 0; i < 8; ++i) {
        const SimBinding &b = before.bindings.at(i);
        // A binding with no groups and both reactions at 100 is not sent.
        if (b.groups.isEmpty() && b.onShort == 100 && b.onBreak == 100)
            continue;
        QByteArray rq = bytes({kSetBinding, i, int(b.groups.size())});
        for (int g : b.groups)
            rq.append(char(g));
        want << rq + bytes({b.onShort, b.onBreak});
    }
    const int count = want.size();
    want << bytes({kCommit}) << bytes({kStoredList});
    QCOMPARE(wire.mid(0, want.size()), want);
    // The progress maximum is the counted requests plus two: the commit and the stored-address
    // read.
    QCOMPARE(probe.progressDialog()->maximum(), count + 2);
    QCOMPARE(logBefore.count(QStringLiteral("Загркзка файла конфигурации")), 1);

    // The main window shows it again.
    QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("40"), 10000);
    // Polling must resume after the upload, either right away or within 3 s.
    QVERIFY(probe.pollTimer()->isActive() || QTest::qWaitFor([&] { return probe.pollTimer()->isActive(); }, 3000));
}

// Empty groups and bindings: sent unless they hold the controller's defaults.
void TestUpload::uploadFilters()
{
    const QString path = writeFile(QStringLiteral("filters.cfg"), [](Configuration &c) {
        c.addSerial({7, serialBytes(0x1111222233334444ULL), 4});
        c.addSerial({8, serialBytes(0x5555666677778888ULL), 4});
        for (GroupEntry &g : c.groups)
            g.alarmTime = 5;
        c.setGroup({4, {7, 8}, 300});
        // Group 7 is empty but has time 6, so it is sent as [kSetGroup, 7, 0, 6, 0].
        c.setGroup({7, {}, 6});
        for (int i = 0; i < 8; ++i)
            c.setBinding(i, {{}, 100, 100});
        c.setBinding(0, {{4}, 30, 100});
        // Input 3 has no groups but short reaction 30, so it is still sent.
        c.setBinding(2, {{}, 30, 100});
    });
    QVERIFY(!path.isEmpty());
    connectEmulator();
    sim->clearRequests();
    load(path);
    QVERIFY(waitUploadEnd());
    QCOMPARE(boxes->count(), 0);

    QList<QByteArray> wire = requestsFrom(kClearRuntime);
    while (!wire.isEmpty() && quint8(wire.first().at(0)) != kAddSerial)
        wire.removeFirst();
    const QList<QByteArray> want{
        bytes({kAddSerial, 7}) + serialBytes(0x1111222233334444ULL),
        bytes({kAddSerial, 8}) + serialBytes(0x5555666677778888ULL),
        bytes({kSetGroup, 4, 2, 7, 8, 44, 1}),
        bytes({kSetGroup, 7, 0, 6, 0}),
        bytes({kSetBinding, 0, 1, 4, 30, 100}),
        bytes({kSetBinding, 2, 0, 30, 100}),
        bytes({kCommit}),
        bytes({kStoredList}),
    };
    QCOMPARE(wire.mid(0, want.size()), want);
    // Six requests plus commit and read give a maximum of 8.
    QCOMPARE(MainWindowProbe(window).progressDialog()->maximum(), 8);
    // Index 6 is group 7, the empty group that was sent only for its time.
    QCOMPARE(sim->committed().alarmTimes.at(6), 6);
    QCOMPARE(sim->committed().bindings.at(2).onShort, 30);
}

void TestUpload::secondUploadStartsEmpty()
{
    // Only group 2 is set. The other groups and all bindings keep a new record's values, time 0
    // and reactions 0, so none of them is filtered out.
    const QString path = writeFile(QStringLiteral("twice.cfg"), [](Configuration &c) {
        for (int a = 1; a <= 6; ++a)
            c.addSerial({quint8(a), serialBytes(0xABCD000000000000ULL + quint64(a)), 2});
        c.setGroup({2, {1, 2, 3, 4, 5, 6}, 40});
    });
    QVERIFY(!path.isEmpty());
    connectEmulator();
    MainWindowProbe probe(window);
    int firstTop = 0;
    for (int round = 0; round < 2; ++round) {
        load(path);
        QVERIFY(probe.progressDialog());
        auto *bar = probe.progressDialog()->findChild<QProgressBar *>();
        QVERIFY(bar);
        // The spy starts after load(), so it records only values set after the dialog was created.
        QSignalSpy values(bar, &QProgressBar::valueChanged);
        QCOMPARE(probe.progressDialog()->windowTitle(), QStringLiteral("Загрузка конфигурации"));
        QCOMPARE(probe.progressDialog()->labelText(), QStringLiteral("Операция выполняется..."));
        QCOMPARE(probe.progressDialog()->windowModality(), Qt::WindowModal);
        // The dialog has no close button and no push button, so the only way to end it is the
        // upload finishing.
        QVERIFY(!(probe.progressDialog()->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!probe.progressDialog()->findChild<QPushButton *>());
        QVERIFY(bar->value() <= 0);
        // Escape, in the dialog in front, does not dismiss it while the upload runs.
        probe.progressDialog()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(probe.progressDialog()));
        QVERIFY(probe.uploadInProgress());
        QTest::keyClick(probe.progressDialog(), Qt::Key_Escape);
        QVERIFY(probe.progressDialog()->isVisible());
        QVERIFY(waitUploadEnd());
        QVERIFY2(boxes->count() == 0, qPrintable(boxes->count() ? boxes->boxes().first().text : QString()));
        QList<int> seen;
        for (const QList<QVariant> &v : values)
            seen << v.at(0).toInt();
        seen.removeAll(-1); // the reset at the close
        QStringList shown;
        for (int v : seen)
            shown << QString::number(v);
        // The bar only counts up; the second round starts again below where
        // the first one ended.
        QVERIFY2(!seen.isEmpty() && std::is_sorted(seen.cbegin(), seen.cend())
                     && (round == 0 || seen.first() < firstTop),
                 qPrintable(shown.join(QLatin1Char(' '))));
        // The top of the first round; the second round must begin below it.
        firstTop = seen.last();
        // 6 lights, 128 groups (the empty ones with time 0), 8 bindings
        // with reactions 0, commit and read.
        QCOMPARE(probe.progressDialog()->maximum(), 6 + 128 + 8 + 2);
        // The recorded values never reach the maximum, even though every request is answered.
        QVERIFY(seen.last() < probe.progressDialog()->maximum());
    }
}

// A stored-address read queued before the load answers first; the upload
// goes on until its own.
void TestUpload::endsOnItsOwnFinalAnswer()
{
    const QString path = writeFile(QStringLiteral("own.cfg"), [](Configuration &c) {
        c.addSerial({5, serialBytes(0x0102030405060708ULL), 0});
    });
    QVERIFY(!path.isEmpty());
    connectEmulator();
    MainWindowProbe probe(window);
    // Eighty alarm-bank reads queue up ahead of the load, with the argument cycling through 0 to
    // 15.
    for (int i = 0; i < 80; ++i)
        window->sendRequest(kAlarmBank, i % 16, 0);
    // The answer to this stored-address read arrives during the upload and must not end it.
    window->sendRequest(kStoredList, 0, 0);
    load(path);
    QVERIFY(QTest::qWaitFor([&] { return !probe.progressDialog()->isVisible(); }, 20000));
    QVERIFY(requestCount(kCommit) >= 1);
    // The request right after the last commit must be a stored-address read. value() gives an
    // empty array when there is none, so that case fails too.
    QCOMPARE(requestsFrom(kCommit).value(1), bytes({kStoredList}));
    QVERIFY(!probe.uploadInProgress());
    QVERIFY(waitUploadEnd());
    QCOMPARE(boxes->count(), 0);
    // The single light from the file is committed.
    QCOMPARE(sim->committed().lights.size(), 1);
}

void TestUpload::uploadEnds_data()
{
    QTest::addColumn<QString>("fault");
    // Boxes that must be among those shown, as patterns of their whole text.
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("commits"); // -1: not checked
    // Escaping turns fixed text into a pattern that matches it literally; only the light number is
    // left as [0-9]+.
    const auto exactly = [](const QString &text) { return QRegularExpression::escape(text); };
    const QString failed = exactly(kLoadFailed);
    const QString unchanged = exactly(QStringLiteral("\nСохранённая в контроллере конфигурация не изменена."));
    // The text for a link cut mid-upload: failure, interruption, and the note that the stored
    // configuration is unchanged.
    const QString cut
        = failed + exactly(QStringLiteral("\nСвязь с контроллером прервана до завершения операции.")) + unchanged;
    QTest::newRow("lost clear answer") << QStringLiteral("clear") << QStringList{failed} << 0;
    QTest::newRow("lost group answer")
        << QStringLiteral("group")
        << QStringList{failed + exactly(QStringLiteral("\nКонтроллер не ответил на запрос: группа 2.")) + unchanged}
        << 0;
    // The commit went through before the final read was lost, so one commit is expected.
    QTest::newRow("lost final answer") << QStringLiteral("final") << QStringList{failed} << 1;
    // Every change acknowledged, the commit is not.
    QTest::newRow("commit refused")
        << QStringLiteral("commit refused")
        << QStringList{failed + exactly(QStringLiteral("\nКонтроллер отклонил запрос сохранения.")) + unchanged} << 0;
    // The emulator commits but its answer is lost: one commit, and the text lacks the unchanged
    // note.
    QTest::newRow("commit answer lost") << QStringLiteral(
        "commit lost") << QStringList{failed + exactly(QStringLiteral("\nКонтроллер не ответил на запрос сохранения."))}
                                        << 1;
    // Answered with '?' from some light on: nothing is committed.
    QTest::newRow("answers refused")
        << QStringLiteral("refused")
        << QStringList{failed + exactly(QStringLiteral("\nКонтроллер отклонил запрос: светильник "))
                       + QStringLiteral("[0-9]+\\.") + unchanged}
        << 0;
    const QString lost = exactly(QStringLiteral("Потеряна связь с контроллером ОРВЕН-К. Проверьте параметры "
                                                "подключения, линию связи и состояние контроллера. "));
    // Garbled answers must show both the lost-connection box and the interrupted-upload box.
    QTest::newRow("answers garbled") << QStringLiteral("checksum") << QStringList{lost, cut} << 0;
    QTest::newRow("controller silent")
        << QStringLiteral("silent")
        << QStringList{failed + exactly(QStringLiteral("\nКонтроллер не ответил на запрос: светильник "))
                           + QStringLiteral("[0-9]+\\.") + unchanged,
                       lost}
        << 0;
    QTest::newRow("adapter gone") << QStringLiteral("unplug") << QStringList{cut} << 0;
}

void TestUpload::uploadEnds()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, texts);
    QFETCH(int, commits);
    // Address a goes into group 1 + (a - 1) / 4, so address 5 is in group 2. Group g holds
    // addresses 4g-3 to 4g, so group 2 holds 5 to 8.
    const QString path = writeFile(QStringLiteral("big.cfg"), [](Configuration &c) {
        for (int a = 1; a <= 128; ++a)
            c.addSerial({quint8(a), serialBytes(0x7700000000000000ULL + quint64(a)), quint8(1 + (a - 1) / 4)});
        for (int g = 1; g <= 32; ++g)
            c.setGroup({quint8(g), {quint8(4 * g - 3), quint8(4 * g - 2), quint8(4 * g - 1), quint8(4 * g)}, 30});
    });
    QVERIFY(!path.isEmpty());
    connectEmulator();
    MainWindowProbe probe(window);
    // These faults are armed before the upload starts. Group 2 is the second set-group request's
    // target.
    if (fault == QStringLiteral("clear"))
        sim->loseAnswer(kClearRuntime);
    else if (fault == QStringLiteral("group"))
        sim->loseAnswer(kSetGroup, 2);
    else if (fault == QStringLiteral("final"))
        sim->loseAnswer(kStoredList);
    else if (fault == QStringLiteral("commit refused"))
        sim->refuseRequest(kCommit);
    else if (fault == QStringLiteral("commit lost"))
        sim->loseAnswer(kCommit);
    sim->clearRequests();
    load(path);
    QVERIFY(probe.uploadInProgress());
    if (fault == QStringLiteral("refused") || fault == QStringLiteral("checksum") || fault == QStringLiteral("silent")
        || fault == QStringLiteral("unplug")) {
        // The other faults start once at least three add-serial requests have gone out, so they
        // strike midway through the sequence.
        QVERIFY(QTest::qWaitFor([&] { return requestCount(kAddSerial) >= 3; }, 10000));
        if (fault == QStringLiteral("refused"))
            sim->setQuestionMark(true);
        else if (fault == QStringLiteral("checksum"))
            sim->setBadChecksum(true);
        else if (fault == QStringLiteral("silent"))
            sim->setSilent(true);
        else
            sim->unplug();
    }
    QVERIFY(waitUploadEnd(30000));
    auto shownTexts = [&] {
        QStringList shown;
        for (const BoxWatcher::Box &b : boxes->boxes())
            shown << b.text;
        return shown.join(QStringLiteral(" | "));
    };
    for (const QString &text : texts) {
        // The anchored pattern must match a box's whole text, not just part of it.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(text));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const auto seen = boxes->boxes();
                         return std::any_of(seen.cbegin(), seen.cend(),
                                            [&](const BoxWatcher::Box &b) { return pattern.match(b.text).hasMatch(); });
                     },
                     10000),
                 qPrintable(text + QStringLiteral("\nshown: ") + shownTexts()));
    }
    QVERIFY(waitUploadEnd());
    // After the failure no modal widget is left, and the main window accepts input again.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(window->isEnabled());
    const bool commitFault = fault.startsWith(QStringLiteral("commit"));
    if (fault == QStringLiteral("clear") || fault == QStringLiteral("group") || fault == QStringLiteral("final")
        || fault == QStringLiteral("refused") || commitFault) {
        // Still connected; polling goes on.
        QVERIFY(probe.ui()->menu_SERVICE->isEnabled());
        // Cleared so the refused case's emulator answers normally again and polling can resume.
        sim->setQuestionMark(false);
        QVERIFY(QTest::qWaitFor([&] { return probe.pollTimer()->isActive(); }, 3000));
    }
    if (commits >= 0)
        QCOMPARE(sim->commitCount(), commits);
    if (commitFault) {
        // Told once; the table shows the controller's lights, no commit was sent again.
        QTest::qWait(500);
        // After the half-second wait there is still just one box, and the commit was not retried.
        QCOMPARE(boxes->count(), 1);
        QCOMPARE(requestCount(kCommit), 1);
        QVERIFY(QTest::qWaitFor([&] { return probe.tableRead(128); }, 20000));
    }
}

void TestUpload::refusedFileSendsNothing_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason"); // what the box adds to the failure text
    // An out-of-range time adds a line mentioning 65535 to the failure text. The other rows must
    // show the bare failure text alone.
    QTest::newRow("alarm time above 65535") << QStringLiteral("time 65536") << QStringLiteral("65535");
    QTest::newRow("negative alarm time") << QStringLiteral("time -1") << QStringLiteral("65535");
    QTest::newRow("group number 0") << QStringLiteral("group 0") << QString();
    QTest::newRow("group number 129") << QStringLiteral("group 129") << QString();
    QTest::newRow("member address 0") << QStringLiteral("member 0") << QString();
    QTest::newRow("member address 129") << QStringLiteral("member 129") << QString();
    QTest::newRow("256 members") << QStringLiteral("members 256") << QString();
    QTest::newRow("256 bound groups") << QStringLiteral("bound 256") << QString();
}

void TestUpload::refusedFileSendsNothing()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    const QString path = writeFile(QStringLiteral("refused.cfg"), [&](Configuration &c) {
        const QStringList w = what.split(QLatin1Char(' '));
        // The second word is the value to plant, e.g. 65536 or 129.
        const int v = w.at(1).toInt();
        if (w.at(0) == QStringLiteral("time"))
            c.setGroup({9, {}, v});
        else if (w.at(0) == QStringLiteral("group"))
            c.groups[8] = {quint8(v), {1}, 30};
        else if (w.at(0) == QStringLiteral("member"))
            c.setGroup({3, {quint8(v)}, 30});
        else if (w.at(0) == QStringLiteral("members"))
            c.setGroup({3, QList<quint8>(v, 1), 30});
        else
            c.setBinding(1, {QList<quint8>(v, 2), 30, 30});
    });
    QVERIFY(!path.isEmpty());
    connectEmulator();
    sim->clearRequests();
    load(path);
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().last().title, kError);
    // A refused file shows a warning icon, unlike the information icon of a refused save.
    QCOMPARE(boxes->boxes().last().icon, QMessageBox::Warning);
    const QString text = boxes->boxes().last().text;
    if (reason.isEmpty()) {
        QCOMPARE(text, kLoadFailed);
    } else {
        QVERIFY2(text.startsWith(kLoadFailed + QLatin1Char('\n')) && text.contains(reason), qPrintable(text));
    }
    MainWindowProbe probe(window);
    QVERIFY(!probe.uploadInProgress());
    // No progress dialog is created for a refused file.
    QVERIFY(!probe.progressDialog());
    // The wait gives any late request time to reach the emulator before the counts are checked.
    QTest::qWait(300);
    // None of the commands that change or commit the controller was sent.
    for (quint8 cmd : {kClearRuntime, kAddSerial, kSetGroup, kSetBinding, kCommit})
        QCOMPARE(requestCount(cmd), 0);
}

QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
