/*
 * Tests readHexFile, which reads Intel HEX text into a FirmwareImage holding ok, an error text and
 * segments keyed by absolute address. It also tests buildFlatImage, which lays those segments out
 * from the lowest start with gaps filled with 0xFF, and gives an empty result with base 0 when
 * they span more than the flash. Each case builds record lines with correct checksums through rec
 * and its wrappers, writes them to a fresh numbered file in a temporary directory via readText,
 * and compares the outcome. The cases cover tolerance of line ends and spacing, each refusal
 * message with its line number, the flash range 0x08000000–0x080fffff, segment and linear address
 * records, merging of touching data, and overlaps that agree or conflict.
 */
#include "hexfile.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

class TestHexFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twoSegmentsWithGap();
    void lineEnds_data();
    void lineEnds();
    void errors_data();
    void errors();
    void unreadableFile();
    void notARegularFile_data();
    void notARegularFile();
    void sizeBound();
    void extendedSegmentAddress_data();
    void extendedSegmentAddress();
    void mergeAcrossLinearAddress();
    void recordsAfterEndOfFileAreRead();
    void oddDigitsAndOtherCharacters();
    void identicalOverlapAccepted();
    void sameStartKeepsAllBytes();
    void flashEdges();
    void flatImage_data();
    void flatImage();

private:
    FirmwareImage readText(const QByteArray &text);
    QTemporaryDir dir;
    int fileCount = 0;
};

// One record line with its checksum.
static QByteArray rec(quint8 type, quint16 offset, const QByteArray &data)
{
    QByteArray b;
    b.append(char(data.size()));
    b.append(char(offset >> 8));
    b.append(char(offset & 0xFF));
    b.append(char(type));
    b.append(data);
    quint8 sum = 0;
    for (char c : b)
        sum = quint8(sum + quint8(c));
    b.append(char(quint8(0x100 - sum)));
    return ':' + b.toHex().toUpper();
}

static QByteArray linear(quint16 high)
{
    // Builds a type-04 record from the high 16 bits: 0x0800 becomes "0800", bytes 08 00, checksum
    // 0xF2, which is kFlashBase.
    return rec(0x04, 0, QByteArray::fromHex(QByteArray::number(high, 16).rightJustified(4, '0')));
}

static QByteArray data(quint16 offset, const QByteArray &bytes)
{
    return rec(0x00, offset, bytes);
}

static QByteArray fill(int n, char c)
{
    return QByteArray(n, c);
}

// The end is appended after every line, the last included. Some tests chop it off the final line.
static QByteArray lines(const QList<QByteArray> &list, const QByteArray &end = "\n")
{
    QByteArray out;
    for (const QByteArray &l : list)
        out += l + end;
    return out;
}

static const QByteArray kEof = ":00000001FF";
static const QByteArray kFlashBase = ":020000040800F2";

void TestHexFile::initTestCase()
{
    QVERIFY(dir.isValid());
}

FirmwareImage TestHexFile::readText(const QByteArray &text)
{
    // Each call writes a new file f1.hex, f2.hex and so on, so no case reads another case's file.
    const QString path = dir.filePath(QStringLiteral("f%1.hex").arg(++fileCount));
    QFile f(path);
    // A file that cannot be opened yields a default FirmwareImage without reading anything.
    if (!f.open(QIODevice::WriteOnly))
        return FirmwareImage();
    f.write(text);
    f.close();
    return readHexFile(path);
}

void TestHexFile::twoSegmentsWithGap()
{
    const QByteArray a = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray b = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
    const QByteArray c = QByteArray::fromHex("deadbeef");
    // a at 0 and b at 0x10 touch, so they form one 32-byte segment. c at 0x100 starts a second
    // one.
    const FirmwareImage image = readText(lines({kFlashBase, data(0x0000, a), data(0x0010, b), data(0x0100, c), kEof}));
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.error, QStringLiteral("No error"));
    QCOMPARE(image.segments.keys(), (QList<quint32>{0x08000000, 0x08000100}));
    QCOMPARE(image.segments.value(0x08000000), a + b);
    QCOMPARE(image.segments.value(0x08000100), c);

    // base starts at 1, so the check shows that buildFlatImage wrote it.
    quint32 base = 1;
    const QByteArray flat = buildFlatImage(image, base);
    QCOMPARE(base, quint32(0x08000000));
    // The 0x100 bytes up to c plus its 4 bytes give 0x104. The 224 bytes between a+b and c are
    // filled with 0xFF.
    QCOMPARE(flat.size(), 0x104);
    QCOMPARE(flat.left(32), a + b);
    QCOMPARE(flat.mid(32, 0x100 - 32), fill(0x100 - 32, char(0xFF)));
    QCOMPARE(flat.mid(0x100), c);
}

