// Firmware updates through the main window against the emulated controller
// and its bootloader, images made at test time with objcopy.
#include "filedialoganswer.h"
#include "firmwarefile.h"
#include "mainwindowprobe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>

#include <QtTest/qtestspontaneevent.h>
#include <functional>

using orvenksim::BootFault;
using orvenksim::SimController;
using orvenksim::SimFrame;

namespace {

// Bootloader command codes, compared with byte 2 of each bootloader frame.
constexpr quint8 kEnter = 0x6E;
constexpr quint8 kInfo = 0x02;
constexpr quint8 kErase = 0x43;
constexpr quint8 kWrite = 0x2B;
constexpr quint8 kJump = 0x3D;

// Status text once the link is up at 9600 baud; connectToController waits for it.
const QString kEstablished = QStringLiteral("Связь установлена на скорости 9600");
const QString kStartTitle = QStringLiteral("Обновление прошивки");
const QString kCancelTitle = QStringLiteral("Отмена операции");
const QString kSuccess = QStringLiteral("Обновление прошивки успешно выполнено");
const QString kStopped = QStringLiteral("Обновление ПО остановлено пользователем");

// Bootloader frames are told from ASCII requests by a first byte of 0xA5; an empty frame counts as
// neither.
bool isBoot(const SimFrame &f)
{
    return !f.bytes.isEmpty() && quint8(f.bytes.at(0)) == 0xA5;
}

// Little-endian address in bytes 5 to 8: bytes 00 82 00 08 give 0x08008200.
quint32 blockAddress(const QByteArray &frame)
{
    return quint32(quint8(frame.at(5))) | quint32(quint8(frame.at(6))) << 8 | quint32(quint8(frame.at(7))) << 16
        | quint32(quint8(frame.at(8))) << 24;
}

// The ASCII command of a request "$AACC...".
int asciiCommand(const SimFrame &f)
{
    // Frames under 5 bytes or not starting with '$' give -1.
    if (f.bytes.size() < 5 || f.bytes.at(0) != '$')
        return -1;
    // Characters 3 and 4 are read as hex: "$01EA" gives 0xEA.
    return quint8(QByteArray::fromHex(f.bytes.mid(3, 2)).at(0));
}

} // namespace

// Each test gets a new emulator, window, probe and box watcher; the hex images are built once for
// the whole run.
class TestUpdateLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void wholeUpdate_data();
    void wholeUpdate();
    void noBootloaderAfterReset();
    void resetNotAcknowledged();
    void noPollBeforeBootloaderFrames();
    void cancelBeforeResetAnswer_data();
    void cancelBeforeResetAnswer();
    void cancelDuringWrite_data();
    void cancelDuringWrite();
    void controllerFoundInBootloader();
    void emulatorFaultOption_data();
    void emulatorFaultOption();

private:
    // Emulator's port, in the temporary directory; initTestCase passes it to the window through an
    // environment variable.
    QString port() const { return dir.path() + QStringLiteral("/ttySIM0"); }
    // Returns an empty path when writing the hex file fails.
    QString makeHex(const QString &name, const QByteArray &bytes, quint32 base);
    void connectToController();
    bool chooseFile(const QString &path);
    void clickStart();
    QPushButton *button(const char *name) const
    {
        return probe->bootloader()->findChild<QPushButton *>(QLatin1String(name));
    }
    QProgressBar *progress() const { return probe->bootloader()->findChild<QProgressBar *>(); }
    // All emulator requests that pass isBoot, in the order sent.
    QList<SimFrame> bootFrames() const;
    // Command byte of each bootloader frame, in order.
    QList<quint8> bootCommands() const;
    // Judged by the connect button's text.
    bool disconnected() const { return probe->connectButton()->text() == QStringLiteral("Подключиться"); }
    // Ends with the success box, the flash holding the image, polling back
    // and the new version read.
    void verifyUpdated(const QByteArray &image, quint32 base, int boxesBefore);

    // Holds the port and both hex files; removed when the test object is destroyed.
    QTemporaryDir dir;
    QString smallHex;
    QByteArray smallImage;
    QString sectorHex;
    QByteArray sectorImage;
    // Created in init, deleted in cleanup.
    SimController *sim = nullptr;
    MainWindow *window = nullptr;
    MainWindowProbe *probe = nullptr;
    BoxWatcher *boxes = nullptr;
};

