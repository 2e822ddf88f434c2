// A firmware update cut off by the end of its connection is told, and is
// finished from the controller's bootloader after its power cycle.
#include "filedialoganswer.h"
#include "firmwarefile.h"
#include "livefixture.h"
#include "mainwindowprobe.h"

#include <QLabel>
#include <QProcess>

#include <signal.h>

using orvenksim::SimController;

namespace {

// Base address of every image here: the hex file, each flash load and the final flash comparison
// all start at it.
constexpr quint32 kBase = 0x08008000;
// Title shared by the start question, the cut warning and the success box; clickStart checks the
// newest box against it.
const QString kTitle = QStringLiteral("Обновление прошивки");
// Expected cut warning; arg() puts the controller's address into %1, so with address 37 the box
// must name 37.
const QString kCutText
    = QStringLiteral("Обновление прошивки прервано: потеряна связь с контроллером. Контроллер может остаться в режиме "
                     "загрузчика. Перезапустите контроллер и подключитесь по адресу %1, чтобы повторить обновление.");

} // namespace

// The window, emulator, box watcher, temporary directory and live helpers used below are not
// declared in this class and are reached through LiveFixture.
class TestUpdateCut : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void powerCycleStartsWhatTheFlashHolds_data();
    void powerCycleStartsWhatTheFlashHolds();
    void powerCycleOnSignal();
    void cutUpdateIsTold_data();
    void cutUpdateIsTold();

private:
    // Exact status text that waitStatus must see once the link is up at 9600 baud.
    QString established() const { return QStringLiteral("Связь установлена на скорости 9600"); }
    QPushButton *button(const char *name) const
    {
        // A fresh probe is made on each call; the button is looked up by object name in the
        // firmware window, and null comes back when no child has that name.
        return MainWindowProbe(window).bootloader()->findChild<QPushButton *>(QLatin1String(name));
    }
    // True only when the file dialog opened exactly once and the firmware window's file label then
    // shows the chosen path.
    bool chooseFile(const QString &path);
    // Start, and the operator's yes to its question.
    void clickStart();

    // Made once in initTestCase and shared by every test; a path inside the fixture's directory.
    QString hexPath;
    // The bytes the hex file holds; tests copy it before changing it and compare flash against it.
    QByteArray image;
};

void TestUpdateCut::initTestCase()
{
    // Fails the whole run before the objcopy check when the live fixture cannot be set up.
    QVERIFY(prepareLive());
    if (testfirmware::objcopy().isEmpty())
        QSKIP("GNU objcopy is not installed");
    // Version 2.7, a whole sector of 256 blocks.
    image = testfirmware::image(kBase, 0x4000, 2, 7, testfirmware::kCodeWord, 5);
    // Written once; tests pass only its path to the file dialog.
    hexPath = dir.filePath(QStringLiteral("cut.hex"));
    QVERIFY(testfirmware::writeHex(image, kBase, hexPath));
}

void TestUpdateCut::init()
{
    // Each test gets a new emulator; a 5 ms erase lets the update reach its write step quickly.
    QVERIFY(startEmulator());
    sim->setEraseTimeMs(5);
    showWindow();
}

void TestUpdateCut::cleanup()
{
    // Checked after every test, so a box left open by one test cannot be taken for a box of the
    // next.
    QVERIFY2(stopLive(), "a message box was left open");
}

bool TestUpdateCut::chooseFile(const QString &path)
{
    MainWindowProbe probe(window);
    // The menu action is triggered only when the window is hidden.
    if (!probe.bootloader()->isVisible())
        probe.ui()->action_BOOTLOADER->trigger();
    // The operator works in the firmware window once it is in front.
    probe.bootloader()->activateWindow();
    // Without an active window the click and the file dialog could go to the main window instead.
    if (!QTest::qWaitForWindowActive(probe.bootloader())) {
        qWarning() << "the firmware window did not become active";
        return false;
    }
    // The dialog's answer is set before the click that opens it; shown counts how many times it
    // opened.
    FileDialogAnswer answer;
    answer.answer(path);
    QTest::mouseClick(button("pushButton_OPENFILE"), Qt::LeftButton);
    return answer.shown == 1 && probe.bootloader()->findChild<QLabel *>(QStringLiteral("label_file"))->text() == path;
}

void TestUpdateCut::clickStart()
{
    // The count taken first proves that the click adds exactly one box.
    const int before = boxes->count();
    button("pushButton_START")->click();
    QCOMPARE(boxes->count(), before + 1);
    QCOMPARE(boxes->boxes().last().title, kTitle);
}

