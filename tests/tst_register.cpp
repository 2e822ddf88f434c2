// The register window against the emulated controller: the hand-over from
// the lights table, Apply's requests and log lines, and the register the
// controller stores afterwards.
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "registertable.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <memory>

using orvenksim::SimController;
using orvenksim::SimLight;

// Tests the serial-number register window end to end against an emulated controller. Each test
// fills the emulator with lights, connects through the live fixture and waits until the lights
// table holds them. It then opens the register window, edits rows through RegisterTable and
// presses Apply. Finally it compares the requests sent, the user-log lines and the register the
// emulator stores after its commit. Q_DECLARE_METATYPE lets SerialNumberMap serve as a QTest data
// column.
Q_DECLARE_METATYPE(SerialNumberMap)

namespace {

// Serials shared by the data rows; their bytes all differ, so a byte-order slip changes the hex
// text.
const quint64 kS = 0x1111222233334444ULL;
const quint64 kT = 0x5555666677778888ULL;
const quint64 kU = 0x99990000AAAABBBBULL;
const quint64 kA = 0x0A0A0B0B0C0C0D0DULL;
const quint64 kB = 0xB0B0C0C0D0D0E0E0ULL;
const quint64 kC = 0xCCCC0000CCCC0001ULL;

QString hexSerial(quint64 s)
{
    // Zero-padded to 16 upper-case digits, e.g. 0x0102030405060708 gives "0102030405060708", which
    // is what the window's serial cells accept.
    return QStringLiteral("%1").arg(s, 16, 16, QLatin1Char('0')).toUpper();
}

QString hexRequest(const QByteArray &r)
{
    // Bytes joined by single spaces in upper case, the same form that req builds, so whole request
    // lists compare as strings.
    return QString::fromLatin1(r.toHex(' ').toUpper());
}

// "E4" + serial and the like, as the request's bytes in hex.
QString req(const QString &head, std::initializer_list<quint64> serials = {})
{
    // Example: req("E3 01", {0x0102030405060708}) gives "E3 01 01 02 03 04 05 06 07 08", each
    // serial written most significant byte first.
    QString out = head;
    for (quint64 s : serials) {
        const QString d = hexSerial(s);
        for (int i = 0; i < 16; i += 2)
            out += QLatin1Char(' ') + d.mid(i, 2);
    }
    return out;
}

// Every successful Apply in the data tables ends with these two requests, in this order.
const QString kStoredList = QStringLiteral("E6 00 00");
const QString kCommit = QStringLiteral("DC 00 00");

QString logged(const QString &action, const QString &details)
{
    // Same "action|details" form that userLogSince extracts, so expected and logged lines compare
    // directly.
    return action + QLatin1Char('|') + details;
}
// Expected user-log line for a serial moved between addresses; the serial is formatted by the
// program's own serialNumberText.
QString movedLine(int from, int to, quint64 s)
{
    return logged(QStringLiteral("Изменен адрес серийного номера"),
                  QStringLiteral("Старый адрес: %1, Новый адрес: %2, Серийный номер: ").arg(from).arg(to)
                      + serialNumberText(s));
}
// Expected log line for a deletion at address a.
QString deletedLine(int a, quint64 s)
{
    return logged(QStringLiteral("Удален серийный номер"),
                  QStringLiteral("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(s));
}
// Expected log line for a replaced serial; only the old serial appears.
QString changedLine(int a, quint64 old)
{
    return logged(QStringLiteral("Изменен серийный номер"),
                  QStringLiteral("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(old));
}
// Expected log line for a serial added at address a.
QString addedLine(int a, quint64 s)
{
    return logged(QStringLiteral("Добавлен серийный номер"),
                  QStringLiteral("Адрес: %1, Серийный номер: ").arg(a) + serialNumberText(s));
}

// Lights at even addresses on line unless all are.
QList<SimLight> simLights(const SerialNumberMap &map, bool allOnline = false)
{
    // Every light gets group 3; with allOnline false, addresses 3 and 7 are off line and 12 is on
    // line.
    QList<SimLight> lights;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        SimLight l;
        l.address = it.key();
        l.serial = it.value();
        l.group = 3;
        l.online = allOnline || it.key() % 2 == 0;
        lights << l;
    }
    return lights;
}

// The emulator's lights reduced to address and serial, comparable with the lights table and the
// window.
SerialNumberMap registerOf(const QList<SimLight> &lights)
{
    SerialNumberMap map;
    for (const SimLight &l : lights)
        map.insert(quint8(l.address), l.serial);
    return map;
}

} // namespace

// init starts the live program for each test and cleanup stops it, failing if a message box is
// still open.
class TestRegister : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void handOverFromLightsTable();
    void serialListAnswer();
    void apply_data();
    void apply();
    void fullRegisterCycleRefused();
    void unreadRow_data();
    void unreadRow();
    void planCheckRefused_data();
    void planCheckRefused();

private:
    void connectWith(const SerialNumberMap &lights, bool allOnline = false);
    void addUnreadLight(const SerialNumberMap &lights, int address, quint64 serial, bool refused = false);
    void applyRefused(const QString &text);
    QStringList pressApply();
    void waitStored(int commits, const SerialNumberMap &stored);
    SerialNumberMap lightsTableRegister() const;
    bool openWindow();
    bool run(const QStringList &steps);
    QStringList userLogSince(const LogMark &before) const;
};

void TestRegister::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestRegister::init()
{
    QVERIFY(startLive());
}

void TestRegister::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

SerialNumberMap TestRegister::lightsTableRegister() const
{
    // Column 1 holds the address and column 6 the serial of each lights-table row.
    const QTableWidget *table = MainWindowProbe(window).ui()->tableWidget_LIGHTS;
    SerialNumberMap map;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *address = table->item(r, 1);
        const QTableWidgetItem *serial = table->item(r, 6);
        // A row that lacks either cell makes the whole result empty, so a table still being read
        // never equals a non-empty expected map.
        if (!address || !serial)
            return {};
        QString digits = serial->text();
        // Shown as "0102 0304 0506 0708"; the spaces are removed before parsing as hex.
        digits.remove(QLatin1Char(' '));
        map.insert(quint8(address->text().toInt()), digits.toULongLong(nullptr, 16));
    }
    return map;
}

void TestRegister::connectWith(const SerialNumberMap &lights, bool allOnline)
{
    sim->setLights(simLights(lights, allOnline));
    // Shared: a count already queued may arrive after this function.
    const auto timeouts = std::make_shared<int>(0);
    const QMetaObject::Connection counting
        = QObject::connect(MainWindowProbe(window).work(), &SerialWork::timeout, window, [timeouts] { ++*timeouts; });
    // Disconnects on every exit, including an early return from a failed QVERIFY.
    const auto stopCounting = qScopeGuard([&] { QObject::disconnect(counting); });
    QVERIFY(connectLive(57600));
    // A data request lost to a silent line, or never sent, leaves its row
    // unread: the counts tell which.
    MainWindowProbe probe(window);
    // Waits up to 15 s for the table to match; on failure the message gives rows, unread
    // addresses, timeouts and queued requests.
    QVERIFY2(QTest::qWaitFor([&] { return lightsTableRegister() == lights; }, 15000),
             qPrintable(QStringLiteral("%1 rows of %2 lights, %3 unread; %4 timeouts; %5 requests queued")
                            .arg(probe.rows())
                            .arg(lights.size())
                            .arg(probe.lights().unreadAddresses().size())
                            .arg(*timeouts)
                            .arg(probe.work()->requestCount())));
}

// One more light in the emulator whose address the program learns but whose
// data answer is lost, so its row keeps only the address. The other lights
// are on line, so that their rows are complete and not read again.
void TestRegister::addUnreadLight(const SerialNumberMap &lights, int address, quint64 serial, bool refused)
{
    // The extra light goes in next to the listed ones, all on line.
    SerialNumberMap all = lights;
    all.insert(quint8(address), serial);
    sim->setLights(simLights(all, true));
    if (refused)
        sim->refuseRequest(CMD_GET_ADDR_DATA_ALL, 1);
    else
        sim->loseAnswer(CMD_GET_ADDR_DATA_ALL, 1);
    // The all-addresses request makes the program learn the new address and then ask for its data,
    // which the emulator loses or refuses once.
    window->sendRequest(CMD_GET_ALL_ADDR_IN_MEM, 0, 0);
    // Prefix of the data request for this address; the wait below ends once the emulator has
    // received it.
    const QByteArray read = "$01D2" + hexByte(address);
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<orvenksim::SimFrame> frames = sim->requests();
            return std::any_of(frames.cbegin(), frames.cend(),
                               [&](const orvenksim::SimFrame &f) { return f.bytes.startsWith(read); });
        },
        5000));
    // Only the new address may be unread; any other unread row would change the rows the tests
    // expect.
    QCOMPARE(MainWindowProbe(window).lights().unreadAddresses(), QList<int>{address});
}