QString TestUpdateLive::makeHex(const QString &name, const QByteArray &bytes, quint32 base)
{
    const QString path = dir.filePath(name);
    return testfirmware::writeHex(bytes, base, path) ? path : QString();
}

void TestUpdateLive::initTestCase()
{
    QVERIFY(dir.isValid());
    if (testfirmware::objcopy().isEmpty())
        QSKIP("GNU objcopy is not installed");
    // Set before any MainWindow exists, since init creates the first one.
    qputenv("ORVENK_EXTRA_PORTS", port().toUtf8());
    // 16 blocks in sector 2; a whole sector of 256 blocks.
    smallImage = testfirmware::image(0x08008000, 0x400, 2, 7);
    smallHex = makeHex(QStringLiteral("small.hex"), smallImage, 0x08008000);
    sectorImage = testfirmware::image(0x08008000, 0x4000, 2, 7, testfirmware::kCodeWord, 3);
    sectorHex = makeHex(QStringLiteral("sector.hex"), sectorImage, 0x08008000);
    // makeHex gives an empty path on failure.
    QVERIFY(!smallHex.isEmpty() && !sectorHex.isEmpty());
}

void TestUpdateLive::init()
{
    sim = new SimController();
    QString error;
    QVERIFY2(sim->start(port(), &error), qPrintable(error));
    // A 5 ms erase keeps updates fast.
    sim->setEraseTimeMs(5);
    boxes = new BoxWatcher();
    window = new MainWindow();
    window->show();
    probe = new MainWindowProbe(window);
}

void TestUpdateLive::cleanup()
{
    // The probe goes before the window it wraps; the open-box check runs once the window is
    // destroyed.
    delete probe;
    probe = nullptr;
    delete window;
    window = nullptr;
    QVERIFY2(!BoxWatcher::boxOpen(), "a message box was left open");
    delete boxes;
    delete sim;
}

void TestUpdateLive::connectToController()
{
    QVERIFY(probe->connectAsOperator(port()));
    QVERIFY2(probe->waitStatus(kEstablished), qPrintable(probe->status()));
    // 1.05 is the emulator's own application, read before any update.
    QVERIFY(QTest::qWaitFor([&] { return probe->ui()->label_SW_VERSION->text() == QStringLiteral("1.05"); }, 5000));
}

bool TestUpdateLive::chooseFile(const QString &path)
{
    if (!probe->bootloader()->isVisible())
        probe->ui()->action_BOOTLOADER->trigger();
    // The operator works in the firmware window once it is in front.
    probe->bootloader()->activateWindow();
    if (!QTest::qWaitForWindowActive(probe->bootloader())) {
        qWarning() << "the firmware window did not become active";
        return false;
    }
    FileDialogAnswer answer;
    answer.answer(path);
    QTest::mouseClick(button("pushButton_OPENFILE"), Qt::LeftButton);
    // True only if the dialog opened exactly once and the file label shows the path.
    return answer.shown == 1 && probe->bootloader()->findChild<QLabel *>(QStringLiteral("label_file"))->text() == path;
}

void TestUpdateLive::clickStart()
{
    // Counted first, so exactly one new box must appear.
    const int before = boxes->count();
    // No event is handled after the click's own.
    button("pushButton_START")->click();
    // The box count must already have risen when click() returns, so the start question is shown
    // and answered within the click.
    QVERIFY(boxes->count() == before + 1);
    QCOMPARE(boxes->boxes().last().title, kStartTitle);
}