void TestHexFile::lineEnds_data()
{
    QTest::addColumn<QByteArray>("text");
    // The records at 0x200 (5 bytes) and 0x205 (1 byte) touch, so every variant must give one
    // 6-byte segment.
    const QList<QByteArray> l
        = {kFlashBase, data(0x0200, QByteArray::fromHex("a1b2c3d4e5")), data(0x0205, QByteArray::fromHex("f6")), kEof};
    QTest::newRow("LF") << lines(l);
    QTest::newRow("CR LF") << lines(l, "\r\n");
    QTest::newRow("trailing spaces and tabs") << lines(l, " \t \r\n");
    QTest::newRow("leading blanks") << QByteArray("  \t" + lines(l, "\n\t "));
    QTest::newRow("lower case") << lines(l).toLower();
    QTest::newRow("no end after last line") << lines(l).chopped(1);
    QTest::newRow("empty lines") << lines(l, "\n\n\r\n");
    QTest::newRow("CR") << lines(l, "\r");
    QTest::newRow("CR, no end after last line") << lines(l, "\r").chopped(1);
    QTest::newRow("CR, LF and CR LF mixed")
        << QByteArray(l.at(0) + "\r" + l.at(1) + "\n" + l.at(2) + "\r\n" + l.at(3) + "\r");
}

void TestHexFile::lineEnds()
{
    QFETCH(QByteArray, text);
    const FirmwareImage image = readText(text);
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.size(), 1);
    QCOMPARE(image.segments.value(0x08000200), QByteArray::fromHex("a1b2c3d4e5f6"));
}

