// A request the controller refuses, or whose answer never comes: the operator
// is told once what did not happen, and the window goes on working.
#include "filedialoganswer.h"
#include "firmwarefile.h"
#include "lightstable.h"
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "operatorsteps.h"
#include "ssoicmd.h"
#include "testhelpers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMap>

using orvenksim::SimLight;

namespace {

// How the emulator mishandles the one command under test. toldOnce maps each value to one emulator
// call: refuseRequest, loseAnswer, garbleAnswer, or setUnanswered for Ignored. Only AnswerLost and
// Garbled count as carried out in the later checks.
enum Fault {
    Refused, // answered '?', not carried out
    AnswerLost, // carried out, never answered
    Ignored, // heard, neither carried out nor answered
    Garbled, // carried out, answered with a wrong checksum
};

const QString kError = QStringLiteral("Ошибка");
const QString kBaudTitle = QStringLiteral("Изменить скорость");
const QString kResetTitle = QStringLiteral("Сброс в заводские установки");
const QString kStartTitle = QStringLiteral("Обновление прошивки");
// The log line counted for the rate rows: exactly one when the change to 38400 failed, none when
// it went through.
const QString kRateFailed = QStringLiteral("|[П]|Неудачная попытка изменить скорость на 38400|Текущая скорость: 9600|");

} // namespace

// Each data row gets a fresh emulator and window from init. cleanup fails the row if a message box
// is still open.
class TestRefusals : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void toldOnce_data();
    void toldOnce();

private:
    void connectToSim();
    // Starts the operation as the operator does; false when a step failed.
    bool start(const QString &operation);
    bool chooseFirmware();
    // Address -> mode text of the group's lights, in the table and in the emulator.
    QMap<int, QString> shownModes(int group) const;
    QMap<int, QString> heldModes(int group) const;

    // Stays empty unless initTestCase wrote the hex file; the restart rows are skipped then.
    QString hexPath;
};

void TestRefusals::initTestCase()
{
    QVERIFY(prepareLive());
    // Without objcopy, or if writeHex fails, no file is made and hexPath stays empty.
    if (!testfirmware::objcopy().isEmpty()) {
        const QString path = dir.filePath(QStringLiteral("small.hex"));
        if (testfirmware::writeHex(testfirmware::image(0x08008000, 0x400, 2, 7), 0x08008000, path))
            hexPath = path;
    }
}

void TestRefusals::init()
{
    QVERIFY(startLive());
    // The operator steps activate dialogs over this window, so it has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestRefusals::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

void TestRefusals::connectToSim()
{
    // The wait below expects exactly five rows in the table, so the installation is set before
    // connecting.
    operatorsteps::setSmallInstallation(sim);
    QVERIFY(connectLive(9600));
    MainWindowProbe probe(window);
    // Waits until the table, the stored settings and the firmware version are read. The fault is
    // armed only after this, so the reads made while connecting are never affected by it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return probe.tableRead(5) && probe.storedSettingsRead()
                && probe.ui()->label_SW_VERSION->text() != state::noValue();
        },
        15000));
}