QList<SimFrame> TestUpdateLive::bootFrames() const
{
    QList<SimFrame> out;
    const QList<SimFrame> all = sim->requests();
    for (const SimFrame &f : all) {
        if (isBoot(f))
            out << f;
    }
    return out;
}

QList<quint8> TestUpdateLive::bootCommands() const
{
    QList<quint8> out;
    for (const SimFrame &f : bootFrames())
        out << quint8(f.bytes.at(2));
    return out;
}

void TestUpdateLive::verifyUpdated(const QByteArray &image, quint32 base, int boxesBefore)
{
    // Up to 30 s for the one box the update adds.
    QVERIFY(boxes->waitForBoxes(boxesBefore + 1, 30000));
    const BoxWatcher::Box box = boxes->boxes().at(boxesBefore);
    QCOMPARE(box.title, QStringLiteral("Обновление прошивки"));
    QCOMPARE(box.text, kSuccess);
    // No box beyond the success one.
    QCOMPARE(boxes->count(), boxesBefore + 1);
    QVERIFY(sim->flash(base, image.size()) == image);
    QVERIFY(!probe->bootloaderMode());
    QVERIFY(!probe->bootloader()->isVisible());
    QVERIFY(!disconnected());
    QVERIFY(probe->pollTimer()->isActive());
    // The new application answers the version request and the polls.
    QVERIFY(QTest::qWaitFor([&] { return probe->ui()->label_SW_VERSION->text() == QStringLiteral("2.07"); }, 5000));
    // The last jump frame is found, and ASCII requests with command 0xEA after it are counted;
    // there must be at least one.
    const QList<SimFrame> all = sim->requests();
    int jump = -1;
    for (int i = 0; i < all.size(); ++i) {
        if (isBoot(all[i]) && quint8(all[i].bytes.at(2)) == kJump)
            jump = i;
    }
    QVERIFY(jump >= 0);
    int polls = 0;
    for (int i = jump + 1; i < all.size(); ++i)
        polls += asciiCommand(all[i]) == 0xEA ? 1 : 0;
    QVERIFY(polls > 0);
}

void TestUpdateLive::wholeUpdate_data()
{
    // nth picks which occurrence of the command is faulted; the fifth write faulted means block
    // index 4 is sent twice.
    QTest::addColumn<int>("fault"); // -1: none
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("resentBlock"); // index of the write sent twice, -1: none

    QTest::newRow("clean") << -1 << 0 << 0 << -1;
    QTest::newRow("corrupt write answer") << int(BootFault::Corrupt) << int(kWrite) << 5 << 4;
    QTest::newRow("write answer from another address") << int(BootFault::OtherAddress) << int(kWrite) << 9 << 8;
    QTest::newRow("write answer to another command") << int(BootFault::OtherCommand) << int(kWrite) << 1 << 0;
    QTest::newRow("write answer lost") << int(BootFault::Drop) << int(kWrite) << 3 << 2;
    QTest::newRow("erase answer corrupt") << int(BootFault::Corrupt) << int(kErase) << 1 << -1;
}