void TestHexFile::errors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const QByteArray d16 = data(0, fill(16, 0x11));
    // This record's real checksum is 0x34: 04+40+4×22 = 0xCC, and 0x100−0xCC = 0x34. It is
    // replaced by 00.
    QByteArray badSum = data(0x40, fill(4, 0x22));
    badSum.chop(2);
    badSum += "00";

    QTest::newRow("no start character") << lines({kFlashBase, "020000040800F2", kEof})
                                        << QStringLiteral(
                                               "Строка 2: отсутствует стартовый символ ':' — файл повреждён или это не "
                                               "Intel HEX");
    QTest::newRow("too short") << lines({kFlashBase, ":00000001", kEof})
                               << QStringLiteral("Строка 2: слишком короткая строка данных");
    // The record declares 3 data bytes, but the line holds only 01 before its checksum FC.
    QTest::newRow("length differs") << lines({":0300000001FC", kEof})
                                    << QStringLiteral("Строка 1: заявленная длина данных не совпадает с фактической");
    QTest::newRow("line checksum on line 7")
        << lines({kFlashBase, d16, data(0x10, fill(16, 1)), data(0x20, fill(16, 2)), data(0x30, fill(16, 3)),
                  data(0x40, fill(4, 4)), badSum, kEof})
        << QStringLiteral("Строка 7: неверная контрольная сумма строки — файл повреждён");
    QTest::newRow("type 03") << lines({kFlashBase, rec(0x03, 0, fill(4, 0)), kEof})
                             << QStringLiteral("Строка 2: неизвестный тип записи 0x03");
    // Unknown types are printed as two lower-case hex digits.
    QTest::newRow("type 1a") << lines({kFlashBase, rec(0x1A, 0, QByteArray()), kEof})
                             << QStringLiteral("Строка 2: неизвестный тип записи 0x1a");
    QTest::newRow("empty line counts") << lines({kFlashBase, "", "  ", rec(0x03, 0, QByteArray()), kEof})
                                       << QStringLiteral("Строка 4: неизвестный тип записи 0x03");
    // Records after the EOF record are still parsed and can fail.
    QTest::newRow("error after end of file")
        << lines({kFlashBase, d16, kEof, badSum})
        << QStringLiteral("Строка 4: неверная контрольная сумма строки — файл повреждён");
    QTest::newRow("no end of file") << lines({kFlashBase, d16})
                                    << QStringLiteral("В файле отсутствует запись EOF — файл обрублен или неполный");
    QTest::newRow("empty file") << QByteArray()
                                << QStringLiteral("В файле отсутствует запись EOF — файл обрублен или неполный");
    QTest::newRow("no data") << lines({kFlashBase, kEof}) << QStringLiteral("Файл не содержит данных прошивки");
    QTest::newRow("only empty data records")
        << lines({kFlashBase, data(0x10, QByteArray()), kEof}) << QStringLiteral("Файл не содержит данных прошивки");
    // Both address record types need at least two data bytes.
    QTest::newRow("linear address with one byte")
        << lines({rec(0x04, 0, QByteArray(1, 0x08)), d16, kEof})
        << QStringLiteral("Строка 1: в записи адреса меньше двух байт данных");
    QTest::newRow("segment address without data")
        << lines({rec(0x02, 0, QByteArray()), d16, kEof})
        << QStringLiteral("Строка 1: в записи адреса меньше двух байт данных");

    const QString outside = QStringLiteral("Строка %1: данные по адресу 0x%2 лежат вне флеш-памяти контроллера "
                                           "(0x08000000–0x080fffff) — это не файл прошивки ОРВЕН-К, либо файл "
                                           "повреждён");
    QTest::newRow("data at 0, then near 4 GiB")
        << lines({data(0, fill(1, 0x55)), linear(0xFFFF), data(0xFFFF, fill(1, 0x55)), kEof})
        << outside.arg(1).arg("00000000");
    QTest::newRow("data wrapping past 4 GiB")
        << lines({kFlashBase, d16, linear(0xFFFF), data(0xFFF0, fill(32, 0x66)), kEof})
        << outside.arg(4).arg("fffffff0");
    // 0x07FF0000 + 0xFFFF = 0x07FFFFFF, one byte below the flash start.
    QTest::newRow("one byte below flash")
        << lines({linear(0x07FF), data(0xFFFF, fill(1, 0)), kEof}) << outside.arg(2).arg("07ffffff");
    // 16 bytes from 0x080FFFF8 end at 0x08100007, past 0x080FFFFF. The start address is the one
    // reported.
    QTest::newRow("crossing the flash end")
        << lines({linear(0x080F), data(0xFFF8, fill(16, 0)), kEof}) << outside.arg(2).arg("080ffff8");
    QTest::newRow("first byte past the flash")
        << lines({linear(0x0810), data(0x0000, fill(1, 0)), kEof}) << outside.arg(2).arg("08100000");

    const QString conflict = QStringLiteral("Данные по адресу 0x%1 заданы в файле дважды с "
                                            "разным содержимым — файл повреждён");
    // Bytes 8 and 9 agree with d16's 0x11, so the first differing byte is at 8 + 2 = 0x0800000A.
    QTest::newRow("overlap with other bytes")
        << lines({kFlashBase, d16, data(0x0008, fill(2, 0x11) + fill(6, 0x22)), kEof}) << conflict.arg("0800000a");
    // The same start agrees for 4 bytes and differs at 0x08000004. The record at 0x100 lies
    // between the two.
    QTest::newRow("same start, other bytes")
        << lines({kFlashBase, d16, data(0x100, fill(4, 0)), data(0, fill(4, 0x11) + "\x12"), kEof})
        << conflict.arg("08000004");
    // The 32 bytes from 0x10 agree with the 0x33 bytes at 0x20. Byte 0x21 later gets 0x44, which
    // conflicts with them.
    QTest::newRow("inside a later, longer segment")
        << lines({kFlashBase, data(0x20, fill(4, 0x33)), data(0x100, fill(1, 0)), data(0x10, fill(32, 0x33)),
                  data(0x30, fill(1, 0x34)), data(0x200, fill(1, 0)), data(0x21, fill(1, 0x44)), kEof})
        << conflict.arg("08000021");
}

void TestHexFile::errors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const FirmwareImage image = readText(text);
    QVERIFY(!image.ok);
    QCOMPARE(image.error, error);
}

void TestHexFile::unreadableFile()
{
    // A missing file gives the open error and no segments.
    const FirmwareImage image = readHexFile(dir.filePath(QStringLiteral("missing.hex")));
    QVERIFY(!image.ok);
    QCOMPARE(image.error, QStringLiteral("Не удалось открыть файл для чтения"));
    QVERIFY(image.segments.isEmpty());
}

// A pipe or an endless device is refused before anything is read.
void TestHexFile::notARegularFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("folder") << dir.path();
    // /dev/zero is listed on every platform. The named pipe is added only on Unix, created with
    // mode 0600.
    QTest::newRow("endless device") << QStringLiteral("/dev/zero");
