#include "mainwindowprobe.h"

#include <QRandomGenerator>

// Answers fed straight into the dispatch, without a line.
class TestDispatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void shortAnswersAreDropped_data();
    void shortAnswersAreDropped();
    void checksumFailureCountsOnceLinkWorked();
    void shortTextCountsAsTimeout();
    void questionMarkIsNotDispatched();
    void randomAnswers();

private:
    MainWindow *window = nullptr;
    BoxWatcher *boxes = nullptr;
};

static QString answer(int address, int code, const QByteArray &payload)
{
    return QString::fromLatin1(answerFrameData(code, payload, address));
}

void TestDispatch::initTestCase()
{
    boxes = new BoxWatcher(this);
    window = new MainWindow();
}

void TestDispatch::cleanupTestCase()
{
    delete window;
    QVERIFY(!BoxWatcher::boxOpen());
}

// Payload sizes of the answers that handlers read by position.
void TestDispatch::shortAnswersAreDropped_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("payload");
    QTest::newRow("set baud rate") << 0x01 << 1;
    QTest::newRow("own id") << 0x20 << 1;
    QTest::newRow("firmware version") << 0x26 << 2;
    QTest::newRow("light data") << 0xD2 << 10;
    QTest::newRow("mode and temperature") << 0xD3 << 4;
    QTest::newRow("set addr light") << 0xD4 << 1;
    QTest::newRow("set group light") << 0xD5 << 1;
    QTest::newRow("set addr group") << 0xD6 << 1;
    QTest::newRow("binding header") << 0xD7 << 4;
    QTest::newRow("set binding") << 0xD8 << 1;
    QTest::newRow("inputs") << 0xD9 << 12;
    QTest::newRow("alarm time bank") << 0xDB << 17;
    QTest::newRow("important data") << 0xDD << 12;
    QTest::newRow("set addrs group") << 0xDE << 1;
    QTest::newRow("important data 2") << 0xDF << 12;
    QTest::newRow("serial list") << 0xE2 << 1;
    QTest::newRow("delete serial") << 0xE4 << 1;
    QTest::newRow("serial") << 0xE5 << 9;
    QTest::newRow("temperature") << 0xE9 << 4;
    QTest::newRow("status poll") << 0xEA << 36;
    QTest::newRow("temperature bank") << 0xEB << 33;
    QTest::newRow("online bits") << 0xEC << 16;
}

void TestDispatch::shortAnswersAreDropped()
{
    QFETCH(int, code);
    QFETCH(int, payload);
    MainWindowProbe probe(window);
    // Bytes that name nothing the handlers act on (bank, input, address 200).
    const QByteArray shortPayload(payload - 1, char(0xC8));
    const quint64 before = probe.handledAnswers();
    probe.response(answer(1, code, shortPayload));
    QCOMPARE(probe.handledAnswers(), before);
    probe.response(answer(1, code, shortPayload + char(0xC8)));
    QCOMPARE(probe.handledAnswers(), before + 1);
    QVERIFY(!BoxWatcher::boxOpen());
}

// A garbled answer never resets the timeout count: before any good answer
// it counts as a timeout of its frame, once an answer has passed its checks
// as a failed transaction.
void TestDispatch::checksumFailureCountsOnceLinkWorked()
{
    const QString good = answer(1, 0x26, QByteArray("\x01\x05", 2));
    QString bad = good;
    bad[7] = bad.at(7) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

    MainWindow fresh;
    MainWindowProbe first(&fresh);
    first.timeout(QStringLiteral("Wait read response timeout, global error count = 0"), CMD_GET_ALL_DATA_BITS);
    const int before = first.timeoutCounter();
    first.response(bad);
    QCOMPARE(first.timeoutCounter(), before + 1);

    MainWindowProbe probe(window);
    probe.response(good);
    QCOMPARE(probe.timeoutCounter(), 0);
    probe.timeout(QStringLiteral("Wait read response timeout, global error count = 0"), CMD_GET_ALL_DATA_BITS);
    probe.timeout(QStringLiteral("Wait read response timeout, global error count = 1"), CMD_GET_ALL_DATA_BITS);
    const int counted = probe.timeoutCounter();
    QVERIFY(counted >= 2);
    probe.response(bad);
    QCOMPARE(probe.timeoutCounter(), counted + 1);
    probe.response(good);
    QCOMPARE(probe.timeoutCounter(), 0);
    QCOMPARE(probe.ui()->label_SW_VERSION->text(), QStringLiteral("1.05"));
    QVERIFY(!BoxWatcher::boxOpen());
}

void TestDispatch::shortTextCountsAsTimeout()
{
    MainWindowProbe probe(window);
    probe.response(answer(1, 0x26, QByteArray("\x01\x05", 2)));
    QCOMPARE(probe.timeoutCounter(), 0);
    probe.response(QStringLiteral("!01202\r"));
    QCOMPARE(probe.timeoutCounter(), 1);
    // An unknown code with a good sum resets the count and reaches nothing.
    const quint64 before = probe.handledAnswers();
    probe.response(answer(1, 0x77, QByteArray()));
    QCOMPARE(probe.timeoutCounter(), 0);
    QCOMPARE(probe.handledAnswers(), before);
}

void TestDispatch::questionMarkIsNotDispatched()
{
    MainWindowProbe probe(window);
    QString text = answer(1, 0x26, QByteArray("\x02\x0A", 2));
    text[0] = QLatin1Char('?');
    const quint64 before = probe.handledAnswers();
    probe.response(text);
    QCOMPARE(probe.handledAnswers(), before);
}

// Random answers with good sums, every code, any length: nothing reads past
// an end (the sanitizer build turns such a read into a failure).
void TestDispatch::randomAnswers()
{
    MainWindowProbe probe(window);
    QRandomGenerator rng(20261215);
    static const int codes[]
        = {0x01, 0x02, 0x20, 0x26, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD,
           0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED};
    for (int i = 0; i < 10000; ++i) {
        const int code = codes[rng.bounded(int(std::size(codes)))];
        QByteArray payload(rng.bounded(0, 140), '\0');
        for (char &b : payload)
            b = char(rng.bounded(256));
        if (code == 0x26 && payload.size() >= 2 && payload.at(0) == 0 && payload.at(1) == 0)
            payload[0] = 1; // the bootloader path opens a window and a box
        probe.response(answer(rng.bounded(256), code, payload));
    }
    QVERIFY(!probe.bootloaderMode());
    QVERIFY(!BoxWatcher::boxOpen());
}

QTEST_MAIN(TestDispatch)
#include "tst_dispatch.moc"