bool TestRegister::openWindow()
{
    MainWindowProbe probe(window);
    // The window is opened through the menu action, as a user would.
    probe.ui()->action_SERIAL_NUM_LIST->trigger();
    ListSerialNum *list = probe.serialList();
    if (!list->isVisible())
        return false;
    list->activateWindow();
    // Edits type into the window, so it must be the active window first.
    return QTest::qWaitForWindowActive(list);
}

// Steps: "del A", "addr A B", "serial A DIGITS", "new DIGITS", "touch A".
bool TestRegister::run(const QStringList &steps)
{
    RegisterTable t(MainWindowProbe(window).serialList());
    for (const QString &step : steps) {
        const QStringList f = step.split(QLatin1Char(' '));
        // For "new" the row is the empty entry row; for every other step it is the row of the
        // given address, and -1 when there is none.
        const int row = f.size() > 1 && f.at(0) != QLatin1String("new") ? t.rowOf(f.at(1).toInt()) : t.entryRow();
        bool ok = row >= 0;
        if (ok && f.at(0) == QLatin1String("del"))
            ok = t.remove(row);
        else if (ok && f.at(0) == QLatin1String("addr"))
            ok = t.type(row, 0, f.at(2));
        else if (ok && f.at(0) == QLatin1String("serial"))
            ok = t.type(row, 1, f.at(2));
        else if (ok && f.at(0) == QLatin1String("new"))
            ok = t.type(row, 1, f.at(1));
        else if (ok && f.at(0) == QLatin1String("touch"))
            ok = t.type(row, 1, QString(), Qt::Key_Escape);
        // The first failing step stops the run, and the warning names it.
        if (!ok) {
            qWarning() << "step failed:" << step;
            return false;
        }
    }
    return true;
}