#ifdef Q_OS_UNIX
    const QString fifo = dir.filePath(QStringLiteral("pipe.hex"));
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("named pipe") << fifo;
#endif
}

void TestHexFile::notARegularFile()
{
    QFETCH(QString, path);
    const FirmwareImage image = readHexFile(path);
    QVERIFY(!image.ok);
    QCOMPARE(image.error, QStringLiteral("Выбранный путь не является обычным файлом"));
}

void TestHexFile::sizeBound()
{
    // The whole flash in 16-byte records loads.
    QByteArray text;
    // Sixteen 64 KiB blocks, from 0x08000000 to 0x080FFFFF, each written as 4096 records of 16
    // bytes, fill exactly the flash.
    for (quint32 high = 0x0800; high < 0x0810; ++high) {
        text += linear(quint16(high)) + "\r\n";
        for (int offset = 0; offset < 0x10000; offset += 16)
            text += data(quint16(offset), QByteArray(16, char(offset >> 4))) + "\r\n";
    }
    text += kEof + "\r\n";
    const FirmwareImage whole = readText(text);
    QVERIFY2(whole.ok, qPrintable(whole.error));
    quint32 base = 0;
    QCOMPARE(buildFlatImage(whole, base).size(), 0x100000);

    // One byte over the bound is refused without reading it.
    const QString path = dir.filePath(QStringLiteral("huge.hex"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // resize creates a file of kMaxHexFileSize + 1 bytes without writing them, and its size alone
    // must lead to the refusal.
    QVERIFY(f.resize(kMaxHexFileSize + 1));
    f.close();
    const FirmwareImage huge = readHexFile(path);
    QVERIFY(!huge.ok);
    QCOMPARE(huge.error,
             QStringLiteral("Файл слишком велик для прошивки контроллера: %1 байт, допустимо не более %2")
                 .arg(kMaxHexFileSize + 1)
                 .arg(kMaxHexFileSize));
}

// Segment addresses lie below the flash, so the refusal shows where the data went.
void TestHexFile::extendedSegmentAddress_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<quint16>("offset");
    QTest::addColumn<QString>("address");
    // The segment value times 16 plus the offset gives the address: 0x1000×16 + 0x10 = 0x00010010,
    // 0x1234×16 + 5 = 0x00012345, and 0xFFFF×16 + 0xFFFF = 0x0010FFEF.
    QTest::newRow("0x1000") << QByteArray::fromHex("1000") << quint16(0x0010) << QStringLiteral("00010010");
    QTest::newRow("0x1234") << QByteArray::fromHex("1234") << quint16(0x0005) << QStringLiteral("00012345");
    QTest::newRow("0xffff") << QByteArray::fromHex("ffff") << quint16(0xffff) << QStringLiteral("0010ffef");
}

void TestHexFile::extendedSegmentAddress()
{
    QFETCH(QByteArray, value);
    QFETCH(quint16, offset);
    QFETCH(QString, address);
    const FirmwareImage image = readText(lines({rec(0x02, 0, value), data(offset, "x"), kEof}));
    QVERIFY(!image.ok);
    QVERIFY2(image.error.startsWith(QStringLiteral("Строка 2: данные по адресу 0x%1 ").arg(address)),
             qPrintable(image.error));

    // A linear address record that follows replaces the base.
    const FirmwareImage moved = readText(lines({rec(0x02, 0, value), kFlashBase, data(offset, "x"), kEof}));
    QVERIFY2(moved.ok, qPrintable(moved.error));
    // The single segment sits at 0x08000000 plus the data offset.
    QCOMPARE(moved.segments.keys(), QList<quint32>{0x08000000u + offset});
}

void TestHexFile::mergeAcrossLinearAddress()
{
    // 16 bytes from 0x0800FFF0 end at 0x08010000, where the data after linear(0x0801) begins. The
    // two merge into one 32-byte segment, and the type 05 record adds no data.
    const FirmwareImage image
        = readText(lines({kFlashBase, data(0xFFF0, fill(16, 0x01)), linear(0x0801), data(0x0000, fill(16, 0x02)),
                          rec(0x05, 0, QByteArray::fromHex("08000131")), kEof}));
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.keys(), QList<quint32>{0x0800FFF0});
    QCOMPARE(image.segments.first(), fill(16, 0x01) + fill(16, 0x02));
}

