/*
 * Checks SerialWork's ASCII framing. A request becomes "$", two hex digits of address, then the
 * code and its data in uppercase hex, then a checksum pair and "\r". Answers start with "!" and
 * are checked by the same sum. The checksum is the low byte of the sum of the hex pairs after the
 * first character: in "$01EAEB\r", 0x01 + 0xEA = 0xEB. Data-driven rows cover addresses, data
 * lengths per code, hex parsing and the test kit's answerFrame builder.
 */
#include "serialwork.h"
#include "testhelpers.h"

#include <QTest>

class TestFrames : public QObject
{
    Q_OBJECT
private slots:
    void requestFrames_data();
    void requestFrames();
    void hexPairs_data();
    void hexPairs();
    void checksumShortCounts();
    void answerCheck_data();
    void answerCheck();
    void longListFrameSummedWhole();
    void kitAnswerFrames();
};

void TestFrames::requestFrames_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("idle poll") << "1" << bytes({0xEA}) << QByteArray("$01EAEB\r");
    QTest::newRow("firmware version") << "10" << bytes({0x26, 0, 0}) << QByteArray("$0A2630\r");
    QTest::newRow("get binding") << "5" << bytes({0xD7, 3, 0}) << QByteArray("$05D703DF\r");
    QTest::newRow("get binding addr 1") << "1" << bytes({0xD7, 3, 0}) << QByteArray("$01D703DB\r");
    QTest::newRow("set group light") << "1" << bytes({0xD5, 2, 30}) << QByteArray("$01D5021EF6\r");
    // Address 0, text with no number, and a number too large for an int all give the same
    // "$002020\r" here whatever the code, while code E4 in the rows below goes out to address 00
    // with its data.
    QTest::newRow("broadcast") << "0" << bytes({0xD5, 2, 30}) << QByteArray("$002020\r");
    QTest::newRow("no number") << "abc" << bytes({0x26, 0, 0}) << QByteArray("$002020\r");
    QTest::newRow("beyond int") << "99999999999" << bytes({0xEA}) << QByteArray("$002020\r");
    QTest::newRow("del serial to 0") << "0" << bytes({0xE4, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})
                                     << QByteArray("$00E40123456789ABCDEFA4\r");
    QTest::newRow("list to bad address") << "x" << bytes({0xE4, 1}) << QByteArray("$00E401E5\r");
    // 0xFF + 0xDA = 0x1D9; only the low byte D9 is written.
    QTest::newRow("address FF") << "255" << bytes({0xDA, 0, 0}) << QByteArray("$FFDAD9\r");
    QTest::newRow("one data byte, short request") << "1" << bytes({0xD2, 5}) << QByteArray("$01D205D8\r");
    // Code D2 takes one data byte; a third request byte is dropped.
    QTest::newRow("one data byte, long request") << "1" << bytes({0xD2, 5, 9}) << QByteArray("$01D205D8\r");
    QTest::newRow("no data") << "1" << bytes({0xD9, 4, 4}) << QByteArray("$01D9DA\r");
    // A bare D5 is padded with two zero data bytes, which add nothing to the sum 0x01 + 0xD5 =
    // 0xD6.
    QTest::newRow("bare code") << "1" << bytes({0xD5}) << QByteArray("$01D50000D6\r");
    // All six data bytes follow the code and enter the sum along with the address.
    QTest::newRow("set binding") << "1" << bytes({0xD8, 4, 2, 2, 9, 30, 100})
                                 << QByteArray("$01D804020209") + "1E64"
            + SerialWork::byteToHex(quint8(0x01 + 0xD8 + 4 + 2 + 2 + 9 + 30 + 100)) + "\r";
}

void TestFrames::requestFrames()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, frame);
    SerialWork work;
    work.setAddress(address);
    QCOMPARE(work.frameForRequest(request), frame);
}

