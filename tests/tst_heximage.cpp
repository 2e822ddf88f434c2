/*
 * Checks the firmware-image routines against images built in memory. Each image is random bytes
 * with a code word, two version bytes and a little-endian CRC-32 sealed in place, split into one
 * or more segments keyed by address. checkFirmwareImage is run on valid images, on missing or cut
 * metadata, on a wrong code word and on CRC mismatches, including gaps between segments, which the
 * checker reads as 0xFF. A last test writes such an image as a raw binary and converts it to Intel
 * HEX with GNU objcopy. It then expects readHexFile and buildFlatImage to return the same bytes at
 * the same base.
 */
#include "firmwareconstants.h"
#include "firmwareimage.h"
#include "hexfile.h"

#include <QtTest>

using namespace FirmwareConstants;

// Registers FirmwareImage with the meta-type system so check_data can pass it as a data column.
Q_DECLARE_METATYPE(FirmwareImage)

class TestHexImage : public QObject
{
    Q_OBJECT

private slots:
    void crc32KnownAnswer();
    void check_data();
    void check();
    void crcMismatchText();
    void versionText_data();
    void versionText();
    void objcopyRoundTrip_data();
    void objcopyRoundTrip();
};

// Formats a value as eight lowercase hex digits, zero padded, the way the checker's messages print
// CRCs: 0xABCD gives 0000abcd.
static QString hex8(quint32 v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0'));
}

// Reads the CRC field little-endian, going from the highest byte down: bytes cd ab 00 00 give
// 0x0000ABCD. The field must lie inside flat, counted from base.
static quint32 storedCrc(const QByteArray &flat, quint32 base)
{
    const int at = int(kCrcAddress - base);
    quint32 crc = 0;
    for (int i = 3; i >= 0; --i)
        crc = (crc << 8) | quint8(flat.at(at + i));
    return crc;
}

// CRC-32 of the image with its CRC field as zeros.
static quint32 imageCrc(QByteArray flat, quint32 base)
{
    // flat is taken by value, so zeroing the field here leaves the caller's bytes untouched.
    flat.replace(int(kCrcAddress - base), 4, QByteArray(4, '\0'));
    return calcCrc32(flat);
}

// Writes the CRC of flat, computed with the field zeroed, back into the field low byte first,
// matching storedCrc. Any later change to flat, such as filling a gap, needs sealing again.
static void sealCrc(QByteArray &flat, quint32 base)
{
    const quint32 crc = imageCrc(flat, base);
    for (int i = 0; i < 4; ++i)
        flat[int(kCrcAddress - base) + i] = char(crc >> (8 * i));
}

// Random bytes from base with a metadata block and its CRC-32.
static QByteArray makeFlat(quint32 base, int size, quint8 major, quint8 minor, quint32 seed)
{
    // A fixed seed makes each image the same on every run.
    QRandomGenerator random(seed);
    QByteArray flat(size, '\0');
    for (char &c : flat)
        c = char(random.bounded(256));
    // The code word is copied to its address and the version bytes go at offsets 11 and 12 from
    // its start. Sealing comes last so the CRC covers them.
    const int meta = int(kCodeWordAddress - base);
    flat.replace(meta, kCodeWordSize, codeWord());
    flat[meta + 11] = char(major);
    flat[meta + 12] = char(minor);
    sealCrc(flat, base);
    return flat;
}

// Marks the image as read without error and stores flat as its only segment, keyed by its start
// address; callers can insert more segments.
static FirmwareImage imageOf(quint32 base, const QByteArray &flat)
{
    FirmwareImage image;
    image.ok = true;
    image.segments.insert(base, flat);
    return image;
}

void TestHexImage::crc32KnownAnswer()
{
    // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9; empty input must
    // give 0.
    QCOMPARE(calcCrc32(QByteArray("123456789")), quint32(0xCBF43926));
    QCOMPARE(calcCrc32(QByteArray()), quint32(0));
}