// Entry, information, one erase per touched sector, every block once with
// the code word's block last, the jump; a bad answer resends its request.
void TestUpdateLive::wholeUpdate()
{
    QFETCH(int, fault);
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(int, resentBlock);
    connectToController();
    if (fault >= 0)
        sim->addBootFault(BootFault(fault), command, nth);
    QVERIFY(chooseFile(smallHex));
    QCOMPARE(probe->bootloader()->findChild<QLabel *>(QStringLiteral("label_version"))->text(), QStringLiteral("2.7"));
    // Requests before Start are skipped, so the reset is searched for only in the update.
    const int firstBoot = sim->requests().size();
    clickStart();
    verifyUpdated(smallImage, 0x08008000, 1);

    // The reset request, then bootloader frames only until the jump.
    const QList<SimFrame> all = sim->requests();
    int reset = -1;
    // The first ASCII request with command 0x02 after Start is the reset; the request right after
    // it must already be a bootloader frame.
    for (int i = firstBoot; i < all.size() && reset < 0; ++i) {
        if (asciiCommand(all[i]) == 0x02)
            reset = i;
    }
    QVERIFY(reset >= 0);
    QVERIFY2(isBoot(all.value(reset + 1)), all.value(reset + 1).bytes.toHex().constData());

    const QList<SimFrame> boot = bootFrames();
    QList<quint8> commands = bootCommands();
    // The bootloader session opens with enter, then information.
    QCOMPARE(commands.mid(0, 2), (QList<quint8>{kEnter, kInfo}));
    const int erases = int(commands.count(kErase));
    // One erase; a corrupt erase answer makes the erase be sent again.
    QCOMPARE(erases, command == kErase && fault >= 0 ? 2 : 1);
    // The third bootloader frame, the first erase, carries 2 at byte 5, the sector the image lies
    // in.
    QCOMPARE(quint8(boot.at(2).bytes.at(5)), quint8(2));
    QList<quint32> writes;
    for (const SimFrame &f : boot) {
        if (quint8(f.bytes.at(2)) == kWrite)
            writes << blockAddress(f.bytes);
    }
    QCOMPARE(commands.last(), kJump);
    QCOMPARE(commands.count(kJump), 1);
    // 16 blocks, plus one when a faulted write answer makes its block be sent again.
    QCOMPARE(writes.size(), 16 + (resentBlock >= 0 ? 1 : 0));
    if (resentBlock >= 0) {
        // The resend follows its block at once; it is dropped so the order check sees each block
        // once.
        QCOMPARE(writes.at(resentBlock + 1), writes.at(resentBlock));
        writes.removeAt(resentBlock + 1);
    }
    // Every other block in address order, the code word's block last.
    QList<quint32> expected;
    // Blocks of 64 bytes from 0x08008000 below 0x08008400, skipping 0x08008200, then 0x08008200
    // last: 15 plus 1 writes.
    for (quint32 a = 0x08008000; a < 0x08008400; a += 64) {
        if (a != 0x08008200)
            expected << a;
    }
    expected << 0x08008200;
    QCOMPARE(writes, expected);
}

// The controller acknowledges the restart and its bootloader never answers.
void TestUpdateLive::noBootloaderAfterReset()
{
    connectToController();
    // The reset is acknowledged, but no bootloader frame gets an answer.
    sim->setBootloaderSilent(true);
    QVERIFY(chooseFile(smallHex));
    clickStart();
    QVERIFY(boxes->waitForBoxes(2, 20000));
    const BoxWatcher::Box box = boxes->boxes().at(1);
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QCOMPARE(box.text, QStringLiteral("Не удалось перевести устройство в режим загрузчика"));
    QVERIFY(disconnected());
    QVERIFY(!probe->bootloader()->isVisible());
    QVERIFY(!probe->bootloaderMode());
    // 21 unanswered enter frames and no other bootloader frame before the update gives up.
    QCOMPARE(bootCommands(), QList<quint8>(21, kEnter));
    QVERIFY(probe->waitLinkEnded(3000));
}

