/*
 * Runs the main window against an emulated controller on a pseudo-terminal and acts on it the way
 * an operator would. init starts the emulator and takes a fresh log mark before the window is
 * shown, so each test sees only the log lines written during that test. Each test works through a
 * MainWindowProbe and then checks the status text, the menus, the message boxes, the emulator's
 * record of received frames and the event log. cleanup fails the test if a message box is still
 * open, so a test that expects boxes has to wait for them through boxes. The log file is removed
 * once before the first test.
 */
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "programversion.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using orvenksim::SimController;

// The main window beside an emulated controller on its own pseudo-terminal,
// connected the way an operator connects.
class TestMainWindow : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startUp();
    void connectEstablishesLink();
    void broadcastSearchSetsAddress();
    void firmwareVersionText_data();
    void firmwareVersionText();
    void bootloaderVersion();
    void baudScanFindsController();
    void silentControllerFailsConnection();
    void establishedLinkFallsSilent();
    void unplugResetsPanels();
    void staleTimeoutDoesNotReachNextConnection();
    void connectWhileRunningIsIgnored();

private:
    // Copies the bytes of every frame the emulator has received, from index first onward; an index
    // past the end gives an empty list. Index 1 skips the frame sent while the link was being set
    // up, which is also the first of the regular reads.
    QList<QByteArray> framesAfter(int first) const;

    // Replaced in init, so lines(), count() and entries() report only what was logged after this
    // test's emulator started.
    LogMark logStart;
};

void TestMainWindow::initTestCase()
{
    // If the live fixture cannot be prepared, the whole run fails here instead of in every test.
    QVERIFY(prepareLive());
    QFile::remove(logPath());
}

void TestMainWindow::init()
{
    QVERIFY(startEmulator());
    // The mark is taken before showWindow so that the window's own opening lines fall after it,
    // which startUp relies on.
    logStart = LogMark();
    showWindow();
}

void TestMainWindow::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

QList<QByteArray> TestMainWindow::framesAfter(int first) const
{
    QList<QByteArray> out;
    const auto frames = sim->requests();
    for (int i = first; i < frames.size(); ++i)
        out << frames.at(i).bytes;
    return out;
}

void TestMainWindow::startUp()
{
    MainWindowProbe probe(window);
    QCOMPARE(window->windowTitle(),
             QStringLiteral("ОРВЕН-К Тарвик v. %1.%2.%3").arg(version::major).arg(version::minor).arg(version::build));
    QStringList lines;
    for (const QString &line : logStart.lines()) {
        // Keeps only lines that begin with a digit, as the dated entries do, so separator lines
        // cannot shift the first two entries checked below.
        if (!line.startsWith(QLatin1Char('-')) && line.at(0).isDigit())
            lines << line;
    }
    QVERIFY(lines.size() >= 2);
    QVERIFY(lines.at(0).endsWith(QStringLiteral("|[С]|Программа открыта||")));
    QVERIFY(lines.at(1).contains(QStringLiteral("|[С]|Сборка: ")));
    // Before any connection, only the actions that need no link are enabled.
    QVERIFY(!probe.ui()->menu_SERVICE->isEnabled());
    QVERIFY(!probe.ui()->action_BD_CHANGE->isEnabled());
    QVERIFY(probe.ui()->action_CONNECT->isEnabled());
    QVERIFY(probe.ui()->action_instruction->isEnabled());
    QVERIFY(probe.ui()->action_contacts->isEnabled());
    QCOMPARE(probe.status(), QStringLiteral("..."));
    // With no connection requested, the worker thread must stop by itself within 3 s.
    QVERIFY(QTest::qWaitFor([&] { return !probe.thread()->isRunning(); }, 3000));
}

