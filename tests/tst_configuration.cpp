/*
 * Tests the Configuration record against a binary file format that the anonymous-namespace helpers
 * encode by hand: a Content describes a file, fileBytes turns it into bytes ending in a big-endian
 * CRC-16, fill puts the same Content into a record the way the main window does, and holds
 * compares a record back against a Content. checkLoad and the load tests write bytes to a
 * temporary file, load them into a record already holding the fixture, and check the result, the
 * captured message boxes and, on refusal, that record and crc are unchanged. init makes any
 * undeclared warning fail, so tests declare expected warnings with ignoreMessage. Save tests also
 * cover failing file systems, and corpus checks stored sample files.
 */
#include "configuration.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

// Box texts are compared verbatim with what the record reports through its message handler.
const QString kErrorTitle = QStringLiteral("Ошибка");
const QString kOldVersionText
    = QStringLiteral("Выбранный файл конфигурации был сохранен в версии СПО ОРВЕН-К Тарвик ниже 1.25.78");
const QString kCorruptText = QStringLiteral("Файл настроек поврежден или имеет неверный формат.");
const QString kNotAFileText
    = QStringLiteral("Выбранный путь не является обычным файлом и не может быть файлом настроек.");

// What a file holds, encoded below by hand, independently of the library.
struct Content {
    // Defaults give a non-empty organisation, a title and version 0.82, above the 0.78 gate that
    // versionGate probes.
    QString organisation = QStringLiteral("ОРВЕН-К");
    // When set, text() writes the null-string marker in place of the organisation text.
    bool nullOrganisation = false;
    QString title = QStringLiteral("ОРВЕН-К Тарвик v. 1.25.82");
    quint32 versionA = 0;
    quint32 versionB = 82;
    quint32 baud = 19200;
    QList<SerialEntry> serials;
    QList<GroupEntry> groups;
    QList<BindingEntry> bindings;
};

// Most significant byte first: 0x01020304 becomes 01 02 03 04.
QByteArray be32(quint32 v)
{
    QByteArray b;
    b.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    return b;
}

QByteArray be16(quint16 v)
{
    QByteArray b;
    b.append(char(v >> 8)).append(char(v));
    return b;
}

// A byte length, two per UTF-16 unit, followed by each unit big-endian: "T" becomes 00 00 00 02 00
// 54. A null string is only the length 0xFFFFFFFF with nothing after it.
QByteArray text(const QString &s, bool null = false)
{
    if (null)
        return be32(0xFFFFFFFFu);
    QByteArray b = be32(quint32(s.size() * 2));
    for (QChar c : s)
        b += be16(c.unicode());
    return b;
}

QByteArray byteList(const QList<quint8> &list)
{
    // A 32-bit big-endian count, then one byte per value: {3} becomes 00 00 00 01 03.
    QByteArray b = be32(quint32(list.size()));
    for (quint8 v : list)
        b.append(char(v));
    return b;
}

QByteArray header(const Content &s)
{
    // Header order is organisation, title, versionA, versionB, baud. With the default organisation
    // and title this is 18 + 54 + 12 = 84 bytes, the size the flippedByte and truncated rows count
    // from.
    return text(s.organisation, s.nullOrganisation) + text(s.title) + be32(s.versionA) + be32(s.versionB)
        + be32(s.baud);
}

QByteArray crcImage(const Content &s)
{
    // The bytes the CRC covers: the header, then per light its address, eight serial bytes and
    // group, per group only its number and alarm time, and per binding its group list with its
    // count. The list counts, group members and onShort/onBreak are left out, so changing them
    // keeps the CRC.
    QByteArray b = header(s);
    for (const SerialEntry &e : s.serials)
        b += char(e.address) + e.serial + char(e.group);
    for (const GroupEntry &g : s.groups)
        b += char(g.group) + be32(quint32(g.alarmTime));
    for (const BindingEntry &e : s.bindings)
        b += byteList(e.groups);
    return b;
}

// The file of a content; crcOf names the content whose image gives the stored CRC.
QByteArray fileBytes(const Content &s, std::optional<Content> crcOf = std::nullopt)
{
    // File layout: header, light count and 10-byte light entries, group count and entries of
    // number, member list and alarm time, binding count and entries of group list, onShort and
    // onBreak, then the CRC high byte first. damagedFile passes fixture() as crcOf so only the
    // body differs from a saved file.
    QByteArray b = header(s);
    b += be32(quint32(s.serials.size()));
    for (const SerialEntry &e : s.serials)
        b += char(e.address) + e.serial + char(e.group);
    b += be32(quint32(s.groups.size()));
    for (const GroupEntry &g : s.groups)
        b += char(g.group) + byteList(g.members) + be32(quint32(g.alarmTime));
    b += be32(quint32(s.bindings.size()));
    for (const BindingEntry &e : s.bindings)
        b += byteList(e.groups) + char(e.onShort) + char(e.onBreak);
    b += be16(Configuration::crc16(crcImage(crcOf ? *crcOf : s)));
    return b;
}