// No acknowledgement of the restart: the window's update ends, the link stays.
void TestUpdateLive::resetNotAcknowledged()
{
    connectToController();
    // Requests with ASCII command 0x02, the reset, go unanswered.
    sim->setUnanswered(0x02, true);
    QVERIFY(chooseFile(smallHex));
    clickStart();
    QVERIFY(boxes->waitForBoxes(2, 5000));
    QCOMPARE(boxes->boxes().at(1).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes->boxes().at(1).text, QStringLiteral("Не удалось перейти в режим загрузчика"));
    QVERIFY(!probe->bootloader()->isVisible());
    QVERIFY(button("pushButton_OPENFILE")->isEnabled());
    // Neither the firmware window nor the link still expects a bootloader.
    QVERIFY(!probe->bootloader()->switchRequested());
    QVERIFY(!probe->bootloaderSwitch());
    QVERIFY(!disconnected());
    QVERIFY(bootFrames().isEmpty());
    // The link goes on in its normal mode: the window handles answers after
    // the restart's timeout.
    const int before = sim->requests().size();
    // Two more requests and two more handled answers within 3 s show that polling goes on after
    // the failed reset.
    const quint64 handled = probe->handledAnswers();
    QVERIFY(sim->waitForRequests(before + 2, 3000));
    QVERIFY(QTest::qWaitFor([&] { return probe->handledAnswers() >= handled + 2; }, 3000));
    QCOMPARE(probe->status(), kEstablished);
}

// However slowly the window takes the reset answer, the link sends nothing
// of its own to the restarted controller.
void TestUpdateLive::noPollBeforeBootloaderFrames()
{
    connectToController();
    QVERIFY(chooseFile(smallHex));
    clickStart();
    // The window is busy while the answer comes in.
    const auto resetIndex = [&] {
        const QList<SimFrame> all = sim->requests();
        for (int i = all.size() - 1; i >= 0; --i) {
            if (asciiCommand(all[i]) == 0x02)
                return i;
        }
        return -1;
    };
    // Blocks without handling events, as a busy window would.
    const auto blockUntil = [&](const std::function<bool()> &done, int ms) {
        QElapsedTimer busy;
        busy.start();
        while (!done() && busy.elapsed() < ms)
            QThread::msleep(2);
    };
    blockUntil([&] { return resetIndex() >= 0; }, 3000);
    const int reset = resetIndex();
    QVERIFY(reset >= 0);
    // For up to 400 ms after the reset, no further request may appear; on failure the last request
    // is printed in hex.
    blockUntil([&] { return sim->requests().size() > reset + 1; }, 400);
    QVERIFY2(sim->requests().size() == reset + 1, sim->requests().constLast().bytes.toHex().constData());

    verifyUpdated(smallImage, 0x08008000, 1);
    // The busy window still sends enter only once.
    QCOMPARE(bootCommands().count(kEnter), 1);
    QVERIFY(isBoot(sim->requests().at(reset + 1)));
}

void TestUpdateLive::cancelBeforeResetAnswer_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("not confirmed") << false;
}

// Cancel while the restart is still unanswered asks; confirmed, nothing is erased.
void TestUpdateLive::cancelBeforeResetAnswer()
{
    QFETCH(bool, confirm);
    connectToController();
    QVERIFY(chooseFile(smallHex));
    // A 450 ms reply delay keeps the reset unanswered while Cancel is clicked.
    sim->setReplyDelayMs(450);
    // The cancel question is answered in advance: OK confirms, Cancel keeps the update going.
    boxes->answer(kCancelTitle, confirm ? QMessageBox::Ok : QMessageBox::Cancel);
    clickStart();
    // The reset has been sent and its answer is still awaited.
    QVERIFY(probe->bootloader()->switchRequested());
    QTest::mouseClick(button("pushButton_CANCEL"), Qt::LeftButton);
    QCOMPARE(boxes->boxes().value(1).title, kCancelTitle);
    if (!confirm) {
        QVERIFY(probe->bootloader()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return probe->bootloaderMode(); }, 3000));
        // With the delay removed, the update completes; the start and cancel boxes came before the
        // success box.
        sim->setReplyDelayMs(0);
        verifyUpdated(smallImage, 0x08008000, 2);
        return;
    }
    QVERIFY(boxes->waitForBoxes(3));
    QCOMPARE(boxes->boxes().at(2).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes->boxes().at(2).text, kStopped);
    QVERIFY(disconnected());
    QVERIFY(!probe->bootloader()->isVisible());
    QVERIFY(probe->waitLinkEnded(3000));
    // The 300 ms wait lets any late erase, write or box show before the checks.
    QTest::qWait(300);
    const QList<quint8> commands = bootCommands();
    QVERIFY(!commands.contains(kErase));
    QVERIFY(!commands.contains(kWrite));
    QCOMPARE(boxes->count(), 3);
}