// Any operation name not matched below falls through to the mode dialog of group 2.
bool TestRefusals::start(const QString &operation)
{
    MainWindowProbe probe(window);
    if (operation == QLatin1String("groups"))
        return operatorsteps::applyGroupTimes(this, probe);
    if (operation == QLatin1String("bindings"))
        return operatorsteps::applyBindingReactions(this, probe);
    if (operation == QLatin1String("register")) {
        // Light 5 moves to address 7.
        return operatorsteps::applyRegister(
            probe, [](RegisterTable &t) { return t.type(t.rowOf(5), 0, QStringLiteral("7")); });
    }
    if (operation == QLatin1String("reset")) {
        probe.ui()->action_MEM_CLEAR->trigger();
        return true;
    }
    if (operation == QLatin1String("rate")) {
        // The dialog is worked only once it is active. Otherwise it is rejected so no modal is
        // left behind, and start reports failure through active.
        bool active = false;
        const bool seen = operatorsteps::withBaudDialog(this, probe, [&active](QDialog *dialog) {
            dialog->activateWindow();
            active = QTest::qWaitForWindowActive(dialog);
            if (active)
                operatorsteps::pickBaud(dialog, 38400);
            else
                dialog->reject();
        });
        return seen && active;
    }
    if (operation == QLatin1String("restart")) {
        // Restart needs a chosen file. Success means the start click brought up the box titled
        // kStartTitle, which later counts as one the test expects.
        if (!chooseFirmware())
            return false;
        probe.bootloader()->findChild<QPushButton *>(QStringLiteral("pushButton_START"))->click();
        return boxes->sawTitle(kStartTitle);
    }
    // The mode dialog of group 2, opened from its cell: "Тревожный режим".
    const QTableWidget *t = probe.table();
    // The loop does not stop at the first match, so row ends as the last row of group 2, or -1
    // when the group has none.
    int row = -1;
    for (int r = 0; r < t->rowCount(); ++r) {
        if (lights::cellText(t, r, lights::Group) == lights::groupText(2))
            row = r;
    }
    if (row < 0)
        return false;
    LightForm *form = probe.lightForm();
    bool clicked = false;
    // The zero-delay timer is queued before the double-click slot is called directly. It runs from
    // the event loop entered while the form is open, so it can press the button and close the form
    // before invokeMethod returns and clicked is read.
    QTimer::singleShot(0, this, [&] {
        if (!QTest::qWaitFor([&] { return form->isVisible(); }, 5000))
            return;
        form->activateWindow();
        if (!QTest::qWaitForWindowActive(form)) {
            form->reject();
            return;
        }
        // The carried-out mode rows expect every group 2 light in mode 100 afterwards.
        form->findChild<QPushButton *>(QStringLiteral("pushButton_L100"))->click();
        clicked = true;
        // Closes the form only if the click did not already close it.
        if (form->isVisible())
            form->reject();
    });
    QMetaObject::invokeMethod(window, "on_tableWidget_LIGHTS_cellDoubleClicked", Q_ARG(int, row),
                              Q_ARG(int, lights::Group));
    return clicked;
}

// Opens the firmware window if it is hidden, then answers its file dialog with hexPath. Success
// needs exactly one file dialog and the chosen path shown in the label.
bool TestRefusals::chooseFirmware()
{
    MainWindowProbe probe(window);
    if (!probe.bootloader()->isVisible())
        probe.ui()->action_BOOTLOADER->trigger();
    // The operator works in the firmware window once it is in front.
    probe.bootloader()->activateWindow();
    if (!QTest::qWaitForWindowActive(probe.bootloader()))
        return false;
    FileDialogAnswer answer;
    answer.answer(hexPath);
    QTest::mouseClick(probe.bootloader()->findChild<QPushButton *>(QStringLiteral("pushButton_OPENFILE")),
                      Qt::LeftButton);
    return answer.shown == 1
        && probe.bootloader()->findChild<QLabel *>(QStringLiteral("label_file"))->text() == hexPath;
}

// The group's lights as the table shows them, keyed by address, so they can be compared with
// heldModes.
QMap<int, QString> TestRefusals::shownModes(int group) const
{
    QMap<int, QString> out;
    const QTableWidget *t = MainWindowProbe(window).table();
    for (int r = 0; r < t->rowCount(); ++r) {
        if (lights::cellText(t, r, lights::Group) == lights::groupText(group))
            out.insert(lights::cellText(t, r, lights::Address).toInt(), lights::cellText(t, r, lights::Mode));
    }
    return out;
}

// The same map taken from the emulator's lights, with mode text made by the same lights::modeText
// as the table check.
QMap<int, QString> TestRefusals::heldModes(int group) const
{
    QMap<int, QString> out;
    for (const SimLight &l : sim->lights()) {
        if (l.group == group)
            out.insert(l.address, lights::modeText(l.mode));
    }
    return out;
}

