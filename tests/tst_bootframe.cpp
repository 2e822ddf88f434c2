/*
 * Tests the boot frame helpers: CRC-16/Modbus, the builders that fill a RawFrame and return the
 * encoded bytes, rebuilding from that record, and parseRawFrame, which checks an answer against a
 * request record. The worked frames show the layout: start byte a5, then address and command, a
 * two-byte little-endian data length, the data, and the CRC with its low byte first. The parse
 * rows follow the order in which errors are reported: start byte, then length, address, command
 * and CRC. Each builder call overwrites the RawFrame it is given, and rebuild and parse read that
 * record back.
 */
#include "bootframes.h"
#include "firmwareconstants.h"
#include "rawframe.h"

#include <QtTest>

class TestBootFrame : public QObject
{
    Q_OBJECT

private slots:
    void crc16KnownAnswer();
    void workedFrames_data();
    void workedFrames();
    void buildRecordsRequest();
    void enterAndWriteFrames();
    void rebuildRepeatsLastBuild();
    void parse_data();
    void parse();
    void parseGoodAnswerWithData();
};

// fromHex skips the spaces, so the tables can stay readable.
static QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

void TestBootFrame::crc16KnownAnswer()
{
    // 0x4B37 is the standard check value of CRC-16/Modbus, and empty input returns the initial
    // 0xFFFF.
    QCOMPARE(calcCrc16Modbus(QByteArray("123456789")), quint16(0x4B37));
    QCOMPARE(calcCrc16Modbus(QByteArray()), quint16(0xFFFF));
}

void TestBootFrame::workedFrames_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    RawFrame r;
    // Layout trace: a5, address 01, command 02, length 00 00, then the CRC c8 25 over those five
    // bytes.
    QTest::newRow("get info, address 1") << buildGetInfoFrame(r, 1) << bytes("a5 01 02 00 00 c8 25");
    QTest::newRow("erase sector 5, address 1") << buildEraseSectorFrame(r, 1, 5) << bytes("a5 01 43 01 00 05 a1 69");
    QTest::newRow("jump, address 1") << buildJumpToAppFrame(r, 1) << bytes("a5 01 3d 00 00 f8 29");
    QTest::newRow("get info, address 10") << buildGetInfoFrame(r, 10) << bytes("a5 0a 02 00 00 ca 01");
    // The generic builder with the same address, command and data must match the erase builder
    // byte for byte.
    QTest::newRow("raw builder, erase sector 5")
        << buildRawFrame(r, 1, 0x43, bytes("05")) << bytes("a5 01 43 01 00 05 a1 69");
}

void TestBootFrame::workedFrames()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    // Comparing hex text makes a mismatch print readable bytes.
    QCOMPARE(built.toHex(' '), expected.toHex(' '));
}

void TestBootFrame::buildRecordsRequest()
{
    RawFrame r;
    // A build sets ok, address, command and data, but leaves error as it was.
    r.error = QStringLiteral("kept");
    buildEraseSectorFrame(r, 0x0A, 0);
    QVERIFY(r.ok);
    QCOMPARE(r.address, quint8(0x0A));
    QCOMPARE(r.command, quint8(BOOT_CMD_ERASE_SECTOR));
    QCOMPARE(r.data, QByteArray(1, '\0'));
    QCOMPARE(r.error, QStringLiteral("kept"));
}

void TestBootFrame::enterAndWriteFrames()
{
    RawFrame r;
    const QByteArray word = FirmwareConstants::entryWord();
    QCOMPARE(word.size(), 7);
    const QByteArray enter = buildEnterFrame(r, 3, word);
    // Five header bytes, seven data bytes and two CRC bytes.
    QCOMPARE(enter.size(), 7 + 7);
    QCOMPARE(enter.left(5), bytes("a5 03 6e 07 00"));
    QCOMPARE(enter.mid(5, 7), word);
    QCOMPARE(r.command, quint8(BOOT_CMD_ENTER));

    QByteArray block(kWriteBlockSize, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i);
    const QByteArray write = buildWriteBlockFrame(r, 3, 0x08008040, block);
    QCOMPARE(write.size(), 75);
    // Length 0x44 is 68: the target address 0x08008040 as four little-endian bytes, 40 80 00 08,
    // plus the 64-byte block, for 5 + 68 + 2 = 75 bytes.
    QCOMPARE(write.left(9), bytes("a5 03 2b 44 00 40 80 00 08"));
    QCOMPARE(write.mid(9, 64), block);
    QCOMPARE(r.data.size(), 68);

    // The controller answers each frame in the same layout; an echo checks.
    QVERIFY(parseRawFrame(r, write).ok);
}

void TestBootFrame::rebuildRepeatsLastBuild()
{
    RawFrame r;
    const QByteArray first = buildEraseSectorFrame(r, 7, 11);
    // rebuildRawFrame re-encodes the fields the last build stored, so it follows r to the newer
    // build.
    QCOMPARE(rebuildRawFrame(r), first);
    const QByteArray second = buildGetInfoFrame(r, 9);
    QVERIFY(second != first);
    QCOMPARE(rebuildRawFrame(r), second);
}

// Appends the CRC of the frame's bytes.
static QByteArray withCrc(const QByteArray &head)
{
    // The CRC is appended with its low byte first, the same way the built frames carry it.
    const quint16 crc = calcCrc16Modbus(head);
    return head + char(crc & 0xFF) + char(crc >> 8);
}