QByteArray serial(char first)
{
    // Eight consecutive byte values from first: serial(0x01) is 01 02 ... 08.
    QByteArray b;
    for (int i = 0; i < 8; ++i)
        b.append(char(first + i));
    return b;
}

// Two lights, group 3 with light 5 at 300 s, input 1 bound to group 3.
Content fixture()
{
    // Groups 1..128 get alarm time 5 except group 3, and bindings react 100/100 except input 1.
    // Encoded it is 1320 bytes: header 84, lights 4 + 2×10, groups 4 + 128×9 + 1 member byte,
    // bindings 4 + 8×6 + 1 bound group, CRC 2.
    Content s;
    s.serials = {SerialEntry{5, serial(0x01), 3}, SerialEntry{7, serial(0x71), 0}};
    for (int g = 1; g <= 128; ++g)
        s.groups.append(GroupEntry{quint8(g), {}, 5});
    s.groups[2] = GroupEntry{3, {5}, 300};
    s.bindings = QList<BindingEntry>(8, BindingEntry{{}, 100, 100});
    s.bindings[0] = BindingEntry{{3}, 100, 30};
    return s;
}

Content minimal()
{
    // The smallest content the tests save and load: default header with title "T", no lights, no
    // groups and eight empty bindings.
    Content s;
    s.title = QStringLiteral("T");
    s.bindings = QList<BindingEntry>(8);
    return s;
}

// Fills a record the way the main window does before saving.
void fill(Configuration &c, const Content &s)
{
    // clear() keeps organisation, title and versions (see newRecord), so the fields are set again
    // after it; lights, groups and bindings go through addSerial, setGroup and setBinding, which
    // keep crc equal to computeCrc().
    c.clear();
    c.title = s.title;
    c.versionA = s.versionA;
    c.versionB = s.versionB;
    c.baud = s.baud;
    for (const SerialEntry &e : s.serials)
        c.addSerial(e);
    for (const GroupEntry &g : s.groups)
        c.setGroup(g);
    for (int i = 0; i < s.bindings.size(); ++i)
        c.setBinding(i, s.bindings.at(i));
}

bool holds(const Configuration &c, const Content &s)
{
    // Compares every field including organisation but not crc, which callers check on its own.
    return c.organisation == s.organisation && c.title == s.title && c.versionA == s.versionA
        && c.versionB == s.versionB && c.baud == s.baud && c.serials == s.serials && c.groups == s.groups
        && c.bindings == s.bindings;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // An unreadable path gives an empty array, which the comparisons then see as a mismatch.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using Mutation = std::function<void(Content &)>;

} // namespace

// Registers the std::function type so damagedFile and outOfRange rows can carry a mutation in a
// test data column.
Q_DECLARE_METATYPE(Mutation)

class TestConfiguration : public QObject
{
    Q_OBJECT

private:
    // One captured message: kind, title and text as the handler received them.
    struct Box {
        Configuration::MessageKind kind;
        QString title;
        QString text;
    };

    void answerBoxes(Configuration &c)
    {
        // Routes the record's messages into boxes instead of showing them; init clears boxes
        // before each test function.
        c.setMessageHandler([this](Configuration::MessageKind kind, const QString &title, const QString &text) {
            boxes.append({kind, title, text});
        });
    }

    // Loads data into a record that already holds the fixture; checks the
    // outcome and, on refusal, that the record is untouched.
    void checkLoad(const QByteArray &data, bool accepted, const QString &boxText)
    {
        // Pre-filled with the fixture so a refused load can be detected as an unchanged record and
        // unchanged crc.
        Configuration c;
        answerBoxes(c);
        fill(c, fixture());
        const Content before = fixture();
        const quint16 crcBefore = c.crc;

        const QString path = tempDir.filePath(QStringLiteral("in.cfg"));
        QVERIFY(writeFile(path, data));
        // An empty boxText means no box at all may appear, even on refusal.
        QCOMPARE(c.load(path), accepted);

        if (boxText.isEmpty()) {
            QCOMPARE(boxes.size(), 0);
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY(boxes.at(0).kind == Configuration::MessageKind::Warning);
            QCOMPARE(boxes.at(0).title, kErrorTitle);
            QCOMPARE(boxes.at(0).text, boxText);
        }
        // An accepted file must leave crc consistent with the loaded data and the record valid.
        if (accepted) {
            QCOMPARE(c.crc, c.computeCrc());
            QVERIFY(c.isValid());
        } else {
            QVERIFY(holds(c, before));
            QCOMPARE(c.crc, crcBefore);
        }
    }

    QTemporaryDir tempDir;
    QList<Box> boxes;

private slots:
    void init()
    {
        // failOnWarning with a pattern matching everything turns each warning not declared by
        // ignoreMessage into a failure.
        boxes.clear();
        // These two check outcomes only and let the warnings pass.
        const QByteArray test = QTest::currentTestFunction();
        // flippedByte and corpus are exempt, since their rows give differing warnings and they
        // check only the outcome.
        if (test != "flippedByte" && test != "corpus")
            QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void crc16_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        // 0x29B1 is the standard check value of CRC-16/CCITT-FALSE for "123456789", and empty
        // input returns the start value 0xFFFF unchanged.
        QTest::newRow("check value") << QByteArray("123456789") << 0x29B1;
        QTest::newRow("empty") << QByteArray() << 0xFFFF;
        QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0xE1F0;
    }