void TestMainWindow::connectEstablishesLink()
{
    MainWindowProbe probe(window);
    // Answers are delayed by 150 ms so the interim '...' status and the already enabled service
    // menu can be checked before the first reply arrives.
    sim->setReplyDelayMs(150);
    QVERIFY(probe.connectAsOperator(port()));
    QCOMPARE(probe.status(), QStringLiteral("..."));
    QVERIFY(probe.ui()->menu_SERVICE->isEnabled());
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600")));
    QVERIFY(probe.ui()->menu_SERVICE->isEnabled());
    QVERIFY(probe.ui()->action_BD_CHANGE->isEnabled());
    QCOMPARE(probe.ui()->label_ORVEN_ADDR->text(), QStringLiteral("1"));
    QCOMPARE(probe.connectButton()->text(), QStringLiteral("Отключиться"));

    const QStringList lines = logStart.lines();
    // The button press is logged exactly once, with the port, the default 9600 rate and address 1.
    QVERIFY(lines
                .filter(QStringLiteral("|[П]|Нажата кнопка Подключиться|Порт: ") + port()
                        + QStringLiteral(", скорость: 9600, адрес: 1|"))
                .size()
            == 1);
    QCOMPARE(lines.filter(QStringLiteral("|[П]|Связь установлена|Адрес: 1|")).size(), 1);

    // After the first answered poll: the ten reads, in order (status polls may interleave).
    sim->setReplyDelayMs(0);
    // Frames with EA in characters 3 and 4 are status polls. The wait lasts until at least ten
    // other frames have arrived after the set-up frame.
    QVERIFY(QTest::qWaitFor(
        [&] {
            int n = 0;
            for (const QByteArray &f : framesAfter(1))
                n += f.mid(3, 2) != "EA";
            return n >= 10;
        },
        5000));
    QList<QByteArray> reads;
    for (const QByteArray &f : framesAfter(1)) {
        if (f.mid(3, 2) != "EA")
            reads << f;
    }
    // The reads come in a fixed order, and the last eight differ only in an index that counts 00
    // to 07.
    const QList<QByteArray> expected = {"$012627\r",   "$01E6E7\r",   "$01D700D8\r", "$01D701D9\r", "$01D702DA\r",
                                        "$01D703DB\r", "$01D704DC\r", "$01D705DD\r", "$01D706DE\r", "$01D707DF\r"};
    QCOMPARE(reads.mid(0, 10), expected);
    // The set-up frame that framesAfter(1) skips is the same frame that opens the reads.
    QCOMPARE(framesAfter(0).first(), QByteArray("$012627\r"));

    // ORVENK_SCREENSHOT_DIR=<dir> keeps a picture of the connected window.
    const QString shots = qEnvironmentVariable("ORVENK_SCREENSHOT_DIR");
    // This block runs only when the variable is set. It fills the emulator with lights and input
    // states, asks for the stored list and waits 4 s before grabbing the window.
    if (!shots.isEmpty()) {
        sim->makeInstallation(24, 4, 2);
        sim->setInput(1, 2);
        sim->setInput(4, 3);
        window->sendRequest(CMD_GET_ALL_ADDR_IN_MEM, 0, 0);
        QTest::qWait(4000);
        window->grab().save(shots + QStringLiteral("/mainwindow-connected.png"));
    }
}

void TestMainWindow::broadcastSearchSetsAddress()
{
    MainWindowProbe probe(window);
    sim->setAddress(7);
    // Connecting with address 0 makes the first frame go out with 00 in the address characters,
    // and the address the emulator answers with, 7, is stored in the settings.
    QVERIFY(probe.connectAsOperator(port(), 0, 0));
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600")));
    QCOMPARE(probe.settings()->address(), 7);
    QCOMPARE(sim->requests().first().bytes, QByteArray("$002020\r"));
    QCOMPARE(logStart.lines().filter(QStringLiteral("|[П]|Связь установлена|Адрес: 7|")).size(), 1);
    // From then on the frames go to the controller's own address.
    QVERIFY(QTest::qWaitFor([&] { return framesAfter(1).contains("$07262D\r"); }, 3000));
}