void TestRefusals::toldOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    // Keeps the column order fixed; the enum values are stored as int to match the int columns.
    const auto row = [](const char *name, const char *operation, int command, Fault fault, const QString &title,
                        QMessageBox::Icon icon, const QString &text) {
        QTest::newRow(name) << QString::fromLatin1(operation) << command << int(fault) << title << int(icon) << text;
    };
    const QString applied = QStringLiteral("Изменения применены, но не сохранены в памяти контроллера.\n"
                                           "Контроллер отклонил запрос сохранения.");
    const QString unconfirmed = QStringLiteral("Изменения применены, но их сохранение в памяти контроллера не "
                                               "подтверждено.\nКонтроллер не ответил на запрос сохранения.");
    const auto W = QMessageBox::Warning;
    const auto I = QMessageBox::Information;
    // Each editor gets a refused and an unanswered commit. The three share the same two texts, so
    // the box names no editor.
    for (const char *editor : {"groups", "bindings", "register"}) {
        const QByteArray name(editor);
        row((name + " commit refused").constData(), editor, CMD_SET_FLASH_WRITE_FLAG, Refused, kError, W, applied);
        row((name + " commit unanswered").constData(), editor, CMD_SET_FLASH_WRITE_FLAG, AnswerLost, kError, W,
            unconfirmed);
    }
    // A garbled commit answer is reported with the same text as no answer.
    row("groups commit garbled", "groups", CMD_SET_FLASH_WRITE_FLAG, Garbled, kError, W, unconfirmed);
    const QString notReset = QStringLiteral("Не удалось сбросить в заводские установки");
    row("reset refused", "reset", CMD_ERASE_MEM, Refused, kResetTitle, I, notReset);
    row("reset unanswered", "reset", CMD_ERASE_MEM, Ignored, kResetTitle, I, notReset);
    // Carried out: the window shows the emptied controller.
    row("reset answer lost", "reset", CMD_ERASE_MEM, AnswerLost, kResetTitle, I, notReset);
    // A garbled reset answer gives the same box as a refusal.
    row("reset answer garbled", "reset", CMD_ERASE_MEM, Garbled, kResetTitle, I, notReset);
    const QString notChanged = QStringLiteral("Не удалось изменить скорость");
    row("rate refused", "rate", CMD_SET_BAUDRATE, Refused, kBaudTitle, I, notChanged);
    row("rate unanswered", "rate", CMD_SET_BAUDRATE, Ignored, kBaudTitle, I, notChanged);
    // The change is carried out and only its answer is lost, and the operator is told the rate
    // changed.
    row("rate answer lost", "rate", CMD_SET_BAUDRATE, AnswerLost, kBaudTitle, I, QStringLiteral("Скорость изменена"));
    const QString noBootloader = QStringLiteral("Не удалось перейти в режим загрузчика");
    // Restart has only refused and unheard rows; no row loses or garbles its answer.
    row("restart refused", "restart", CMD_RESET, Refused, kError, W, noBootloader);
    row("restart unanswered", "restart", CMD_RESET, Ignored, kError, W, noBootloader);
    const QString modeKept = QStringLiteral("Режим работы группы не изменён.\nКонтроллер %1 запрос: группа 2.");
    row("mode refused", "mode", CMD_SET_GROUP_LIGHT, Refused, kError, W, modeKept.arg(QStringLiteral("отклонил")));
    // A lost answer and a garbled one share the "did not answer" wording.
    row("mode unanswered", "mode", CMD_SET_GROUP_LIGHT, AnswerLost, kError, W,
        modeKept.arg(QStringLiteral("не ответил на")));
    row("mode answer garbled", "mode", CMD_SET_GROUP_LIGHT, Garbled, kError, W,
        modeKept.arg(QStringLiteral("не ответил на")));
}