// For each flash state, the version expected after a power cycle: the emulator's own 1.5, the
// built 2.7, or 0.0 when the bootloader stays in charge.
void TestUpdateCut::powerCycleStartsWhatTheFlashHolds_data()
{
    QTest::addColumn<QString>("flash");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("as delivered") << "factory" << 1 << 5;
    QTest::newRow("valid image") << "valid" << 2 << 7;
    QTest::newRow("image changed after its CRC") << "changed" << 0 << 0;
    QTest::newRow("no code word") << "no code word" << 0 << 0;
    QTest::newRow("sector erased") << "erased" << 0 << 0;
}

// The application runs after a power cycle only when the flash holds a valid
// one; otherwise the bootloader answers the version request with 0.0.
void TestUpdateCut::powerCycleStartsWhatTheFlashHolds()
{
    QFETCH(QString, flash);
    QFETCH(int, major);
    QFETCH(int, minor);
    // A copy, so the shared image used by later rows stays intact.
    QByteArray bytes = image;
    // Inverts every bit of byte 100, so the image no longer agrees with the CRC it was built with.
    if (flash == QLatin1String("changed"))
        bytes[100] = char(~bytes.at(100));
    else if (flash == QLatin1String("no code word"))
        bytes = testfirmware::image(kBase, 0x4000, 2, 7, QByteArrayLiteral("SOMEONEELSE"), 5);
    // The factory row keeps the emulator's own flash; the erased row is loaded below.
    if (flash != QLatin1String("factory") && flash != QLatin1String("erased"))
        sim->loadFlash(kBase, bytes);
    if (flash == QLatin1String("erased")) {
        // As a cut update leaves it: the sector erased, a few blocks written.
        sim->loadFlash(kBase, image);
        sim->loadFlash(kBase, QByteArray(0x4000, char(0xFF)));
        sim->loadFlash(kBase, image.left(0x200));
    }
    // Only the power cycle makes the emulator choose between the application and the bootloader.
    sim->powerCycle();
    QCOMPARE(sim->firmwareMajor(), major);
    QCOMPARE(sim->firmwareMinor(), minor);

    // What the program sees of it.
    MainWindowProbe probe(window);
    QVERIFY(probe.connectAsOperator(port()));
    // A version other than 0.0 means the application runs: the link comes up and no box appears.
    if (major != 0) {
        QVERIFY(probe.waitStatus(established()));
        // Minor is padded to two digits, so 2.7 must be shown as "2.07".
        const QString version = QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0'));
        QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() == version; }, 5000));
        QCOMPARE(boxes->count(), 0);
        return;
    }
    // At 0.0, connecting opens a box and the firmware window in its bootloader path.
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Обновление встроенного ПО"));
    QVERIFY(QTest::qWaitFor([&] { return probe.bootloader()->isVisible(); }, 3000));
    // Closed and disconnected so that the test ends with that single box.
    probe.bootloader()->close();
    probe.disconnectAsOperator();
    QCOMPARE(boxes->count(), 1);
}

// The emulator's own program restarts on SIGUSR1 and goes on running.
void TestUpdateCut::powerCycleOnSignal()
{
    QProcess emulator;
    // Standard error is kept apart so that cycle reads only the emulator's log.
    emulator.setProcessChannelMode(QProcess::SeparateChannels);
    emulator.start(QStringLiteral(ORVENK_SIM_EXE), {QStringLiteral("--link"), dir.filePath(QStringLiteral("ttySIG"))});
    QVERIFY(emulator.waitForStarted(5000));
    // The first line on standard output shows the emulator is running before it gets the signal.
    QVERIFY(QTest::qWaitFor([&] { return emulator.canReadLine(); }, 5000));
    QByteArray err;
    // err collects across the wait, so a message split over several reads is still found.
    const auto cycle = [&] {
        ::kill(pid_t(emulator.processId()), SIGUSR1);
        return QTest::qWaitFor(
            [&] {
                err += emulator.readAllStandardError();
                return err.contains("power cycle");
            },
            5000);
    };
    QVERIFY(cycle());
    // After the cycle the factory application 1.5 runs.
    QVERIFY2(err.contains("power cycle, application 1.5"), err.constData());
    // SIGUSR1 must not end the process.
    QCOMPARE(emulator.state(), QProcess::Running);
    emulator.terminate();
    QVERIFY(emulator.waitForFinished(5000));
}