void TestMainWindow::firmwareVersionText_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QString>("text");
    // The minor number always takes two digits: 5 becomes 1.05, 10 stays 2.10 and 7 becomes 0.07.
    QTest::newRow("1.5") << 1 << 5 << "1.05";
    QTest::newRow("2.10") << 2 << 10 << "2.10";
    QTest::newRow("0.7") << 0 << 7 << "0.07";
}

void TestMainWindow::firmwareVersionText()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QString, text);
    MainWindowProbe probe(window);
    sim->setFirmwareVersion(major, minor);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() == text; }, 3000));
}

void TestMainWindow::bootloaderVersion()
{
    MainWindowProbe probe(window);
    // A reported version of 0.0 brings up one bootloader box and then the bootloader dialog, with
    // the poll timer stopped.
    sim->setFirmwareVersion(0, 0);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(boxes->waitForBoxes(1));
    const auto box = boxes->boxes().first();
    QCOMPARE(box.title, QStringLiteral("Обновление встроенного ПО"));
    QCOMPARE(box.text,
             QStringLiteral("Контроллер ОРВЕН-К запущен в режиме загрузчика. Текущее состояние вызвано "
                            "незавершенным или некорректным обновлением встроенного ПО."));
    QVERIFY(QTest::qWaitFor([&] { return probe.bootloader()->isVisible(); }, 2000));
    QVERIFY(probe.bootloaderMode());
    QVERIFY(probe.bootloader()->deviceInBootloader());
    QCOMPARE(probe.bootloader()->address(), 1);
    QVERIFY(!probe.pollTimer()->isActive());
}

void TestMainWindow::baudScanFindsController()
{
    MainWindowProbe probe(window);
    // Only 38400 gets an answer, so the window has to step through the rates. It is allowed 5 s,
    // and success must name the rate and show no box.
    sim->setBaudRate(38400);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY2(probe.waitStatus(QStringLiteral("Связь установлена на скорости 38400"), 5000), qPrintable(probe.status()));
    QCOMPARE(probe.settings()->baudRate(), 38400);
    QCOMPARE(boxes->count(), 0);
}

void TestMainWindow::silentControllerFailsConnection()
{
    MainWindowProbe probe(window);
    sim->setSilent(true);
    auto *rates = probe.settings()->findChild<QComboBox *>(QStringLiteral("comboBox_BAUDRATE"));
    // Records every rate the scan selects in the settings combo box.
    QSignalSpy steps(rates, &QComboBox::currentTextChanged);
    QVERIFY(probe.connectAsOperator(port()));
    // A silent controller produces two boxes: first the failed connection, then the lost link.
    QVERIFY(boxes->waitForBoxes(2, 8000));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Ошибка подключения"));
    QVERIFY(
        boxes->boxes().at(0).text.startsWith(QStringLiteral("Связь не установлена. Проверьте параметры подключения")));
    QCOMPARE(boxes->boxes().at(1).title, QStringLiteral("Связь потеряна"));
    QStringList seen;
    for (const auto &args : steps)
        seen << args.first().toString();
    // The scan covers all four rates twice, ending each pass on 9600.
    QCOMPARE(seen, (QStringList{"19200", "38400", "57600", "9600", "19200", "38400", "57600", "9600"}));
    QVERIFY(probe.waitLinkEnded(2000));
    QCOMPARE(probe.connectButton()->text(), QStringLiteral("Подключиться"));
    QVERIFY(!probe.ui()->menu_SERVICE->isEnabled());
    const QStringList lines = logStart.lines();
    // The failure is logged once, and no lost-link line is written even though the lost-link box
    // appeared.
    QCOMPARE(countLogAction(lines, QStringLiteral("Связь не установлена")), 1);
    QCOMPARE(countLogAction(lines, QStringLiteral("Связь потеряна")), 0);
}