QStringList TestRegister::userLogSince(const LogMark &before) const
{
    QStringList out;
    // Keeps only lines whose third '|' field is "[ДП]" and that have at least five fields,
    // returning fields 3 and 4 in logged()'s form.
    for (const QString &line : before.lines()) {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.size() > 4 && f.at(2) == QStringLiteral("[ДП]"))
            out << f.at(3) + QLatin1Char('|') + f.at(4);
    }
    return out;
}

void TestRegister::handOverFromLightsTable()
{
    const SerialNumberMap lights{{3, kS}, {7, kT}, {12, 0x0102030405060708ULL}};
    connectWith(lights);
    QVERIFY(openWindow());
    ListSerialNum *list = MainWindowProbe(window).serialList();
    // The window starts from the register handed over by the lights table.
    QCOMPARE(list->receivedSerialNumbers(), lights);
    RegisterTable t(list);
    QCOMPARE(t.shown(), lights);
    // Row 2 is address 12; its serial is shown in groups of four digits.
    QCOMPARE(t.text(2, 1), QStringLiteral("0102 0304 0506 0708"));
    // After three rows the empty entry row has index 3.
    QCOMPARE(t.entryRow(), 3);
    // Apply stays disabled until something is edited.
    QVERIFY(!t.apply()->isEnabled());
    QVERIFY(list->isModal() || list->windowModality() == Qt::ApplicationModal);
    // Quit closes the window without sending anything.
    QTest::mouseClick(t.quit(), Qt::LeftButton);
    QVERIFY(!list->isVisible());
}