    void crc16()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(Configuration::crc16(data), quint16(crc));
    }

    void newRecord()
    {
        // A new record has 128 numbered, empty groups and eight empty bindings, and stays invalid
        // until a title is set.
        Configuration c;
        QVERIFY(!c.organisation.isEmpty());
        QVERIFY(c.title.isEmpty());
        QCOMPARE(c.versionA, 0u);
        QCOMPARE(c.versionB, 0u);
        QCOMPARE(c.baud, 0u);
        QVERIFY(c.serials.isEmpty());
        QCOMPARE(c.groups.size(), 128);
        for (int i = 0; i < 128; ++i)
            QVERIFY(c.groups.at(i) == (GroupEntry{quint8(i + 1), {}, 0}));
        QCOMPARE(c.bindings, QList<BindingEntry>(8));
        QCOMPARE(c.crc, c.computeCrc());
        QVERIFY(!c.isValid());
        c.title = QStringLiteral("T");
        QVERIFY(c.isValid());

        const QString organisation = c.organisation;
        c.versionB = 82;
        // clear() keeps organisation, title and versionB but, unlike the constructor, leaves no
        // group entries; the eight bindings stay.
        c.clear();
        QCOMPARE(c.organisation, organisation);
        QCOMPARE(c.title, QStringLiteral("T"));
        QCOMPARE(c.versionB, 82u);
        QVERIFY(c.groups.isEmpty());
        QCOMPARE(c.bindings, QList<BindingEntry>(8));
        QCOMPARE(c.crc, c.computeCrc());
    }

    void addSerial_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("serialBytes");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("count");

        // Addresses outside 1..128 and serials not exactly 8 bytes are refused with a warning; an
        // existing address is replaced in place, so the count stays 1.
        QTest::newRow("address 0") << 0 << serial(1) << "Invalid device address: 0" << 1;
        QTest::newRow("address 129") << 129 << serial(1) << "Invalid device address: 129" << 1;
        QTest::newRow("7 bytes") << 9 << serial(1).left(7) << "Serial number must be exactly 8 bytes" << 1;
        QTest::newRow("9 bytes") << 9 << serial(1) + 'x' << "Serial number must be exactly 8 bytes" << 1;
        QTest::newRow("new address") << 128 << serial(0x40) << QString() << 2;
        QTest::newRow("existing address") << 5 << serial(0x40) << QString() << 1;
    }

    void addSerial()
    {
        QFETCH(int, address);
        QFETCH(QByteArray, serialBytes);
        QFETCH(QString, warning);
        QFETCH(int, count);

        Configuration c;
        // One light at address 5 is added first so the "existing address" row has something to
        // replace.
        c.addSerial(SerialEntry{5, serial(0x10), 2});
        const quint16 crcBefore = c.crc;
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        const SerialEntry entry{quint8(address), serialBytes, 9};
        c.addSerial(entry);

        QCOMPARE(c.serials.size(), count);
        if (warning.isEmpty()) {
            QVERIFY(c.serials.last() == entry);
            QVERIFY(c.crc != crcBefore);
        } else {
            QVERIFY(c.serials.at(0) == (SerialEntry{5, serial(0x10), 2}));
            QCOMPARE(c.crc, crcBefore);
        }
        QCOMPARE(c.crc, c.computeCrc());
    }

    void groupsAndBindings()
    {
        Configuration c;
        // setGroup replaces the entry with the same number in place and appends an unknown number,
        // so group 200 makes 129 entries.
        c.setGroup(GroupEntry{3, {1, 2}, 60});
        QCOMPARE(c.groups.size(), 128);
        QVERIFY(c.groups.at(2) == (GroupEntry{3, {1, 2}, 60}));
        c.setGroup(GroupEntry{200, {}, 1});
        QCOMPARE(c.groups.size(), 129);
        QCOMPARE(c.crc, c.computeCrc());

        // Members and reactions lie outside the CRC.
        const quint16 crc = c.crc;
        c.setGroup(GroupEntry{3, {7}, 60});
        c.setBinding(0, BindingEntry{{}, 100, 30});
        QCOMPARE(c.crc, crc);
        // Bound groups are covered, so binding group 3 to input 1 changes the CRC.
        c.setBinding(0, BindingEntry{{3}, 100, 30});
        QVERIFY(c.crc != crc);

        const QList<BindingEntry> bindings = c.bindings;
        // Indexes 8 and -1 lie outside the eight bindings and are ignored without a warning, since
        // init would fail the test on one.
        c.setBinding(8, BindingEntry{{1}, 30, 30});
        c.setBinding(-1, BindingEntry{{1}, 30, 30});
        QCOMPARE(c.bindings, bindings);
    }

    void saveMatchesFixture()
    {
        Configuration c;
        fill(c, fixture());
        const QString path = tempDir.filePath(QStringLiteral("fixture.cfg"));
        // 1320 bytes as traced at fixture(), identical to the hand encoding.
        QVERIFY(c.save(path));
        const QByteArray saved = readFile(path);
        QCOMPARE(saved.size(), 1320);
        QCOMPARE(saved, fileBytes(fixture()));
        QCOMPARE(c.crc, c.computeCrc());
    }

    void fixtureCrc()
    {
        const QByteArray file = fileBytes(fixture());
        // The stored CRC is read high byte first from the last two bytes; 0xD8BF pins the
        // algorithm and the covered bytes, and the same value must come from crcImage, computeCrc
        // and the crc kept by fill.
        const quint16 stored = quint16((quint8(file.at(file.size() - 2)) << 8) | quint8(file.at(file.size() - 1)));
        QCOMPARE(stored, quint16(0xD8BF));
        QCOMPARE(Configuration::crc16(crcImage(fixture())), stored);
        Configuration c;
        fill(c, fixture());
        QCOMPARE(c.computeCrc(), stored);
        QCOMPARE(c.crc, stored);
    }

    void loadFixture()
    {
        const QString path = tempDir.filePath(QStringLiteral("fixture.cfg"));
        QVERIFY(writeFile(path, fileBytes(fixture())));
        Configuration c;
        answerBoxes(c);
        QVERIFY(c.load(path));
        QVERIFY(holds(c, fixture()));
        QCOMPARE(c.crc, quint16(0xD8BF));
        QVERIFY(boxes.isEmpty());

        // Saved again, it is the same file.
        const QString again = tempDir.filePath(QStringLiteral("again.cfg"));
        // Saving the loaded record again gives a byte-identical file, so load and save invert each
        // other for this content.
        QVERIFY(c.save(again));
        QCOMPARE(readFile(again), readFile(path));
    }

    void loadKeepsForeignOrganisation()
    {
        // The organisation comes from the file, not from the record's own default.
        Content s = minimal();
        s.organisation = QStringLiteral("Other maker");
        const QString path = tempDir.filePath(QStringLiteral("other.cfg"));
        QVERIFY(writeFile(path, fileBytes(s)));
        Configuration c;
        QVERIFY(c.load(path));
        QCOMPARE(c.organisation, s.organisation);
    }

    void versionGate_data()
    {
        QTest::addColumn<quint32>("versionA");
        QTest::addColumn<quint32>("versionB");
        QTest::addColumn<bool>("accepted");
        // The gate refuses 0.77 and 0.0 and accepts 0.78 upward; 1.0 passing shows versionA
        // outranks versionB, and the largest versionB shows no wrap-around.
        QTest::newRow("0.77") << 0u << 77u << false;
        QTest::newRow("0.0") << 0u << 0u << false;
        QTest::newRow("0.78") << 0u << 78u << true;
        QTest::newRow("0.82") << 0u << 82u << true;
        QTest::newRow("1.0") << 1u << 0u << true;
        QTest::newRow("0.4294967295") << 0u << 0xFFFFFFFFu << true;
    }

    void versionGate()
    {
        QFETCH(quint32, versionA);
        QFETCH(quint32, versionB);
        QFETCH(bool, accepted);
        Content s = minimal();
        s.versionA = versionA;
        s.versionB = versionB;
        checkLoad(fileBytes(s), accepted, accepted ? QString() : kOldVersionText);
    }

    void oldVersionRefusedBeforeTheRest()
    {
        Content s = minimal();
        s.versionB = 77;
        // The file is only the header and three 0xFF bytes; checkLoad expects only the version
        // box, and a "data ends early" warning would fail under init, so the version is checked
        // before the rest is read.
        checkLoad(header(s) + QByteArray(3, '\xFF'), false, kOldVersionText);
    }

    void damagedFile_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("warning");

        const QString crc = QStringLiteral("CRC mismatch! File may be corrupted.");
        const QString invalid = QStringLiteral("Loaded data is invalid");

        // Changes to bytes the CRC covers give the corrupt-file box and the CRC warning.
        QTest::newRow("title changed") << Mutation([](Content &s) { s.title[0] = QLatin1Char('X'); }) << false
                                       << kCorruptText << crc;
        QTest::newRow("baud changed") << Mutation([](Content &s) { s.baud = 9600; }) << false << kCorruptText << crc;
        QTest::newRow("serial byte changed")
            << Mutation([](Content &s) { s.serials[1].serial[7] = 'z'; }) << false << kCorruptText << crc;
        QTest::newRow("alarm time changed")
            << Mutation([](Content &s) { s.groups[2].alarmTime = 301; }) << false << kCorruptText << crc;
        QTest::newRow("bound group changed")
            << Mutation([](Content &s) { s.bindings[0].groups[0] = 4; }) << false << kCorruptText << crc;
        QTest::newRow("light dropped") << Mutation([](Content &s) { s.serials.removeLast(); }) << false << kCorruptText
                                       << crc;
        QTest::newRow("extra binding") << Mutation([](Content &s) {
            s.bindings.append(BindingEntry{{3}, 30, 30});
        }) << false << kCorruptText << crc;

        // Members and reactions lie outside the CRC, so these load; values out of range are
        // refused with a warning but no box.
        QTest::newRow("member changed") << Mutation([](Content &s) {
            s.groups[2].members = {5, 7};
        }) << true << QString() << QString();
        QTest::newRow("reaction changed")
            << Mutation([](Content &s) { s.bindings[0].onBreak = 0; }) << true << QString() << QString();
        QTest::newRow("reaction out of range")
            << Mutation([](Content &s) { s.bindings[0].onShort = 101; }) << false << QString() << invalid;
        QTest::newRow("member out of range") << Mutation([](Content &s) {
            s.groups[2].members = {5, 129};
        }) << false << QString() << invalid;
    }

    // The file of a changed content carries the CRC of the fixture.
    void damagedFile()
    {
        QFETCH(Mutation, mutate);
        QFETCH(bool, accepted);
        QFETCH(QString, box);
        QFETCH(QString, warning);
        Content s = fixture();
        mutate(s);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        // Refusals without a box also log an "Out of range:" line whose detail differs per row, so
        // it is matched by prefix.
        if (!accepted && box.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Out of range: ")));
        checkLoad(fileBytes(s, fixture()), accepted, box);
    }

    void flippedByte_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("accepted");

        const Content s = fixture();
        // Offsets into fileBytes(fixture()): title is 84 - 12 - 50 = 22, the first title byte;
        // serials is 88, the first light after its count; groups is 88 + 20 + 4 = 112; group3 is
        // 130 after two 9-byte groups; bindings is 112 + 1153 + 4 = 1269, the first binding after
        // its count.
        const int title = header(s).size() - 12 - s.title.size() * 2;
        const int serials = header(s).size() + 4;
        const int groups = serials + 2 * 10 + 4;
        const int group3 = groups + 2 * 9;
        const int bindings = groups + 128 * 9 + 1 + 4;
        QTest::newRow("in the title") << title + 1 << false;
        // Offset 79 is the low byte of versionB: 82 becomes 81, still above the gate, so only the
        // CRC catches it.
        QTest::newRow("in versionB") << header(s).size() - 5 << false;
        QTest::newRow("in a serial") << serials + 3 << false;
        QTest::newRow("stored CRC") << int(fileBytes(s).size() - 1) << false;
        QTest::newRow("serial count") << serials - 1 << false;
        // Offset 134 is the low byte of group 3's member count, so 1 becomes 2 and everything
        // after it shifts.
        QTest::newRow("member count") << group3 + 4 << false;
        QTest::newRow("group member") << group3 + 5 << true; // 5 -> 5 ^ 0x03 = 6
        // Offset 1274 is input 1's onShort, after its four-byte count and one group byte; 100 ^ 3
        // = 103, out of range.
        QTest::newRow("onShort 100 to 103") << bindings + 5 << false;
    }

    void flippedByte()
    {
        QFETCH(int, offset);
        QFETCH(bool, accepted);
        QByteArray data = fileBytes(fixture());
        // XOR with 0x03 flips the two lowest bits of that one byte; each row's expected value
        // follows from it.
        data[offset] = char(data.at(offset) ^ 0x03);
        Configuration c;
        answerBoxes(c);
        fill(c, fixture());
        const QString path = tempDir.filePath(QStringLiteral("flipped.cfg"));
        QVERIFY(writeFile(path, data));
        QCOMPARE(c.load(path), accepted);
        // A refused file leaves the fixture in the record; an accepted one has replaced it with
        // the changed content.
        QCOMPARE(holds(c, fixture()), !accepted);
    }

    void truncated_data()
    {
        QTest::addColumn<int>("size");
        const int full = int(fileBytes(fixture()).size());
        const int headerSize = int(header(fixture()).size());
        // Cuts fall inside the first length field, inside the organisation text, right after the
        // 84-byte header, inside the second light (88 + 13 = 101 lies in bytes 98..107), before
        // the CRC and halfway through it.
        QTest::newRow("empty") << 0;
        QTest::newRow("in a length") << 3;
        QTest::newRow("in the organisation") << 6;
        QTest::newRow("end of header") << headerSize;
        QTest::newRow("in the serials") << headerSize + 4 + 13;
        QTest::newRow("before the CRC") << full - 2;
        QTest::newRow("half the CRC") << full - 1;
    }

    void truncated()
    {
        QFETCH(int, size);
        QTest::ignoreMessage(QtWarningMsg, "Cannot read configuration data: data ends early");
        checkLoad(fileBytes(fixture()).left(size), false, kCorruptText);
    }

    void hugeCounts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("warning");
        const QString early = QStringLiteral("Cannot read configuration data: data ends early");
        const Content s = minimal();
        // Each count promises far more entries than the bytes that follow, so loading must stop
        // with "data ends early"; a text length of 3 bytes cannot hold whole UTF-16 units and gets
        // its own warning.
        QTest::newRow("serial count") << header(s) + be32(0x7FFFFFFF) + QByteArray(10, '\1') << early;
        QTest::newRow("group count") << header(s) + be32(0) + be32(0x7FFFFFFF) << early;
        QTest::newRow("member count") << header(s) + be32(0) + be32(1) + char(1) + be32(0xFFFFFFFE)
                + QByteArray(8, '\1') << early;
        QTest::newRow("bound group count") << header(s) + be32(0) + be32(0) + be32(8) + be32(0xFFFFFFFF) << early;
        QTest::newRow("text length") << be32(0x7FFFFFFE) + QByteArray(16, 'a') << early;
        QTest::newRow("odd text length") << be32(3) + QByteArray(16, 'a')
                                         << QStringLiteral("Cannot read configuration data: text of odd byte length");
    }

    void hugeCounts()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, warning);
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        checkLoad(data, false, kCorruptText);
    }

    void outOfRange_data()
    {
        QTest::addColumn<Mutation>("mutate");
        QTest::addColumn<QString>("detail");

        // Rows with no detail are refused with only the general warning; the others also log a
        // specific "Out of range:" line.
        QTest::newRow("empty organisation") << Mutation([](Content &s) { s.organisation.clear(); }) << QString();
        QTest::newRow("null organisation") << Mutation([](Content &s) { s.nullOrganisation = true; }) << QString();
        QTest::newRow("empty title") << Mutation([](Content &s) { s.title.clear(); }) << QString();
        QTest::newRow("light address 0") << Mutation([](Content &s) { s.serials[0].address = 0; }) << QString();
        QTest::newRow("light address 129") << Mutation([](Content &s) { s.serials[0].address = 129; }) << QString();
        QTest::newRow("7 bindings") << Mutation([](Content &s) { s.bindings.removeLast(); }) << QString();
        QTest::newRow("no bindings") << Mutation([](Content &s) { s.bindings.clear(); }) << QString();

        QTest::newRow("address twice") << Mutation([](Content &s) { s.serials[1].address = 5; })
                                       << "light address 5 twice";
        QTest::newRow("light group 129") << Mutation([](Content &s) { s.serials[0].group = 129; })
                                         << "light 5 in group 129";
        QTest::newRow("group entry 0") << Mutation([](Content &s) { s.groups[0].group = 0; }) << "group number 0";
        QTest::newRow("group entry 129") << Mutation([](Content &s) {
            s.groups.append(GroupEntry{129, {}, 5});
            s.groups.removeFirst();
        }) << "group number 129";
        // The extra entry reuses number 1, making 129 entries.
        QTest::newRow("129 group entries") << Mutation([](Content &s) {
            s.groups.append(GroupEntry{1, {}, 5});
        }) << "129 group entries";
        QTest::newRow("member 0") << Mutation([](Content &s) { s.groups[2].members = {0}; })
                                  << "group 3 member address 0";
        QTest::newRow("129 members") << Mutation([](Content &s) { s.groups[2].members = QList<quint8>(129, 5); })
                                     << "group 3 with 129 members";
        // Addresses run 1..128 and then 1 again (i % 128 + 1), yet only the entry count is
        // reported.
        QTest::newRow("129 light entries") << Mutation([](Content &s) {
            s.serials.clear();
            for (int i = 0; i < 129; ++i)
                s.serials.append(SerialEntry{quint8(i % 128 + 1), serial(1), 0});
        }) << "129 light entries";
        QTest::newRow("bound group 0") << Mutation([](Content &s) { s.bindings[7].groups = {0}; })
                                       << "input 8 bound to a group outside 1-128";
        QTest::newRow("bound group 129") << Mutation([](Content &s) {
            s.bindings[0].groups = {3, 129};
        }) << "input 1 bound to a group outside 1-128";
        QTest::newRow("reaction 50") << Mutation([](Content &s) { s.bindings[1].onBreak = 50; })
                                     << "input 2 reactions 100, 50";
    }

    // Files with a right CRC whose data the record refuses: no box.
    void outOfRange()
    {
        QFETCH(Mutation, mutate);
        QFETCH(QString, detail);
        Content s = fixture();
        mutate(s);
        QTest::ignoreMessage(QtWarningMsg, "Loaded data is invalid");
        if (!detail.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, ("Out of range: " + detail).toUtf8().constData());
        // Files here carry their own correct CRC, so only the range checks can refuse them.
        checkLoad(fileBytes(s), false, QString());
    }

    // A refused file must not spoil the next save.
    void refusedFileKeepsRecordUsable()
    {
        Configuration c;
        fill(c, fixture());
        Content s = minimal();
        // An empty organisation passes the CRC but is refused as invalid data.
        s.organisation.clear();
        const QString bad = tempDir.filePath(QStringLiteral("empty-organisation.cfg"));
        QVERIFY(writeFile(bad, fileBytes(s)));
        QTest::ignoreMessage(QtWarningMsg, "Loaded data is invalid");
        QVERIFY(!c.load(bad));

        const QString path = tempDir.filePath(QStringLiteral("after-refusal.cfg"));
        QVERIFY(c.save(path));
        // The save after the refusal must still produce exactly the fixture's bytes.
        QCOMPARE(readFile(path), fileBytes(fixture()));
    }

    void saveInvalid()
    {
        Configuration c;
        fill(c, fixture());
        // Seven bindings make the record invalid; save must refuse and leave the old file's bytes
        // alone.
        c.bindings.removeLast();
        const QString path = tempDir.filePath(QStringLiteral("old-invalid.cfg"));
        QVERIFY(writeFile(path, "old"));
        QTest::ignoreMessage(QtWarningMsg, "Cannot save: data is invalid");
        QVERIFY(!c.save(path));
        QCOMPARE(readFile(path), QByteArray("old"));
    }

    void saveReplacesWholeFile()
    {
        const QString path = tempDir.filePath(QStringLiteral("replace.cfg"));
        // The old file is 500 bytes longer than the fixture file; an exact match afterwards shows
        // save truncates rather than overwriting in place.
        QVERIFY(writeFile(path, fileBytes(fixture()) + QByteArray(500, 'x')));
        Configuration c;
        fill(c, minimal());
        QVERIFY(c.save(path));
        QCOMPARE(readFile(path), fileBytes(minimal()));
    }

    void saveIntoMissingFolder()
    {
        // save does not create missing folders: neither the file nor "missing" may exist
        // afterwards.
        const QString path = tempDir.filePath(QStringLiteral("missing/sub/a.cfg"));
        Configuration c;
        fill(c, fixture());
        QTest::ignoreMessage(QtWarningMsg, ("Cannot open file for writing: " + path).toUtf8().constData());
        QVERIFY(!c.save(path));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(tempDir.filePath(QStringLiteral("missing"))));
    }

    void saveOverFolder()
    {
        const QString path = tempDir.filePath(QStringLiteral("folder.cfg"));
        QVERIFY(QDir(tempDir.path()).mkpath(QStringLiteral("folder.cfg")));
        const QString inside = path + QStringLiteral("/kept.txt");
        QVERIFY(writeFile(inside, "kept"));
        Configuration c;
        fill(c, fixture());
        QTest::ignoreMessage(QtWarningMsg, ("Cannot open file for writing: " + path).toUtf8().constData());
        QVERIFY(!c.save(path));
        // The folder and its content survive, and no plain or hidden file whose name contains
        // folder.cfg is left beside it.
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(readFile(inside), QByteArray("kept"));
        QCOMPARE(
            QDir(tempDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(QStringLiteral("folder.cfg")),
            QStringList());
    }

    // A file size limit stands in for a full disk.
    void saveFailsOnWriteError()
    {
#ifdef Q_OS_UNIX
        const QString path = tempDir.filePath(QStringLiteral("full.cfg"));
        QVERIFY(writeFile(path, "old"));
        Configuration c;
        fill(c, fixture());

        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // 512 bytes is below the 1320-byte fixture file, so the write fails partway.
        small.rlim_cur = 512;
        // With SIGXFSZ ignored, exceeding the limit makes the write return an error instead of
        // ending the process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot write file: ")));
        const bool ok = c.save(path);
        // Limit and signal handler are restored before any QVERIFY, since a failed check returns
        // early and would leave them set for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!ok);
        // The old content and a single entry matching full.cfg* show that nothing partial replaced
        // the file or was left beside it.
        QCOMPARE(readFile(path), QByteArray("old"));
        QCOMPARE(QDir(tempDir.path()).entryList({QStringLiteral("full.cfg*")}, QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("full.cfg")});
#else
        QSKIP("needs a file size limit");
#endif
    }

    // A pipe, a folder or an endless device is refused before anything is read.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("folder") << tempDir.path();
        QTest::newRow("endless device") << QStringLiteral("/dev/zero");
#ifdef Q_OS_UNIX
        const QString fifo = tempDir.filePath(QStringLiteral("pipe.cfg"));
        // The pipe is made in the data function so the row can name its path.
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QTest::newRow("named pipe") << fifo;
#endif
    }

    void notARegularFile()
    {
        QFETCH(QString, path);
        // Refusal gives the warning and one box before any read; opening the pipe for reading
        // would wait for a writer, and /dev/zero never ends.
        QTest::ignoreMessage(QtWarningMsg, ("Not a regular file: " + path).toUtf8().constData());
        Configuration c;
        answerBoxes(c);
        QVERIFY(!c.load(path));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).title, kErrorTitle);
        QCOMPARE(boxes.at(0).text, kNotAFileText);
    }

    // The fullest installation loads; a file past the bound is refused unread.
    void sizeBound()
    {
        // The fullest case: a 4000-character title, 128 lights, 128 groups each listing all 128
        // addresses with alarm time 65535, and eight inputs bound to all 128 groups; it must load.
        Content full = fixture();
        full.title = QString(4000, QLatin1Char('T'));
        full.serials.clear();
        full.groups.clear();
        full.bindings.clear();
        QList<quint8> all;
        for (int a = 1; a <= 128; ++a) {
            full.serials.append(SerialEntry{quint8(a), serial(char(a)), quint8(a)});
            all.append(quint8(a));
        }
        for (int g = 1; g <= 128; ++g)
            full.groups.append(GroupEntry{quint8(g), all, 65535});
        for (int i = 0; i < 8; ++i)
            full.bindings.append(BindingEntry{all, 30, 100});
        checkLoad(fileBytes(full), true, QString());

        boxes.clear();
        QByteArray huge = fileBytes(fixture());
        // Padding makes the file exactly MaxFileSize + 1 bytes; the box must state its size and
        // the bound.
        huge.append(QByteArray(int(Configuration::MaxFileSize) + 1 - int(huge.size()), '\0'));
        QTest::ignoreMessage(
            QtWarningMsg,
            QStringLiteral("Configuration file too large: %1 bytes").arg(huge.size()).toUtf8().constData());
        checkLoad(huge, false,
                  QStringLiteral("Размер выбранного файла (%1 байт) больше наибольшего возможного размера файла "
                                 "настроек (%2 байт).")
                      .arg(huge.size())
                      .arg(Configuration::MaxFileSize));
    }

    void loadMissingFile()
    {
        const QString path = tempDir.filePath(QStringLiteral("nothing-here.cfg"));
        QTest::ignoreMessage(QtWarningMsg, ("Cannot open file for reading: " + path).toUtf8().constData());
        Configuration c;
        answerBoxes(c);
        QVERIFY(!c.load(path));
        // A missing file only warns; no box is shown.
        QVERIFY(boxes.isEmpty());
    }

    // Without a handler the box text goes to the warning output.
    void defaultMessageSeam()
    {
        Content s = minimal();
        s.versionB = 77;
        QBuffer buffer;
        // load also takes a QIODevice; the version-0.77 content triggers the old-version message.
        buffer.setData(fileBytes(s));
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        Configuration c;
        // Without a handler the message arrives as a warning formed as title, " - ", text.
        QTest::ignoreMessage(QtWarningMsg, (kErrorTitle + " - " + kOldVersionText).toUtf8().constData());
        QVERIFY(!c.load(&buffer));
    }

    // valid-* files load, the others are refused. With ORVENK_WRITE_CONFIG_CORPUS
    // set, the corpus is written anew first.
    void corpus()
    {
        // CONFIG_CORPUS_DIR is a compile-time path to the stored sample files.
        const QDir dir(QStringLiteral(CONFIG_CORPUS_DIR));
        if (qEnvironmentVariableIsSet("ORVENK_WRITE_CONFIG_CORPUS"))
            writeCorpus(dir);
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        // At least six files guard against an empty or missing folder, where the loop would pass
        // without checking anything.
        QVERIFY(files.size() >= 6);
        for (const QString &name : files) {
            Configuration c;
            answerBoxes(c);
            const bool valid = name.startsWith(QLatin1String("valid-"));
            // Each file loads into a fresh record and must succeed exactly when its name starts
            // with valid-.
            QVERIFY2(c.load(dir.filePath(name)) == valid, qPrintable(name));
        }
    }