void TestMainWindow::establishedLinkFallsSilent()
{
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600")));
    // Waits until the worker's queue is empty, so the silence begins with no start-up reads still
    // pending.
    QVERIFY(QTest::qWaitFor([&] { return probe.work()->requestCount() == 0; }, 5000));
    sim->setSilent(true);
    QVERIFY(boxes->waitForBoxes(1, 8000));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Связь потеряна"));
    QCOMPARE(boxes->boxes().at(0).text,
             QStringLiteral("Потеряна связь с контроллером ОРВЕН-К. Проверьте параметры подключения, линию связи и "
                            "состояние контроллера. "));
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(logStart.count(QStringLiteral("Связь потеряна")), 1);
    QVERIFY(probe.waitLinkEnded(3000));
    QCOMPARE(probe.status(), QStringLiteral("..."));
    // Once the link is given up, the counter stands at 3, and the address and firmware version are
    // cleared.
    QCOMPARE(probe.timeoutCounter(), 3);
    QCOMPARE(probe.settings()->address(), 0);
    QCOMPARE(probe.ui()->label_SW_VERSION->text(), QStringLiteral("-"));
}

void TestMainWindow::unplugResetsPanels()
{
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600")));
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() != QStringLiteral("-"); }, 3000));
    sim->unplug();
    // Unplugging logs the port removal once, and the panels go back to their unknown texts.
    QVERIFY(QTest::qWaitFor([&] { return logStart.count(QStringLiteral("Отключен COM порт")) == 1; }, 3000));
    QVERIFY(probe.waitLinkEnded(3000));
    QCOMPARE(probe.status(), QStringLiteral("..."));
    QCOMPARE(probe.ui()->label_SW_VERSION->text(), QStringLiteral("-"));
    QCOMPARE(probe.ui()->label_INP1->text(), QStringLiteral("неизвестно"));
    QCOMPARE(probe.ui()->label_case->text(), QStringLiteral("неизвестно"));
    QCOMPARE(probe.ui()->label_26->text(), QStringLiteral("Версия прошивки:"));
    QCOMPARE(probe.settings()->address(), 0);
    QCOMPARE(probe.connectButton()->text(), QStringLiteral("Подключиться"));
    QVERIFY(!probe.ui()->menu_SERVICE->isEnabled());
    // The vanished port has left the list.
    auto *ports = probe.settings()->findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
    QCOMPARE(ports->findText(port()), -1);
    QCOMPARE(boxes->count(), 0);
}

// Timeouts queued before a disconnect belong to the ended connection.
void TestMainWindow::staleTimeoutDoesNotReachNextConnection()
{
    MainWindowProbe probe(window);
    sim->setSilent(true);
    QVERIFY(probe.connectAsOperator(port()));
    // Keep the GUI thread busy while the worker times out twice.
    QElapsedTimer busy;
    busy.start();
    // This busy-waits with msleep instead of qWait so the GUI thread handles no events. The
    // worker's timeouts therefore pile up as pending entries in its ledger.
    while (probe.work()->ledger().pendingTimeouts() < 2 && busy.elapsed() < 5000)
        QThread::msleep(10);
    QVERIFY(probe.work()->ledger().pendingTimeouts() >= 2);
    // Disconnects while those timeouts are still waiting to be delivered.
    window->handleDisconnectRequest();
    // The queued timeouts, delivered after the disconnect, must not step the scan away from 9600.
    QCOMPARE(probe.settings()->baudRate(), 9600);

    sim->setSilent(false);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600"), 3000));
    QCOMPARE(probe.settings()->baudRate(), 9600);
    // The new link starts with no timeouts counted from the connection that ended.
    QCOMPARE(probe.timeoutCounter(), 0);
}

void TestMainWindow::connectWhileRunningIsIgnored()
{
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    QVERIFY(probe.waitStatus(QStringLiteral("Связь установлена на скорости 9600")));
    // A second connect while the thread is running is ignored: the port, the rate and the thread
    // stay as they were.
    window->handleConnectRequest(QStringLiteral("/nonexistent"), 19200, QStringLiteral("3"));
    QCOMPARE(probe.work()->portName(), port());
    QCOMPARE(probe.work()->baudRate(), 9600);
    QVERIFY(probe.thread()->isRunning());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