void TestHexImage::check_data()
{
    // Each row gives the image, the expected error text (empty on success) and the code word the
    // checker should report, which is empty when it never got as far as the word.
    QTest::addColumn<FirmwareImage>("image");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("word");

    const QString noMetadata = QStringLiteral("В файле нет данных по адресу метаданных прошивки — "
                                              "это не файл прошивки ОРВЕН-К, либо файл повреждён");
    const QString wrongWord = QStringLiteral("Кодовое слово не совпадает — выбранный файл не "
                                             "является прошивкой ОРВЕН-К");
    const QString wrongCrc = QStringLiteral("Контрольная сумма файла не совпадает (ожидалось "
                                            "0x%1, посчитано 0x%2) — файл повреждён или был "
                                            "изменён после сборки");

    const quint32 base = kFlashStart;
    // 0x9000 bytes from the flash start reach past the metadata, which the code-word row places
    // 0x8200 bytes into the image.
    const QByteArray flat = makeFlat(base, 0x9000, 1, 25, 1);
    QTest::newRow("one segment") << imageOf(base, flat) << QString() << codeWord();

    // The gap between the segments counts as 0xFF.
    QByteArray gapped = flat;
    // The middle 0x100 bytes are set to 0xFF and the CRC is resealed before they are cut out, so
    // the stored CRC matches the fill the checker uses.
    gapped.replace(0x100, 0x100, QByteArray(0x100, char(0xFF)));
    sealCrc(gapped, base);
    FirmwareImage two = imageOf(base, gapped.left(0x100));
    two.segments.insert(base + 0x200, gapped.mid(0x200));
    QTest::newRow("two segments and a gap") << two << QString() << codeWord();

    // A 0x20-byte block at the metadata start must pass on its own, so it holds the code word, the
    // version and the CRC field.
    const QByteArray block = makeFlat(kMetadataStart, 0x20, 2, 0, 2);
    QTest::newRow("exactly the metadata block") << imageOf(kMetadataStart, block) << QString() << codeWord();
    // Losing the first byte or the last byte of that block is reported as missing metadata, not as
    // a bad word or a bad CRC.
    QTest::newRow("starts one byte late") << imageOf(kMetadataStart + 1, block.mid(1)) << noMetadata << QByteArray();
    QTest::newRow("last byte at 0x0800821e") << imageOf(kMetadataStart, block.left(0x1F)) << noMetadata << QByteArray();
    QTest::newRow("no segments") << FirmwareImage() << noMetadata << QByteArray();

    QByteArray word = flat;
    // Changes the last of the 11 code-word bytes; the checker must report the word it actually
    // found.
    word[0x8200 + 10] = 'x';
    QTest::newRow("code word") << imageOf(base, word) << wrongWord << word.mid(0x8200, 11);

    QByteArray changed = flat;
    // Flipping bit 6 of one byte leaves the stored CRC as sealed for flat, while the computed one
    // is that of changed.
    changed[0x10] = char(changed.at(0x10) ^ 0x40);
    QTest::newRow("byte changed after build")
        << imageOf(base, changed) << wrongCrc.arg(hex8(storedCrc(flat, base)), hex8(imageCrc(changed, base)))
        << codeWord();
    // A CRC made over a gap of zeros fails: the gap reads as 0xFF.
    QByteArray zeroGap = flat;
    zeroGap.replace(0x100, 0x100, QByteArray(0x100, '\0'));
    // Sealed over zeros, the expected computed CRC is the one over asRead: the same bytes with the
    // gap as 0xFF.
    sealCrc(zeroGap, base);
    FirmwareImage holed = imageOf(base, zeroGap.left(0x100));
    holed.segments.insert(base + 0x200, zeroGap.mid(0x200));
    QByteArray asRead = zeroGap;
    asRead.replace(0x100, 0x100, QByteArray(0x100, char(0xFF)));
    QTest::newRow("gap taken as zeros") << holed
                                        << wrongCrc.arg(hex8(storedCrc(zeroGap, base)), hex8(imageCrc(asRead, base)))
                                        << codeWord();
}

void TestHexImage::check()
{
    QFETCH(FirmwareImage, image);
    QFETCH(QString, error);
    QFETCH(QByteArray, word);
    const FirmwareMetadata md = checkFirmwareImage(image);
    QCOMPARE(md.error, error);
    QCOMPARE(md.ok, error.isEmpty());
    QCOMPARE(md.codeWord, word);
    // Once the code word matched, the checker read the version and both CRCs: every row's image
    // has a nonzero major, and the CRCs agree exactly when the check passed. Otherwise all three
    // stay zero.
    if (md.ok || md.codeWord == codeWord()) {
        QVERIFY(md.versionMajor != 0);
        QCOMPARE(md.expectedCrc == md.computedCrc, md.ok);
    } else {
        QCOMPARE(md.versionMajor, quint8(0));
        QCOMPARE(md.expectedCrc, quint32(0));
        QCOMPARE(md.computedCrc, quint32(0));
    }
}