void TestUpdateLive::cancelDuringWrite_data()
{
    QTest::addColumn<bool>("titleBar");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("cancel button, confirmed") << false << true;
    QTest::newRow("cancel button, not confirmed") << false << false;
    QTest::newRow("title bar, confirmed") << true << true;
    QTest::newRow("title bar, not confirmed") << true << false;
}

// In the write step both ways out ask first; confirmed, the update stops at
// once, without the code word's block or the jump.
void TestUpdateLive::cancelDuringWrite()
{
    QFETCH(bool, titleBar);
    QFETCH(bool, confirm);
    connectToController();
    QVERIFY(chooseFile(sectorHex));
    boxes->answer(kCancelTitle, confirm ? QMessageBox::Ok : QMessageBox::Cancel);
    // Shared with the lambdas below, which capture by reference.
    Bootloader *w = probe->bootloader();
    bool asked = false;
    bool acceptedClose = false;
    // The first progress value of 1 or more triggers the cancel once; asked keeps later values
    // from triggering it again.
    connect(progress(), &QProgressBar::valueChanged, w, [&](int value) {
        if (value < 1 || asked)
            return;
        asked = true;
        // Deferred to the event loop, so the cancel runs outside the progress signal, with the
        // updater in its Writing state.
        QTimer::singleShot(0, w, [&] {
            QCOMPARE(w->updateState(), FirmwareUpdater::Writing);
            if (titleBar) {
                // As the window system delivers the title bar's close.
                QCloseEvent close;
                // Marked spontaneous, as events from the window system are, so the window handles
                // it like a title bar close.
                QSpontaneKeyEvent::setSpontaneous(&close);
                qApp->notify(w, &close);
                acceptedClose = close.isAccepted();
                // Hidden only when the close was accepted, as the window system would do.
                if (acceptedClose)
                    w->hide();
            } else {
                QTest::mouseClick(button("pushButton_CANCEL"), Qt::LeftButton);
            }
        });
    });
    clickStart();
    QVERIFY(QTest::qWaitFor([&] { return boxes->count() >= 2; }, 10000));
    QCOMPARE(boxes->boxes().at(1).title, kCancelTitle);
    // The cancel question uses the critical icon.
    QCOMPARE(boxes->boxes().at(1).icon, QMessageBox::Critical);
    QCOMPARE(boxes->boxes().at(1).text,
             QStringLiteral("ВНИМАНИЕ: процесс обновления встроенного ПО контроллера ОРВЕН-К не завершен.\n"
                            "Прерывание процесса приведет к необратимому повреждению встроенного ПО."));
    if (!confirm) {
        QVERIFY(w->isVisible());
        // Not confirmed: the whole sector is still written, and the title bar close was refused.
        verifyUpdated(sectorImage, 0x08008000, 2);
        QVERIFY(!acceptedClose);
        return;
    }
    QVERIFY(boxes->waitForBoxes(3));
    QCOMPARE(boxes->boxes().at(2).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes->boxes().at(2).text, kStopped);
    QVERIFY(!w->isVisible());
    QVERIFY(disconnected());
    QVERIFY(probe->waitLinkEnded(3000));
    // Bootloader frames are snapshotted, then 300 ms must pass with none added after the stop.
    const QList<SimFrame> boot = bootFrames();
    QTest::qWait(300);
    QCOMPARE(bootFrames().size(), boot.size());
    QVERIFY(!bootCommands().contains(kJump));
    // The code word's block at 0x08008200 is never written, and the flash there must not hold the
    // 11-byte code word.
    for (const SimFrame &f : boot) {
        if (quint8(f.bytes.at(2)) == kWrite)
            QVERIFY(blockAddress(f.bytes) != 0x08008200);
    }
    QVERIFY(sim->flash(0x08008200, 11) != testfirmware::kCodeWord);
    QCOMPARE(boxes->count(), 3);
}

