#include "livefixture.h"
#include "mainwindowprobe.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using orvenksim::SimController;

// Every end of a connection leaves the link and the window ready for the next one.
class TestTeardown : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bootloaderControllerThenNormal_data();
    void bootloaderControllerThenNormal();
    void lateAnswerIsDropped();
    void garbledAnswersEndLink();
    void reconnectWhileLastAnswerIsLate();
    void captionsNormalAfterTeardown_data();
    void captionsNormalAfterTeardown();

private:
    QString established() const { return QStringLiteral("Связь установлена на скорости 9600"); }

    LogMark logStart;
};

void TestTeardown::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestTeardown::init()
{
    QVERIFY(startEmulator());
    logStart = LogMark();
    showWindow();
}

void TestTeardown::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

void TestTeardown::bootloaderControllerThenNormal_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("disconnect") << false;
    QTest::newRow("adapter loss") << true;
}

// A controller in its bootloader, the firmware window closed, the connection ended:
// the next controller is talked to in the normal mode.
void TestTeardown::bootloaderControllerThenNormal()
{
    QFETCH(bool, unplug);
    MainWindowProbe probe(window);
    sim->setFirmwareVersion(0, 0);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().first().title, QStringLiteral("Обновление встроенного ПО"));
    QVERIFY(QTest::qWaitFor([&] { return probe.bootloader()->isVisible(); }, 2000));
    probe.bootloader()->close();
    if (unplug) {
        sim->unplug();
        QVERIFY(probe.waitLinkEnded(3000));
        QString error;
        QVERIFY2(sim->start(port(), &error), qPrintable(error));
    } else {
        probe.disconnectAsOperator();
    }
    QVERIFY(!probe.bootloaderMode());
    QVERIFY(!probe.bootloaderSwitch());
    QCOMPARE(probe.work()->requestCount(), 0);

    sim->setFirmwareVersion(1, 5);
    sim->clearRequests();
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY2(probe.waitStatus(established()), qPrintable(probe.status()));
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() == QStringLiteral("1.05"); }, 3000));
    QCOMPARE(boxes->count(), 1);

    probe.disconnectAsOperator();
    sim->setSilent(true);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(boxes->waitForBoxes(2, 8000));
    QCOMPARE(boxes->boxes().at(1).title, QStringLiteral("Ошибка подключения"));
    QVERIFY(probe.waitLinkEnded(3000));
    QVERIFY(boxes->waitForBoxes(3));
}

// An answer the worker read before the disconnect click reaches the window after it.
void TestTeardown::lateAnswerIsDropped()
{
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(established()));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return probe.work()->requestCount() == 0 && probe.ui()->label_SW_VERSION->text() != QStringLiteral("-");
        },
        5000));
    // Its handler would ask for the version and the stored settings again.
    sim->setInput(0, 2);
    sim->setReplyDelayMs(100);
    const quint64 before = probe.work()->ledger().answersNoted();
    QElapsedTimer busy;
    busy.start();
    while (probe.work()->ledger().answersNoted() == before && busy.elapsed() < 5000)
        QThread::msleep(2);
    QVERIFY(probe.work()->ledger().answersNoted() > before);
    probe.disconnectAsOperator();
    const quint64 handled = probe.handledAnswers();

    QTest::qWait(300);
    QCOMPARE(probe.handledAnswers(), handled);
    QCOMPARE(probe.ui()->label_INP1->text(), QStringLiteral("неизвестно"));
    QCOMPARE(probe.ui()->label_SW_VERSION->text(), QStringLiteral("-"));
    QVERIFY(!probe.ui()->pushButton_AlarmSound->isEnabled());
    QVERIFY(!probe.pollTimer()->isActive());
    QCOMPARE(probe.work()->requestCount(), 0);

    // The next connection starts with its own version request; the stopped
    // worker's last frame is on the line until its thread ends.
    QVERIFY(probe.waitLinkEnded());
    sim->setReplyDelayMs(0);
    sim->clearRequests();
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(established()));
    QCOMPARE(sim->requests().first().bytes, QByteArray("$012627\r"));
    QCOMPARE(boxes->count(), 0);
}

// A line that garbles every answer once the link is up is a lost link, and no rate scan.
void TestTeardown::garbledAnswersEndLink()
{
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(established()));
    QVERIFY(QTest::qWaitFor([&] { return probe.work()->requestCount() == 0; }, 5000));
    auto *rates = probe.settings()->findChild<QComboBox *>(QStringLiteral("comboBox_BAUDRATE"));
    QSignalSpy steps(rates, &QComboBox::currentTextChanged);
    sim->setBadChecksum(true);
    QVERIFY(boxes->waitForBoxes(1, 8000));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Связь потеряна"));
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(logStart.count(QStringLiteral("Связь потеряна")), 1);
    QVERIFY(probe.waitLinkEnded(3000));
    QCOMPARE(steps.count(), 0);
    QCOMPARE(probe.settings()->baudRate(), 9600);
}

// The window does not wait for the stopped worker's last transaction; a
// connect right after it still starts cleanly.
void TestTeardown::reconnectWhileLastAnswerIsLate()
{
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(established()));
    sim->setReplyDelayMs(250);
    QVERIFY(sim->waitForRequests(sim->requests().size() + 1, 3000));
    probe.disconnectAsOperator();
    QCOMPARE(probe.status(), QStringLiteral("..."));
    QVERIFY(!probe.ui()->menu_SERVICE->isEnabled());

    // Opened again at once, the window offers the port once the worker has let it go.
    probe.settings()->close();
    probe.ui()->action_CONNECT->trigger();
    auto *ports = probe.settings()->findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
    QVERIFY(probe.waitLinkEnded(3000));
    QTRY_VERIFY(ports->findText(port()) >= 0);
    QVERIFY(probe.connectButton()->isEnabled());
    QVERIFY(!ports->currentText().isEmpty());
    sim->setReplyDelayMs(0);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(established()));
    QCOMPARE(boxes->count(), 0);
}

void TestTeardown::captionsNormalAfterTeardown_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("disconnect") << false;
    QTest::newRow("adapter loss") << true;
}

// An input in alarm makes its caption bold; the end of the connection returns it to normal.
void TestTeardown::captionsNormalAfterTeardown()
{
    QFETCH(bool, unplug);
    MainWindowProbe probe(window);
    sim->setInput(2, 2);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(established()));
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_INP3->text() == QStringLiteral("ТРЕВОГА"); }, 5000));
    QCOMPARE(probe.ui()->label_InpName3->styleSheet(), QStringLiteral("font-weight: bold;"));
    if (unplug) {
        sim->unplug();
        QVERIFY(probe.waitLinkEnded(5000));
    } else {
        probe.disconnectAsOperator();
    }
    QCOMPARE(probe.ui()->label_INP3->text(), QStringLiteral("неизвестно"));
    QCOMPARE(probe.ui()->label_InpName3->styleSheet(), QStringLiteral("font-weight: normal;"));
}

QTEST_MAIN(TestTeardown)
#include "tst_teardown.moc"