void TestRegister::serialListAnswer()
{
    const SerialNumberMap lights{{1, kA}, {64, kB}, {128, kC}};
    connectWith(lights);
    ListSerialNum *list = MainWindowProbe(window).serialList();
    // The emulator's own list, records with the first serial byte least significant.
    window->sendRequest(CMD_READ_SERIAL_NUM_LIST, 0, 0);
    // The answer updates the received register but does not open the window.
    QVERIFY(QTest::qWaitFor([&] { return list->receivedSerialNumbers() == lights; }, 5000));
    QVERIFY(!list->isVisible());

    // An answer shorter than its n records is ignored.
    const auto frame = [](const QList<int> &payload) {
        // Builds a controller answer: "!01E2", each payload byte as two hex digits, then the low
        // byte of 1 + 0xE2 + the payload bytes. For frame({0}) the sum is 1 + 226 = 227, giving
        // "!01E200E3\r".
        QByteArray f = "!01E2";
        int sum = 1 + 0xE2;
        for (int b : payload) {
            f += QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
            sum += b;
        }
        return QString::fromLatin1(f + QByteArray::number(sum & 0xFF, 16).rightJustified(2, '0').toUpper() + "\r");
    };
    MainWindowProbe probe(window);
    // Count 2 but only one address-plus-eight-bytes record, so the register is left as it was.
    probe.response(frame({2, 5, 1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(list->receivedSerialNumbers(), lights);
    // One record at address 5 whose bytes arrive least significant first, giving
    // 0x0102030405060708.
    probe.response(frame({1, 5, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    QCOMPARE(list->receivedSerialNumbers(), (SerialNumberMap{{5, 0x0102030405060708ULL}}));
    // A count of zero empties the received register.
    probe.response(frame({0}));
    QCOMPARE(list->receivedSerialNumbers(), SerialNumberMap());
}

void TestRegister::apply_data()
{
    QTest::addColumn<SerialNumberMap>("received");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<SerialNumberMap>("shown");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("log");

    // Hex texts of the serials, as typed into the serial cells.
    const QString s = hexSerial(kS), t = hexSerial(kT), u = hexSerial(kU);

    // A touched but unchanged row still enables Apply, which then sends only the stored-list and
    // commit requests.
    QTest::newRow("no change") << SerialNumberMap{{5, kS}} << QStringList{"touch 5"} << SerialNumberMap{{5, kS}}
                               << QStringList{kStoredList, kCommit} << QStringList{};
    QTest::newRow("delete 5") << SerialNumberMap{{5, kS}, {6, kT}} << QStringList{"del 5"} << SerialNumberMap{{6, kT}}
                              << QStringList{req("E4", {kS}), kStoredList, kCommit} << QStringList{deletedLine(5, kS)};
    // A move is followed by a data read of the new address, "D2 07 00".
    QTest::newRow("move 5 to 7") << SerialNumberMap{{5, kS}} << QStringList{"addr 5 7"} << SerialNumberMap{{7, kS}}
                                 << QStringList{req("E8 05 07", {kS}), "D2 07 00", kStoredList, kCommit}
                                 << QStringList{movedLine(5, 7, kS)};
    QTest::newRow("replace at 5") << SerialNumberMap{{5, kS}, {6, kT}} << QStringList{"serial 5 " + u}
                                  << SerialNumberMap{{5, kU}, {6, kT}}
                                  << QStringList{req("ED 05", {kS, kU}), "D2 05 00", kStoredList, kCommit}
                                  << QStringList{changedLine(5, kS)};
    // The entry row takes the first free address, 3, between 2 and 4.
    QTest::newRow("entry row takes 3") << SerialNumberMap{{1, kA}, {2, kB}, {4, kC}} << QStringList{"new " + u}
                                       << SerialNumberMap{{1, kA}, {2, kB}, {3, kU}, {4, kC}}
                                       << QStringList{req("E3 03", {kU}), "D2 03 00", kStoredList, kCommit}
                                       << QStringList{addedLine(3, kU)};
    // Log lines in the order of the changes, requests by kind.
    QTest::newRow("delete, move and add")
        << SerialNumberMap{{1, kA}, {5, kS}, {9, kT}} << QStringList{"new " + u, "addr 1 12", "del 5"}
        << SerialNumberMap{{2, kU}, {9, kT}, {12, kA}}
        << QStringList{req("E4", {kS}), req("E8 01 0C", {kA}), req("E3 02", {kU}), "D2 02 00", "D2 0C 00", kStoredList,
                       kCommit}
        << QStringList{movedLine(1, 12, kA), deletedLine(5, kS), addedLine(2, kU)};
    // The typed digits go out in the same order, most significant byte first.
    QTest::newRow("serial bytes most significant first")
        << SerialNumberMap{} << QStringList{"new 0102030405060708"} << SerialNumberMap{{1, 0x0102030405060708ULL}}
        << QStringList{"E3 01 01 02 03 04 05 06 07 08", "D2 01 00", kStoredList, kCommit}
        << QStringList{addedLine(1, 0x0102030405060708ULL)};

    // Edits that a plain difference of the two registers loses.
    QTest::newRow("swap 5 and 6") << SerialNumberMap{{5, kS}, {6, kT}} << QStringList{"serial 5 " + t, "serial 6 " + s}
                                  << SerialNumberMap{{5, kT}, {6, kS}} << QStringList{req("E8 05 01", {kS}),
                                                                                      req("E8 06 05", {kT}),
                                                                                      req("E8 01 06", {kS}),
                                                                                      "D2 05 00",
                                                                                      "D2 06 00",
                                                                                      kStoredList,
                                                                                      kCommit}
                                  << QStringList{movedLine(5, 6, kS), movedLine(6, 5, kT)};
    // A three-way cycle takes one parking move to address 1 and four moves in all, yet logs only
    // three.
    QTest::newRow("rotation of three") << SerialNumberMap{{5, kS}, {6, kT}, {7, kU}}
                                       << QStringList{"serial 5 " + u, "serial 6 " + s, "serial 7 " + t}
                                       << SerialNumberMap{{5, kU}, {6, kS}, {7, kT}}
                                       << QStringList{req("E8 05 01", {kS}),
                                                      req("E8 07 05", {kU}),
                                                      req("E8 06 07", {kT}),
                                                      req("E8 01 06", {kS}),
                                                      "D2 05 00",
                                                      "D2 06 00",
                                                      "D2 07 00",
                                                      kStoredList,
                                                      kCommit}
                                       << QStringList{movedLine(5, 6, kS), movedLine(6, 7, kT), movedLine(7, 5, kU)};
    // The serial moved away from 5 and re-added at 9 goes out as a replacement at 5 and an
    // addition at 9, not as a move.
    QTest::newRow("moved while its address takes a new serial")
        << SerialNumberMap{{5, kS}} << QStringList{"serial 5 " + u, "new " + s, "addr 1 9"}
        << SerialNumberMap{{5, kU}, {9, kS}}
        << QStringList{req("ED 05", {kS, kU}), req("E3 09", {kS}), "D2 05 00", "D2 09 00", kStoredList, kCommit}
        << QStringList{changedLine(5, kS), addedLine(9, kS)};
    // The deletion at 6 is sent before the move onto 6, although the log lists the move first.
    QTest::newRow("moved onto an address whose serial is deleted")
        << SerialNumberMap{{5, kS}, {6, kT}} << QStringList{"del 6", "addr 5 6"} << SerialNumberMap{{6, kS}}
        << QStringList{req("E4", {kT}), req("E8 05 06", {kS}), "D2 06 00", kStoredList, kCommit}
        << QStringList{movedLine(5, 6, kS), deletedLine(6, kT)};
    // The move out of 6 is sent before the move into it, so 6 is free when the serial from 5
    // arrives.
    QTest::newRow("chain of moves")
        << SerialNumberMap{{5, kS}, {6, kT}} << QStringList{"addr 6 7", "addr 5 6"} << SerialNumberMap{{6, kS}, {7, kT}}
        << QStringList{req("E8 06 07", {kT}), req("E8 05 06", {kS}), "D2 06 00", "D2 07 00", kStoredList, kCommit}
        << QStringList{movedLine(5, 6, kS), movedLine(6, 7, kT)};
}

void TestRegister::apply()
{
    QFETCH(SerialNumberMap, received);
    QFETCH(QStringList, steps);
    QFETCH(SerialNumberMap, shown);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, log);

    connectWith(received);
    QVERIFY(openWindow());
    ListSerialNum *list = MainWindowProbe(window).serialList();
    RegisterTable table(list);
    QVERIFY(run(steps));
    QCOMPARE(table.shown(), shown);
    QVERIFY(table.apply()->isEnabled());

    // Taken before Apply, so waitStored waits for a commit made after it.
    const int commits = sim->commitCount();
    // Marks the log before Apply so that only lines written by this Apply are compared.
    const LogMark before;
    QCOMPARE(pressApply(), requests);
    QCOMPARE(userLogSince(before), log);

    // The controller stores what the window showed, and the lights table follows.
    waitStored(commits, shown);
}

// Apply's requests; the window has closed.
QStringList TestRegister::pressApply()
{
    ListSerialNum *list = MainWindowProbe(window).serialList();
    // Records every request the window hands over while Apply runs.
    QSignalSpy sent(list, &ListSerialNum::addRequest);
    QTest::mouseClick(RegisterTable(list).apply(), Qt::LeftButton);
    QStringList have;
    for (const QList<QVariant> &args : sent)
        have << hexRequest(args.at(0).toByteArray());
    // A window left open adds a marker, so the comparison with the expected list fails and shows
    // why.
    if (list->isVisible())
        have << QStringLiteral("<window still open>");
    return have;
}

// The commit after `commits` stores the register, and the lights table shows it.
void TestRegister::waitStored(int commits, const SerialNumberMap &stored)
{
    // Waits up to 10 s for a new commit, then checks the emulator's committed register and the
    // lights table.
    QVERIFY(QTest::qWaitFor([&] { return sim->commitCount() > commits; }, 10000));
    QCOMPARE(registerOf(sim->committed().lights), stored);
    QVERIFY(QTest::qWaitFor([&] { return lightsTableRegister() == stored; }, 10000));
}

void TestRegister::fullRegisterCycleRefused()
{
    SerialNumberMap full;
    // Fills all 128 addresses, so no address is free.
    for (int a = 1; a <= 128; ++a)
        full.insert(quint8(a), 0xF000000000000000ULL + quint64(a));
    connectWith(full);
    QVERIFY(openWindow());
    ListSerialNum *list = MainWindowProbe(window).serialList();
    RegisterTable table(list);
    // With no free address the window shows no entry row.
    QCOMPARE(table.entryRow(), -1);
    // A swap needs a free address to park one serial, as the swap rows of apply_data show, so this
    // Apply must be refused.
    QVERIFY(run({"serial 1 " + hexSerial(full.value(2)), "serial 2 " + hexSerial(full.value(1))}));
    QVERIFY(table.apply()->isEnabled());
    // The returned check stops the test if applyRefused failed.
    applyRefused(QStringLiteral("свободного адреса"));
    if (QTest::currentTestFailed())
        return;
    // After the refusal the edited swap is still shown.
    QCOMPARE(table.text(table.rowOf(1), 1), serialNumberText(full.value(2)));
    QTest::mouseClick(table.quit(), Qt::LeftButton);
}

// Apply refused before anything goes out: the box, the window still open,
// no request, no log line, no commit.
void TestRegister::applyRefused(const QString &text)
{
    ListSerialNum *list = MainWindowProbe(window).serialList();
    RegisterTable table(list);
    QSignalSpy sent(list, &ListSerialNum::addRequest);
    const int commits = sim->commitCount();
    const LogMark before;
    QTest::mouseClick(table.apply(), Qt::LeftButton);
    // Exactly one box is awaited; its title and text are checked, and then it must close within 3
    // s.
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().first().title, QStringLiteral("Ошибка"));
    QVERIFY2(boxes->boxes().first().text.contains(text), qPrintable(boxes->boxes().first().text));
    QVERIFY(QTest::qWaitFor([] { return !BoxWatcher::boxOpen(); }, 3000));
    QVERIFY(list->isVisible());
    // Nothing may reach the controller or the log, and no commit may follow.
    QCOMPARE(sent.count(), 0);
    QCOMPARE(userLogSince(before), QStringList());
    QCOMPARE(sim->commitCount(), commits);
}

void TestRegister::unreadRow_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<SerialNumberMap>("shown");
    QTest::addColumn<QStringList>("requests");
    // Chooses whether the data request for address 2 is refused or its answer lost.
    QTest::addColumn<bool>("refused"); // its data refused, not lost

    // Address 2 is held but its data was lost.
    QTest::newRow("left alone") << QStringList{"touch 1"} << SerialNumberMap{{1, kA}, {3, kS}, {4, kT}}
                                << QStringList{kStoredList, kCommit} << false;
    // The entry row passes held address 2 and takes 5.
    QTest::newRow("new row passes it by")
        << QStringList{"new " + hexSerial(kU)} << SerialNumberMap{{1, kA}, {3, kS}, {4, kT}, {5, kU}}
        << QStringList{req("E3 05", {kU}), "D2 05 00", kStoredList, kCommit} << false;
    QTest::newRow("data refused, new row passes it by")
        << QStringList{"new " + hexSerial(kU)} << SerialNumberMap{{1, kA}, {3, kS}, {4, kT}, {5, kU}}
        << QStringList{req("E3 05", {kU}), "D2 05 00", kStoredList, kCommit} << true;
    // The swap parks at 5, not at unread address 2.
    QTest::newRow("swap parks elsewhere")
        << QStringList{"serial 3 " + hexSerial(kT), "serial 4 " + hexSerial(kS)}
        << SerialNumberMap{{1, kA}, {3, kT}, {4, kS}} << QStringList{req("E8 03 05", {kS}),
                                                                     req("E8 04 03", {kT}),
                                                                     req("E8 05 04", {kS}),
                                                                     "D2 03 00",
                                                                     "D2 04 00",
                                                                     kStoredList,
                                                                     kCommit}
        << false;
}

void TestRegister::unreadRow()
{
    QFETCH(QStringList, steps);
    QFETCH(SerialNumberMap, shown);
    QFETCH(QStringList, requests);
    QFETCH(bool, refused);

    const SerialNumberMap read{{1, kA}, {3, kS}, {4, kT}};
    // All lights on line, so only the light added below stays unread.
    connectWith(read, true);
    addUnreadLight(read, 2, kB, refused);
    QVERIFY(openWindow());
    ListSerialNum *list = MainWindowProbe(window).serialList();
    // Address 2 is missing from the received register because its serial is unknown.
    QCOMPARE(list->receivedSerialNumbers(), read);
    RegisterTable table(list);
    const int row = table.rowOf(2);
    // Rows follow address order, so address 2 comes second.
    QCOMPARE(row, 1);
    QVERIFY(table.unread(row));
    // The unread row's address cell cannot be edited, and column 2 has no cell widget.
    QVERIFY(!(table.table()->item(row, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(!table.table()->cellWidget(row, 2));

    QVERIFY(run(steps));
    QCOMPARE(table.shown(), shown);
    // The steps leave row 2 unread.
    QVERIFY(table.unread(table.rowOf(2)));
    QVERIFY(table.apply()->isEnabled());
    const int commits = sim->commitCount();
    QCOMPARE(pressApply(), requests);

    // The light at 2 stays where it was, and its data is read again.
    SerialNumberMap stored = shown;
    // The emulator keeps the light at 2, so the stored register includes it.
    stored.insert(2, kB);
    waitStored(commits, stored);
}

void TestRegister::planCheckRefused_data()
{
    QTest::addColumn<SerialNumberMap>("received");
    QTest::addColumn<int>("unread");
    QTest::addColumn<QStringList>("steps");

    // The deletion request names only the serial, which two addresses hold.
    QTest::newRow("one of two rows with one serial deleted")
        << SerialNumberMap{{5, kS}, {6, kS}} << 0 << QStringList{"del 6"};
    // Address 2 belongs to an unread light, so moving onto it would clash.
    QTest::newRow("row moved onto an unread address")
        << SerialNumberMap{{1, kA}, {3, kS}} << 2 << QStringList{"addr 3 2"};
}

void TestRegister::planCheckRefused()
{
    QFETCH(SerialNumberMap, received);
    QFETCH(int, unread);
    QFETCH(QStringList, steps);

    // Lights are all on line only when an unread light is added, as addUnreadLight needs.
    connectWith(received, unread != 0);
    if (unread != 0)
        addUnreadLight(received, unread, kB);
    QVERIFY(openWindow());
    RegisterTable table(MainWindowProbe(window).serialList());
    QVERIFY(run(steps));
    // The window's own checks let it through.
    QVERIFY(table.apply()->isEnabled());
    // The check on the planned requests refuses Apply, while the window's own checks above let it
    // pass.
    applyRefused(QStringLiteral("Не удалось составить запросы, которые дают показанный реестр. "
                                "Изменения не отправлены."));
    if (QTest::currentTestFailed())
        return;
    QTest::mouseClick(table.quit(), Qt::LeftButton);
}

QTEST_MAIN(TestRegister)
#include "tst_register.moc"