// A controller reporting 0.0 opens the window in the bootloader path; the
// operator updates it from there.
void TestUpdateLive::controllerFoundInBootloader()
{
    // Version 0.0 makes connecting take the bootloader path.
    sim->setFirmwareVersion(0, 0);
    QVERIFY(probe->connectAsOperator(port()));
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Обновление встроенного ПО"));
    QVERIFY(QTest::qWaitFor([&] { return probe->bootloader()->isVisible(); }, 3000));
    QVERIFY(probe->bootloaderMode());
    QVERIFY(chooseFile(smallHex));
    // Start follows the bootloader's information answer.
    QVERIFY(QTest::qWaitFor([&] { return button("pushButton_START")->isEnabled(); }, 3000));
    // Before Start, only enter and information were sent; on failure the commands are printed in
    // hex.
    QVERIFY2(bootCommands() == (QList<quint8>{kEnter, kInfo}),
             QByteArray((const char *)bootCommands().constData(), bootCommands().size()).toHex().constData());
    clickStart();
    verifyUpdated(smallImage, 0x08008000, 2);
    // The bootloader entered on connect is used for the update; it is not entered again.
    QCOMPARE(bootCommands().count(kEnter), 1);
    QCOMPARE(bootCommands().count(kJump), 1);
}

void TestUpdateLive::emulatorFaultOption_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("ms");
    // A spec is kind, command and nth, plus milliseconds for late; the command is a name, "any"
    // giving -1, or a number such as 0x3d.
    QTest::newRow("drop") << "drop,enter,2" << true << int(BootFault::Drop) << int(kEnter) << 2 << 0;
    QTest::newRow("corrupt") << "corrupt,write,10" << true << int(BootFault::Corrupt) << int(kWrite) << 10 << 0;
    QTest::newRow("late") << "late,erase,1,1500" << true << int(BootFault::Late) << int(kErase) << 1 << 1500;
    QTest::newRow("other address") << "other-address,info,1" << true << int(BootFault::OtherAddress) << int(kInfo) << 1
                                   << 0;
    QTest::newRow("other command, any") << "other-command,any,3" << true << int(BootFault::OtherCommand) << -1 << 3
                                        << 0;
    QTest::newRow("numbered command") << "drop,0x3d,1" << true << int(BootFault::Drop) << int(kJump) << 1 << 0;
    // Rejected: late without a delay, an unknown kind, nth 0, or fewer than three fields.
    QTest::newRow("late without delay") << "late,write,1" << false << 0 << 0 << 0 << 0;
    QTest::newRow("unknown kind") << "garble,write,1" << false << 0 << 0 << 0 << 0;
    QTest::newRow("nth 0") << "drop,write,0" << false << 0 << 0 << 0 << 0;
    QTest::newRow("too short") << "drop,write" << false << 0 << 0 << 0 << 0;
}

// The emulator's --boot-fault option.
void TestUpdateLive::emulatorFaultOption()
{
    QFETCH(QString, spec);
    QFETCH(bool, ok);
    orvenksim::SimBootloader::FaultSpec f;
    QString error;
    // The error text must be set exactly when parsing fails.
    QCOMPARE(orvenksim::SimBootloader::parseFault(spec, &f, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    QFETCH(int, fault);
    QFETCH(int, command);
    QFETCH(int, nth);
    QFETCH(int, ms);
    QCOMPARE(int(f.fault), fault);
    QCOMPARE(f.command, command);
    QCOMPARE(f.nth, nth);
    QCOMPARE(f.lateMs, ms);
}

QTEST_MAIN(TestUpdateLive)
#include "tst_update_live.moc"