private:
    void writeCorpus(const QDir &dir)
    {
        // Produces bytes through the record's own save into a throwaway folder, or an empty array
        // if save fails.
        auto saved = [](const Content &s) {
            Configuration c;
            fill(c, s);
            QTemporaryDir tmp;
            const QString path = tmp.filePath(QStringLiteral("c.cfg"));
            return c.save(path) ? readFile(path) : QByteArray();
        };
        Content v1 = minimal();
        v1.versionA = 1;
        v1.versionB = 0;
        Content old = minimal();
        old.versionB = 77;
        Content nine = minimal();
        nine.bindings.append(BindingEntry{{1}, 0, 0});
        Content reaction = minimal();
        reaction.bindings[3].onShort = 7;
        Content noOrg = minimal();
        noOrg.organisation.clear();

        const QByteArray full = saved(fixture());
        QByteArray flipped = full;
        // Byte 20 lies in the title's length field (bytes 18..21 after the 18-byte organisation),
        // so flipping 0x10 turns the length 50 into 0x1032 and the title runs past the end of the
        // 1320-byte file.
        flipped[20] = char(flipped.at(20) ^ 0x10);

        // Names starting with valid- must load; the rest cover an old version, a cut file, a
        // damaged length, nine bindings, an unaccepted reaction value, an empty organisation and
        // an oversized light count.
        const QList<QPair<QString, QByteArray>> files = {
            {"valid-minimal.cfg", saved(minimal())},
            {"valid-fixture.cfg", full},
            {"valid-version-a1.cfg", fileBytes(v1)},
            {"old-version.cfg", fileBytes(old)},
            {"truncated.cfg", full.left(full.size() / 2)},
            {"crc-flip.cfg", flipped},
            {"extra-binding.cfg", fileBytes(nine)},
            {"bad-reaction.cfg", fileBytes(reaction)},
            {"empty-organisation.cfg", fileBytes(noOrg)},
            {"huge-count.cfg", header(minimal()) + be32(0x7FFFFFFF) + QByteArray(10, '\1')},
        };
        // Files are written into the corpus folder itself, replacing those of the same name.
        for (const auto &f : files)
            QVERIFY(writeFile(dir.filePath(f.first), f.second));
    }
};

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