void TestHexImage::crcMismatchText()
{
    QByteArray flat = makeFlat(kFlashStart, 0x9000, 3, 4, 3);
    const int crcAt = int(kCrcAddress - kFlashStart);
    const QByteArray stored = flat.mid(crcAt, 4);
    // The field now holds cd ab 00 00, read as 0xABCD. The CRC is computed with the field zeroed,
    // so the computed value still equals the bytes sealed before, assembled low byte first below.
    flat.replace(crcAt, 4, QByteArray::fromHex("cdab0000"));
    const FirmwareMetadata md = checkFirmwareImage(imageOf(kFlashStart, flat));
    QVERIFY(!md.ok);
    QCOMPARE(md.expectedCrc, quint32(0xABCD));
    QCOMPARE(md.computedCrc,
             quint32(quint8(stored[0])) | quint32(quint8(stored[1])) << 8 | quint32(quint8(stored[2])) << 16
                 | quint32(quint8(stored[3])) << 24);
    QCOMPARE(md.versionMajor, quint8(3));
    QCOMPARE(md.versionMinor, quint8(4));
    QCOMPARE(md.error,
             QStringLiteral("Контрольная сумма файла не совпадает (ожидалось 0x0000abcd, посчитано "
                            "0x%1) — файл повреждён или был изменён после сборки")
                 .arg(md.computedCrc, 8, 16, QLatin1Char('0')));
}

void TestHexImage::versionText_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.5") << 1 << 5 << QStringLiteral("1.5");
    QTest::newRow("1.25") << 1 << 25 << QStringLiteral("1.25");
    QTest::newRow("255.0") << 255 << 0 << QStringLiteral("255.0");
}

void TestHexImage::versionText()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, text);
    // 0x8400 bytes are enough to hold the metadata. The expected texts print major and minor in
    // decimal with no padding.
    const QByteArray flat = makeFlat(kFlashStart, 0x8400, quint8(major), quint8(minor), 4);
    const FirmwareMetadata md = checkFirmwareImage(imageOf(kFlashStart, flat));
    QVERIFY2(md.ok, qPrintable(md.error));
    QCOMPARE(firmwareVersionText(md), text);
}

void TestHexImage::objcopyRoundTrip_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("sector 2 only") << 0x8300;
    // 0x24000 bytes make the file span several 64 KiB address blocks, which the reader must still
    // join into one segment.
    QTest::newRow("across two 64 KiB boundaries") << 0x24000;
}

void TestHexImage::objcopyRoundTrip()
{
    QFETCH(int, size);
    const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("objcopy"));
    // The test fails, rather than skips, when objcopy is not on the path.
    QVERIFY2(!objcopy.isEmpty(), "GNU objcopy (binutils) is needed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray flat = makeFlat(kFlashStart, size, 1, 25, quint32(size));
    QFile bin(dir.filePath(QStringLiteral("image.bin")));
    QVERIFY(bin.open(QIODevice::WriteOnly));
    QCOMPARE(bin.write(flat), qint64(flat.size()));
    bin.close();

    const QString hex = dir.filePath(QStringLiteral("image.hex"));
    QProcess p;
    // objcopy turns the raw bytes into Intel HEX and shifts every address by the flash start.
    p.start(objcopy,
            {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"), QStringLiteral("ihex"),
             QStringLiteral("--change-addresses"), QStringLiteral("0x%1").arg(kFlashStart, 0, 16), bin.fileName(),
             hex});
    QVERIFY(p.waitForFinished(30000));
    // Waits up to 30 seconds; a crash or a nonzero exit prints objcopy's error output.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, p.readAllStandardError().constData());

    const FirmwareImage image = readHexFile(hex);
    QVERIFY2(image.ok, qPrintable(image.error));
    QCOMPARE(image.segments.size(), 1);
    quint32 base = 0;
    // buildFlatImage returns the bytes and sets base through its reference argument; both must
    // match what was written.
    QCOMPARE(buildFlatImage(image, base), flat);
    QCOMPARE(base, kFlashStart);

    const FirmwareMetadata md = checkFirmwareImage(image);
    QVERIFY2(md.ok, qPrintable(md.error));
    QCOMPARE(md.versionMajor, quint8(1));
    QCOMPARE(md.versionMinor, quint8(25));
    QCOMPARE(md.expectedCrc, md.computedCrc);
}

// No application object is created, since none of these tests uses widgets.
QTEST_APPLESS_MAIN(TestHexImage)
#include "tst_heximage.moc"