void TestHexFile::recordsAfterEndOfFileAreRead()
{
    // The data after EOF becomes its own segment at 0x08000080.
    const FirmwareImage image = readText(lines({kFlashBase, data(0, fill(8, 0x07)), kEof, data(0x80, fill(8, 0x09))}));
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.keys(), (QList<quint32>{0x08000000, 0x08000080}));
}

void TestHexFile::oddDigitsAndOtherCharacters()
{
    // Digits pair from the end: ":0000001FF" is 0 00 00 01 FF, an end of file.
    const FirmwareImage image = readText(lines({":02-0000-04-0800-F2", ":03 0010 00 ab cd ef 86", ":0000001FF"}));
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.value(0x08000010), QByteArray::fromHex("abcdef"));
}

void TestHexFile::identicalOverlapAccepted()
{
    const QByteArray bytes = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    // The second record repeats bytes 4–11 at offset 4. It is kept as a separate segment, two in
    // all, and the flat image still equals the 16 bytes.
    const FirmwareImage image = readText(lines({kFlashBase, data(0, bytes), data(4, bytes.mid(4, 8)), kEof}));
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.size(), 2);
    quint32 base = 0;
    QCOMPARE(buildFlatImage(image, base), bytes);
}

void TestHexFile::sameStartKeepsAllBytes()
{
    // A shorter record with the same start and matching bytes does not cut the segment at
    // 0x08000000 down to 8 bytes.
    const FirmwareImage image
        = readText(lines({kFlashBase, data(0, fill(16, 0x5A)), data(0x100, fill(1, 0)), data(0, fill(8, 0x5A)), kEof}));
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.value(0x08000000), fill(16, 0x5A));
}

void TestHexFile::flashEdges()
{
    // The first and last flash bytes, 0x08000000 and 0x080FFFFF, are both accepted, so the flat
    // image spans all 0x100000 bytes.
    const FirmwareImage image
        = readText(lines({kFlashBase, data(0, fill(1, 0x01)), linear(0x080F), data(0xFFFF, fill(1, 0x02)), kEof}));
    QVERIFY2(image.ok, qPrintable(image.error));
    quint32 base = 0;
    const QByteArray flat = buildFlatImage(image, base);
    QCOMPARE(base, quint32(0x08000000));
    QCOMPARE(flat.size(), 0x100000);
    QCOMPARE(flat.front(), char(0x01));
    QCOMPARE(flat.back(), char(0x02));
}

void TestHexFile::flatImage_data()
{
    QTest::addColumn<QList<quint32>>("starts");
    QTest::addColumn<QList<QByteArray>>("bytes");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<QByteArray>("flat");

    // With no segments, the result is empty and the base becomes 0.
    QTest::newRow("none") << QList<quint32>{} << QList<QByteArray>{} << quint32(0) << QByteArray();
    QTest::newRow("gap") << QList<quint32>{0x08000000, 0x08000004} << QList<QByteArray>{"ab", "cd"}
                         << quint32(0x08000000)
                         << QByteArray("ab\xff\xff"
                                       "cd");
    // The length runs to the end of the segment that reaches furthest. The segment at 0x08000002
    // overwrites bytes 2–3.
    QTest::newRow("end of the longest, not of the highest start")
        << QList<quint32>{0x08000000, 0x08000002} << QList<QByteArray>{"abcdefgh", "XY"} << quint32(0x08000000)
        << QByteArray("abXYefgh");
    // A span from 0 to past 0xFFFFFFF0 is wider than the flash, giving an empty result and base 0.
    QTest::newRow("span beyond the flash") << QList<quint32>{0x00000000, 0xFFFFFFF0}
                                           << QList<QByteArray>{"a", fill(32, 'b')} << quint32(0) << QByteArray();
}

void TestHexFile::flatImage()
{
    QFETCH(QList<quint32>, starts);
    QFETCH(QList<QByteArray>, bytes);
    QFETCH(quint32, base);
    QFETCH(QByteArray, flat);
    FirmwareImage image;
    image.ok = true;
    for (int i = 0; i < starts.size(); ++i)
        image.segments.insert(starts.at(i), bytes.at(i));
    // No row expects 1, so each row shows that the base was written.
    quint32 gotBase = 1;
    QCOMPARE(buildFlatImage(image, gotBase), flat);
    QCOMPARE(gotBase, base);
}

// No application object is created, since these tests use no widgets.
QTEST_APPLESS_MAIN(TestHexFile)
#include "tst_hexfile.moc"