void TestBootFrame::parse_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<quint8>("command");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<quint8>("resultAddress");
    QTest::addColumn<quint8>("resultCommand");

    const QString noStart = QStringLiteral("Отсутствует стартовый байт");
    const QString otherCommand = QStringLiteral("Ожидаемый ответ пришел от другой команды");
    const QString badCrc = QStringLiteral("Не сошлась контрольная сумма");
    const QByteArray good = withCrc(bytes("a5 0a 02 00 00"));
    QByteArray corrupt = good;
    // Flips one bit of the CRC's high byte, so the frame stays whole but fails the check.
    corrupt[6] = char(corrupt.at(6) ^ 0x01);

    QTest::newRow("no start byte") << quint8(0x0A) << quint8(0x02) << bytes("5a 0a 02 00 00 00 00") << false << noStart
                                   << quint8(0) << quint8(0);
    // An empty answer fails on the start byte before any length check is made.
    QTest::newRow("empty") << quint8(0x0A) << quint8(0x02) << QByteArray() << false << noStart << quint8(0)
                           << quint8(0);
    // On an address mismatch, the result keeps the received address, and the message shows both
    // addresses in hex.
    QTest::newRow("other address") << quint8(0x0A) << quint8(0x02) << withCrc(bytes("a5 8c 02 00 00")) << false
                                   << QStringLiteral("Ответ от другого устройства (ожидался: 0x0a, получено: 0x8c)")
                                   << quint8(0x8C) << quint8(0);
    // The address is checked before the command and the CRC, so only the address is reported.
    QTest::newRow("address, command and crc wrong: address only")
        << quint8(0x01) << quint8(0x43) << bytes("a5 ff 02 00 00 00 00") << false
        << QStringLiteral("Ответ от другого устройства (ожидался: 0x01, получено: 0xff)") << quint8(0xFF) << quint8(0);
    // The command is checked before the CRC.
    QTest::newRow("other command, crc wrong: command") << quint8(0x0A) << quint8(0x43) << bytes("a5 0a 02 00 00 00 00")
                                                       << false << otherCommand << quint8(0) << quint8(0);
    QTest::newRow("wrong crc") << quint8(0x0A) << quint8(0x02) << corrupt << false << badCrc << quint8(0) << quint8(0);
    QTest::newRow("zero length, good crc")
        << quint8(0x0A) << quint8(0x02) << good << true << QString() << quint8(0x0A) << quint8(0x02);
    // Bytes past the frame's own length plus seven are ignored.
    QTest::newRow("bytes after the crc ignored") << quint8(0x0A) << quint8(0x02) << good + bytes("a5 00 ff") << true
                                                 << QString() << quint8(0x0A) << quint8(0x02);

    const QString shortHead = QStringLiteral("Неполный ответ (получено байтов: %1, нужно: 7)");
    // Seven bytes is the shortest frame: five header bytes and the CRC.
    QTest::newRow("start byte only") << quint8(0x0A) << quint8(0x02) << bytes("a5") << false << shortHead.arg(1)
                                     << quint8(0) << quint8(0);
    QTest::newRow("header cut") << quint8(0x0A) << quint8(0x02) << bytes("a5 0a 02 00") << false << shortHead.arg(4)
                                << quint8(0) << quint8(0);
    // A length of 4 needs 5 + 4 + 2 = 11 bytes.
    QTest::newRow("data cut") << quint8(0x0A) << quint8(0x02) << bytes("a5 0a 02 04 00 11 22 33 44") << false
                              << QStringLiteral("Неполный ответ (получено байтов: 9, нужно: 11)") << quint8(0)
                              << quint8(0);
    // Length ffff is 65535, so 5 + 65535 + 2 = 65542; the sum is not cut to 16 bits.
    QTest::newRow("length field near 64 KiB")
        << quint8(0x0A) << quint8(0x02) << bytes("a5 0a 02 ff ff 00 00") << false
        << QStringLiteral("Неполный ответ (получено байтов: 7, нужно: 65542)") << quint8(0) << quint8(0);
}

void TestBootFrame::parse()
{
    QFETCH(quint8, address);
    QFETCH(quint8, command);
    QFETCH(QByteArray, raw);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(quint8, resultAddress);
    QFETCH(quint8, resultCommand);

    RawFrame expected;
    // The expected record comes from a build, as it would in a real exchange.
    buildRawFrame(expected, address, command, QByteArray());
    const RawFrame result = parseRawFrame(expected, raw);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.error, error);
    QCOMPARE(result.address, resultAddress);
    QCOMPARE(result.command, resultCommand);
    // No row yields data: errors leave it empty, and the good frames carry a zero length.
    QVERIFY(result.data.isEmpty());
}

void TestBootFrame::parseGoodAnswerWithData()
{
    RawFrame request;
    buildGetInfoFrame(request, 0x21);
    // Length 03 00 announces three data bytes, which come back as the result's data.
    const QByteArray answer = withCrc(bytes("a5 21 02 03 00 01 19 7f"));
    const RawFrame result = parseRawFrame(request, answer);
    QVERIFY(result.ok);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.address, quint8(0x21));
    QCOMPARE(result.command, quint8(BOOT_CMD_GET_INFO));
    QCOMPARE(result.data, bytes("01 19 7f"));
}

// Runs without a QApplication because these tests create no widgets.
QTEST_APPLESS_MAIN(TestBootFrame)
#include "tst_bootframe.moc"