void TestFrames::hexPairs_data()
{
    QTest::addColumn<QByteArray>("pair");
    QTest::addColumn<int>("value");
    QTest::newRow("0F") << QByteArray("0F") << 15;
    QTest::newRow("F0") << QByteArray("F0") << 240;
    QTest::newRow("FF") << QByteArray("FF") << 255;
    // Only uppercase hex letters count; a lowercase letter reads as 0, so "ff" is 0 and "1a" is
    // 0x10.
    QTest::newRow("ff") << QByteArray("ff") << 0;
    QTest::newRow("GG") << QByteArray("GG") << 0;
    QTest::newRow("1a") << QByteArray("1a") << 16;
    // ':' and '@' sit just after '9' and just before 'A' in ASCII, and both read as 0.
    QTest::newRow(":@") << QByteArray(":@") << 0;
    QTest::newRow("9A") << QByteArray("9A") << 0x9A;
}

void TestFrames::hexPairs()
{
    QFETCH(QByteArray, pair);
    QFETCH(int, value);
    QCOMPARE(int(SerialWork::hexPairToByte(pair.at(0), pair.at(1))), value);
}

void TestFrames::checksumShortCounts()
{
    // The count is the number of characters after the first; fewer than two give no pair and a sum
    // of 0.
    QCOMPARE(int(SerialWork::checksum("$0", 0)), 0);
    QCOMPARE(int(SerialWork::checksum("$0", 1)), 0);
    QCOMPARE(int(SerialWork::checksum("$01EA", 4)), 0xEB);
    // odd count: the last single character is not taken in
    QCOMPARE(int(SerialWork::checksum("$01EAF", 5)), 0xEB);
}

void TestFrames::answerCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("ok");
    QTest::newRow("own id") << QByteArray("!012021\r") << true;
    QTest::newRow("wrong sum") << QByteArray("!012022\r") << false;
    // 0x01 + 0x26 + 0x01 + 0x05 = 0x2D, so a closing 30 fails and the 2D in the next row passes.
    QTest::newRow("with data") << QByteArray("!0126010530\r") << false;
    QTest::newRow("version 1.5") << QByteArray("!012601052D\r") << true;
    QTest::newRow("too short") << QByteArray("!0121\r") << false;
    // The test kit's builder.
    QTest::newRow("kit: long list") << answerFrame(0xE6, QList<int>(128, 0xFF)) << true;
    QTest::newRow("kit: bad sum") << withBadChecksum(answerFrame(0x26, {1, 5})) << false;
}

void TestFrames::answerCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, ok);
    QCOMPARE(SerialWork::answerChecksumOk(answer), ok);
}

// 126 data bytes: the characters before the checksum exceed 255, and the
// sum still covers address, code and every data byte.
void TestFrames::longListFrameSummedWhole()
{
    QByteArray request(1, char(0xD8));
    request.append(char(0));
    request.append(char(122));
    // The expected sum starts with address 0x01, the code and the bytes 0 and 122.
    quint32 sum = 0x01 + 0xD8 + 0 + 122;
    for (int g = 1; g <= 122; ++g) {
        request.append(char(g));
        sum += g;
    }
    request.append(char(30));
    request.append(char(100));
    // The last two data bytes, 30 + 100.
    sum += 130;
    // The whole sum comes to 7972, whose low byte 0x24 must close the frame.
    QCOMPARE(request.size() - 1, 126);
    SerialWork work;
    work.setAddress("1");
    const QByteArray frame = work.frameForRequest(request);
    // '$', address, code, checksum and '\r' take 8 characters, and each of the 126 data bytes
    // takes two more.
    QCOMPARE(frame.size(), 8 + 2 * 126);
    QCOMPARE(frame.mid(frame.size() - 3, 2), SerialWork::byteToHex(quint8(sum & 0xFF)));

    // An answer of the same length passes the same way.
    QByteArray answer = frame;
    answer[0] = '!';
    QVERIFY(SerialWork::answerChecksumOk(answer));
}

void TestFrames::kitAnswerFrames()
{
    QCOMPARE(answerFrame(0x20), QByteArray("!012021\r"));
    QCOMPARE(answerFrame(0x26, {1, 5}), QByteArray("!012601052D\r"));
    // The optional arguments set the address (0x0A) and the leading character: 0x0A + 0x26 + 0x01
    // + 0x05 = 0x36.
    QCOMPARE(answerFrame(0x26, {1, 5}, 0x0A, '?'), QByteArray("?0A26010536\r"));
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