void TestUpdateCut::cutUpdateIsTold_data()
{
    // The address is set on both the emulator and the connection, so the cut box must name it.
    QTest::addColumn<bool>("unplug"); // else the operator's disconnect
    QTest::addColumn<int>("address");
    QTest::newRow("adapter loss") << true << 1;
    QTest::newRow("adapter loss, address 37") << true << 37;
    QTest::newRow("operator's disconnect") << false << 12;
}

// Cut at a written block: the box names the address; after the controller's
// power cycle the operator connects there and the update finishes from the
// bootloader.
void TestUpdateCut::cutUpdateIsTold()
{
    QFETCH(bool, unplug);
    QFETCH(int, address);
    MainWindowProbe probe(window);
    sim->setAddress(address);
    QVERIFY(probe.connectAsOperator(port(), 0, address));
    QVERIFY2(probe.waitStatus(established()), qPrintable(probe.status()));
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() == QStringLiteral("1.05"); }, 5000));
    QVERIFY(chooseFile(hexPath));
    clickStart();
    // At least 20 of the 256 blocks written, so the cut comes after the erase and in the middle of
    // the write step.
    QVERIFY(QTest::qWaitFor([&] { return sim->blocksWritten() >= 20; }, 20000));
    // The mark is taken just before the cut, so the log count below sees only what the cut caused.
    const LogMark mark;
    if (unplug)
        sim->unplug();
    else
        probe.disconnectAsOperator();
    // Box one is the start question, box two the cut warning.
    QVERIFY(boxes->waitForBoxes(2, 5000));
    QCOMPARE(boxes->boxes().at(1).title, kTitle);
    QCOMPARE(boxes->boxes().at(1).text, kCutText.arg(address));
    QCOMPARE(boxes->boxes().at(1).icon, QMessageBox::Warning);
    QVERIFY(!probe.bootloader()->isVisible());
    QVERIFY(!probe.bootloaderMode());
    QCOMPARE(probe.connectButton()->text(), state::connectText());
    // The port-lost log line appears once on unplug and never on the operator's disconnect.
    QCOMPARE(mark.count(QStringLiteral("Отключен COM порт")), unplug ? 1 : 0);
    QVERIFY(probe.waitLinkEnded(5000));
    // The 200 ms wait lets a late third box appear before the count is checked.
    QTest::qWait(200);
    QCOMPARE(boxes->count(), 2);
    // Fewer than all 256 blocks written: the update really stopped partway.
    QVERIFY(sim->blocksWritten() < 256);

    // The controller restarts into its bootloader: no valid application.
    if (unplug) {
        QString error;
        // After an unplug the emulator must be started on the port again before it can be power
        // cycled.
        QVERIFY2(sim->start(port(), &error), qPrintable(error));
    }
    // The flash now holds an erased sector and a few blocks, so the bootloader answers 0.0.
    sim->powerCycle();
    QCOMPARE(sim->firmwareMajor(), 0);
    QVERIFY(probe.connectAsOperator(port(), 0, address));
    // The third box comes from connecting to a controller in its bootloader.
    QVERIFY(boxes->waitForBoxes(3));
    QCOMPARE(boxes->boxes().at(2).title, QStringLiteral("Обновление встроенного ПО"));
    QVERIFY(QTest::qWaitFor([&] { return probe.bootloader()->isVisible(); }, 3000));
    QVERIFY(probe.bootloaderMode());
    QVERIFY(chooseFile(hexPath));
    // Start is enabled only once the bootloader's information answer arrives.
    QVERIFY(QTest::qWaitFor([&] { return button("pushButton_START")->isEnabled(); }, 3000));
    clickStart();
    // The fourth box is the start question, the fifth the success; a whole sector gets up to 60 s.
    QVERIFY(boxes->waitForBoxes(5, 60000));
    QCOMPARE(boxes->boxes().at(4).title, kTitle);
    QCOMPARE(boxes->boxes().at(4).text, QStringLiteral("Обновление прошивки успешно выполнено"));
    QVERIFY(sim->flash(kBase, image.size()) == image);
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->label_SW_VERSION->text() == QStringLiteral("2.07"); }, 5000));

    // The next power cycle starts the new application.
    probe.disconnectAsOperator();
    sim->powerCycle();
    QCOMPARE(sim->firmwareMajor(), 2);
    QCOMPARE(sim->firmwareMinor(), 7);
    // The power cycle adds no box.
    QCOMPARE(boxes->count(), 5);
}

QTEST_MAIN(TestUpdateCut)
#include "tst_update_cut.moc"