void TestRefusals::toldOnce()
{
    QFETCH(QString, operation);
    QFETCH(int, command);
    QFETCH(int, fault);
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, text);
    if (operation == QLatin1String("restart") && hexPath.isEmpty())
        QSKIP("GNU objcopy is not installed");

    // A stored setting that a factory reset takes back.
    sim->setAlarmTime(1, 30);
    connectToSim();
    MainWindowProbe probe(window);
    // The light count before the operation; a reset that was not carried out must leave this many.
    const int stored = int(sim->lights().size());
    const int commits = sim->commitCount();
    // Snapshot of the working state; the bindings check compares each binding with it.
    const orvenksim::SimStoredState before = sim->working();
    const QMap<int, QString> modesBefore = shownModes(2);
    // Table and emulator have to agree before the fault, or the later comparisons would mean
    // nothing.
    QCOMPARE(modesBefore, heldModes(2));
    // The reset asks for confirmation under kResetTitle. It is answered Ok in advance, and that
    // box is then one of the expected extras.
    if (operation == QLatin1String("reset"))
        boxes->answer(kResetTitle, QMessageBox::Ok);
    // Armed after connectToSim, so only requests made from start on can meet the fault.
    if (fault == Refused)
        sim->refuseRequest(command);
    else if (fault == AnswerLost)
        sim->loseAnswer(command);
    else if (fault == Garbled)
        sim->garbleAnswer(command);
    else
        sim->setUnanswered(quint8(command), true);
    // Made here, the mark counts only log lines written after the operation starts.
    const LogMark mark;
    QVERIFY(start(operation));
    // The controller did what was asked in these two cases only; the checks below expect its
    // effect.
    const bool carriedOut = fault == AnswerLost || fault == Garbled;

    const auto told = [&] {
        const auto seen = boxes->boxes();
        return int(std::count_if(seen.cbegin(), seen.cend(),
                                 [&](const BoxWatcher::Box &b) { return b.title == title && b.text == text; }));
    };
    const auto seenBoxes = [&] {
        QStringList out{text, QStringLiteral("seen:")};
        for (const BoxWatcher::Box &b : boxes->boxes())
            out << b.title + QStringLiteral(": ") + b.text;
        return out.join(QLatin1Char('\n'));
    };
    // Up to 30 s for the box. On failure, the message lists the expected text and every box seen.
    QVERIFY2(QTest::qWaitFor([&] { return told() > 0; }, 30000), qPrintable(seenBoxes()));
    // Ignored stops only after the box is shown, so later requests with the same command get
    // answers again.
    if (fault == Ignored)
        sim->setUnanswered(quint8(command), false);
    // Leaves time for a second, duplicate box to appear before the single box is counted.
    QTest::qWait(500);

    if (operation == QLatin1String("groups") || operation == QLatin1String("bindings")
        || operation == QLatin1String("register")) {
        // The changes are in the controller's working memory; only the commit failed.
        QCOMPARE(sim->commitCount(), commits + (carriedOut ? 1 : 0));
        if (operation == QLatin1String("groups")) {
            QCOMPARE(QList<int>({sim->alarmTime(1), sim->alarmTime(2), sim->alarmTime(3)}), QList<int>({11, 12, 13}));
        } else if (operation == QLatin1String("bindings")) {
            // Each of the first three bindings must differ from the snapshot in its break or short
            // reaction.
            for (int i = 0; i < 3; ++i)
                QVERIFY(sim->bindingOnBreak(i) != before.bindings.at(i).onBreak
                        || sim->bindingOnShort(i) != before.bindings.at(i).onShort);
        } else {
            QList<int> addresses;
            for (const SimLight &l : sim->lights())
                addresses << l.address;
            QCOMPARE(addresses, QList<int>({1, 2, 3, 6, 7}));
        }
    } else if (operation == QLatin1String("reset")) {
        // The controller's lights are read again, at the rate of the connection.
        const int held = carriedOut ? 0 : stored;
        QCOMPARE(int(sim->lights().size()), held);
        QTRY_VERIFY_WITH_TIMEOUT(probe.tableRead(held), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(probe.ui()->label_CNT_ADDRS_IN_MEM->text(), QString::number(held), 15000);
        // The reset flag is cleared, and both the settings and the worker stay at the connection's
        // 9600.
        QVERIFY(!probe.factoryReset());
        QCOMPARE(probe.settings()->baudRate(), 9600);
        QCOMPARE(probe.work()->baudRate(), 9600);
        // What was read before the reset is read again.
        QTRY_VERIFY_WITH_TIMEOUT(probe.storedSettingsRead() && probe.alarmTimes().value(0) == sim->alarmTime(1), 15000);
    } else if (operation == QLatin1String("rate")) {
        // Only AnswerLost carries out the change, so the link is up at 38400; refused and unheard
        // requests leave it at 9600.
        const int rate = fault == AnswerLost ? 38400 : 9600;
        QTRY_COMPARE_WITH_TIMEOUT(probe.status(), state::establishedStatus(rate), 5000);
        // The restore timer must be stopped in either case.
        QVERIFY(!probe.restoreTimer()->isActive());
        QCOMPARE(probe.settings()->baudRate(), rate);
        QCOMPARE(probe.work()->baudRate(), rate);
        QCOMPARE(sim->baudRate(), rate);
        // A change that went through writes no failure line. A failed one writes it exactly once,
        // within 3 s.
        if (fault == AnswerLost)
            QCOMPARE(mark.lines().filter(kRateFailed).size(), 0);
        else
            QTRY_COMPARE_WITH_TIMEOUT(mark.lines().filter(kRateFailed).size(), 1, 3000);
    } else if (operation == QLatin1String("restart")) {
        // Neither the window nor the emulator is left in bootloader mode, and no firmware block
        // was written.
        QVERIFY(!probe.bootloaderSwitch());
        QVERIFY(!probe.bootloaderMode());
        QCOMPARE(sim->blocksWritten(), 0);
        QVERIFY(!sim->bootloaderMode());
        Bootloader *firmware = probe.bootloader();
        QVERIFY(!firmware->switchRequested());
        QCOMPARE(firmware->updateState(), FirmwareUpdater::Idle);
        // Ready for another try.
        QVERIFY(chooseFirmware());
        QVERIFY(firmware->findChild<QPushButton *>(QStringLiteral("pushButton_START"))->isEnabled());
        firmware->close();
    } else {
        // After a refusal the emulator's modes are unchanged. Waiting for more than four further
        // answers lets several polls pass before the cells are compared.
        if (fault == Refused) {
            QCOMPARE(heldModes(2), modesBefore);
            // Polls come and go; the cells keep what they showed once the
            // window has handled them.
            const int answered = sim->answeredCount();
            QVERIFY(QTest::qWaitFor([&] { return sim->answeredCount() > answered + 4; }, 20000));
            QVERIFY(probe.waitAnswersTaken());
            QCOMPARE(shownModes(2), modesBefore);
        } else {
            // The single-element list means group 2 holds exactly one light, now in mode 100; the
            // table must catch up within 15 s.
            QCOMPARE(heldModes(2).values(), QList<QString>({lights::modeText(100)}));
            QTRY_COMPARE_WITH_TIMEOUT(shownModes(2), heldModes(2), 15000);
        }
    }

    // Still connected, polling and usable.
    QVERIFY(probe.settings()->connectButtonText() != state::connectText());
    QTRY_VERIFY_WITH_TIMEOUT(probe.pollTimer()->isActive(), 10000);
    QVERIFY(probe.ui()->menu_SERVICE->isEnabled());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!BoxWatcher::boxOpen());

    // Told once; besides, only the boxes the test answers on purpose.
    QStringList asked;
    // Besides the one fault box, only these expected boxes may appear; otherTitles must equal this
    // list exactly and in order.
    if (operation == QLatin1String("reset"))
        asked << kResetTitle;
    else if (operation == QLatin1String("restart"))
        asked << kStartTitle;
    QStringList otherTitles;
    for (const BoxWatcher::Box &b : boxes->boxes()) {
        if (b.title == title && b.text == text) {
            // Every box that matches the title and text must also carry the row's icon.
            QCOMPARE(int(b.icon), icon);
            continue;
        }
        otherTitles << b.title;
    }
    // A duplicate box with the same title and text fails here, even though the wait above only
    // needed one.
    QVERIFY2(told() == 1, qPrintable(seenBoxes()));
    QVERIFY2(otherTitles == asked, qPrintable(seenBoxes()));
}

QTEST_MAIN(TestRefusals)
#include "tst_refusals.moc"
