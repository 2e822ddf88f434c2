// Baud-rate change and factory reset, with the emulated controller on its
// own pseudo-terminal.
#include "livefixture.h"
#include "mainwindowprobe.h"
#include "operatorsteps.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>

#include <functional>

using orvenksim::SimController;
using orvenksim::SimFrame;

namespace {

// Listed in the order the dialog's radio buttons appear; baudDialog runs once for each entry as
// the current rate.
const int kBauds[] = {9600, 19200, 38400, 57600};
const QString kBaudTitle = QStringLiteral("Изменить скорость");
const QString kResetTitle = QStringLiteral("Сброс в заводские установки");
const QString kResetText = QStringLiteral(
    "Будут удалены все пользовательские данные:\n• Все зарегистрированные светильники\n• Группы и настройки "
    "времени\n• Привязки к тревожным входам\n• Скорость RS-485 сбросится до 9600 бод\n\nВыполнить сброс?");
// Title of the box shown when the link is lost, and also the text counted in the log.
const QString kLost = QStringLiteral("Связь потеряна");

QString established(int baud)
{
    return QStringLiteral("Связь установлена на скорости %1").arg(baud);
}

// Reads the command from a recorded request: the two hex digits after '$' and the two address
// digits, so "$01010305\r" gives 0x01 and "$01DADB\r" gives 0xDA; frames of four bytes or fewer
// give 0.
quint8 commandOf(const QByteArray &frame)
{
    return frame.size() > 4 ? quint8(QByteArray::fromHex(frame.mid(3, 2)).at(0)) : 0;
}

// An answer frame "!AACC<data>SS\r" with its sum over address, command and data.
QString answer(quint8 command, const QByteArray &data)
{
    QByteArray body;
    body.append(char(1));
    body.append(char(command));
    body.append(data);
    // Worked example: answer(0x01, one byte 255) sums 1 + 1 + 255 = 257, keeps the low byte 0x01
    // and gives "!0101FF01\r"; the address is always 1.
    unsigned sum = 0;
    for (char c : body)
        sum += quint8(c);
    body.append(char(sum & 0xFF));
    return QStringLiteral("!") + QString::fromLatin1(body.toHex().toUpper()) + QLatin1Char('\r');
}

// What a message box showed when it opened, before anyone answered it.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasParent = false;
    QStringList buttons;
    QString defaultButton;
    bool flag = false; // what BoxRecorder::watch returned at that moment
};

// Records every QMessageBox shown anywhere in the application for as long as the recorder lives,
// so creating one on the stack limits the recording to one test.
class BoxRecorder : public QObject
{
public:
    BoxRecorder() { qApp->installEventFilter(this); }
    ~BoxRecorder() override { qApp->removeEventFilter(this); }
    QList<ShownBox> shown;
    // Optional; while it is empty, each record's flag is false.
    std::function<bool()> watch;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(object);
        // Only the Show event is taken, so the record holds what the box showed before any answer;
        // returning false lets the event reach the box as usual.
        if (box && event->type() == QEvent::Show) {
            ShownBox s{box->windowTitle(), box->text(), box->icon(), box->parentWidget() != nullptr, {}, {},
                       watch && watch()};
            for (QAbstractButton *b : box->buttons())
                s.buttons << b->text();
            if (box->defaultButton())
                s.defaultButton = box->defaultButton()->text();
            shown << s;
        }
        return false;
    }
};

} // namespace

// Each test starts a fresh emulator in init and must end with no message box open, or cleanup
// fails.
class TestService : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void baudDialog_data();
    void baudDialog();
    void changeConfirmed();
    void changeNotConfirmed();
    void disconnectWhileConfirming();
    void ackCodeOutsideRange_data();
    void ackCodeOutsideRange();
    void ackDuringUpload();
    void resetCancelled();
    void resetDone();
    void resetThenSilence();
    void resetIgnored();
    void resetAckDuringUpload();

private:
    void connectAt(int baud);
    // Opens the baud dialog from its menu entry and hands it to `act`, which
    // must close it.
    void chooseBaud(int baud);
    int indexOf(quint8 command, int from = 0) const;
    QList<quint8> commandsAfter(int from) const;

    // Reset in init, so the log checks in each test count only lines written since that test
    // began.
    LogMark logStart;
};

void TestService::initTestCase()
{
    QVERIFY(prepareLive());
    // Removes the log left by earlier runs before any test writes to it.
    QFile::remove(logPath());
}

void TestService::init()
{
    QVERIFY(startEmulator());
    logStart = LogMark();
    showWindow();
}

void TestService::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

void TestService::connectAt(int baud)
{
    QVERIFY(connectLive(baud));
    MainWindowProbe probe(window);
    // the link-up reads are done, so the status poll queues no more
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Waits up to 10 s for the version label to leave "-", the stored settings to be read
            // and the worker's queue to empty, so a test that clears the request list afterwards
            // sees only its own traffic.
            return probe.work()->requestCount() == 0 && probe.ui()->label_SW_VERSION->text() != QStringLiteral("-")
                && probe.storedSettingsRead();
        },
        10000));
}

void TestService::chooseBaud(int baud)
{
    // Set inside the dialog callback; a QVERIFY there would only return from the lambda, so the
    // failure is reported after the dialog has been closed.
    bool active = false;
    QVERIFY(operatorsteps::withBaudDialog(this, MainWindowProbe(window), [baud, &active](QDialog *dialog) {
        dialog->activateWindow();
        active = QTest::qWaitForWindowActive(dialog);
        if (active)
            operatorsteps::pickBaud(dialog, baud);
        else
            dialog->reject();
    }));
    QVERIFY2(active, "the rate dialog did not become active");
}

int TestService::indexOf(quint8 command, int from) const
{
    // Works on a snapshot of the emulator's recorded requests; when from is past the end, the loop
    // does not run and -1 is returned.
    const QList<SimFrame> frames = sim->requests();
    for (int i = from; i < frames.size(); ++i) {
        if (commandOf(frames.at(i).bytes) == command)
            return i;
    }
    return -1;
}

QList<quint8> TestService::commandsAfter(int from) const
{
    QList<quint8> out;
    const QList<SimFrame> frames = sim->requests();
    // Short frames count as command 0, so the list keeps one entry for each recorded request.
    for (int i = from; i < frames.size(); ++i)
        out << commandOf(frames.at(i).bytes);
    return out;
}

void TestService::baudDialog_data()
{
    QTest::addColumn<int>("current");
    for (int baud : kBauds)
        QTest::newRow(qPrintable(QString::number(baud))) << baud;
}

void TestService::baudDialog()
{
    QFETCH(int, current);
    connectAt(current);
    MainWindowProbe probe(window);
    // Cleared after link-up, so the 0x01 check at the end sees only what the dialog caused.
    sim->clearRequests();

    QStringList texts;
    bool stateOk = false;
    bool applyFollows = false;
    QVERIFY(operatorsteps::withBaudDialog(this, MainWindowProbe(window), [&](QDialog *dialog) {
        dialog->activateWindow();
        const bool active = QTest::qWaitForWindowActive(dialog);
        // Rejected before the QVERIFY, so a failed check still closes the dialog instead of
        // leaving it open.
        if (!active)
            dialog->reject();
        QVERIFY(active);
        QCOMPARE(dialog->parentWidget(), window);
        const auto labels = dialog->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->text(), QStringLiteral("Установить скорость обмена:"));
        QPushButton *apply = nullptr;
        QPushButton *cancel = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            (b->text() == QStringLiteral("Применить") ? apply : cancel) = b;
        QVERIFY(apply && cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Отмена"));
        const auto radios = dialog->findChildren<QRadioButton *>();
        // Apply must start disabled; each radio must be checked and disabled exactly when it shows
        // the current rate, and all must share one exclusive group of four.
        stateOk = !apply->isEnabled();
        for (QRadioButton *r : radios) {
            texts << r->text();
            const bool isCurrent = r->text() == QString::number(current);
            stateOk = stateOk && r->isChecked() == isCurrent && r->isEnabled() == !isCurrent && r->group()
                && r->group()->exclusive() && r->group()->buttons().size() == 4;
        }
        // choosing another rate enables Apply and leaves one checked
        QRadioButton *other = radios.value(current == 9600 ? 1 : 0);
        // Index 0 is 9600, which is disabled when it is current, so a current 9600 picks index 1
        // (19200) and every other rate picks 9600.
        other->click();
        int checked = 0;
        for (QRadioButton *r : radios)
            checked += r->isChecked() ? 1 : 0;
        applyFollows = apply->isEnabled() && other->isChecked() && checked == 1;
        cancel->click();
    }));
    QCOMPARE(texts, (QStringList{"9600", "19200", "38400", "57600"}));
    QVERIFY(stateOk);
    QVERIFY(applyFollows);

    // "Отмена" sends nothing
    QTest::qWait(1200);
    // The 1200 ms wait gives any request time to go out; no change request may appear, and the
    // rates and restore timer must stay as they were.
    QCOMPARE(indexOf(0x01), -1);
    QCOMPARE(probe.settings()->baudRate(), current);
    QCOMPARE(sim->baudRate(), current);
    QVERIFY(!probe.restoreTimer()->isActive());
    QCOMPARE(boxes->count(), 0);
}

void TestService::changeConfirmed()
{
    connectAt(9600);
    MainWindowProbe probe(window);
    sim->clearRequests();
    chooseBaud(38400);
    // A single box is expected: the information that the rate changed.
    QVERIFY(boxes->waitForBoxes(1, 6000));
    QCOMPARE(boxes->boxes().at(0).title, kBaudTitle);
    QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("Скорость изменена"));
    QCOMPARE(boxes->boxes().at(0).icon, QMessageBox::Information);

    const QList<SimFrame> frames = sim->requests();
    const int change = indexOf(0x01);
    QVERIFY(change >= 0);
    // '$', address 01, command 01, data 03, then the sum 1 + 1 + 3 = 05.
    QCOMPARE(frames.at(change).bytes, QByteArray("$01010305\r"));
    // Every request up to and including the change goes out at 9600, and every later one at 38400.
    for (int i = 0; i <= change; ++i)
        QCOMPARE(frames.at(i).lineBaud, 9600);
    QVERIFY(frames.size() > change + 1);
    // the worker's pause after the acknowledgement
    QVERIFY2(frames.at(change + 1).atMs - frames.at(change).atMs >= 500,
             qPrintable(QString::number(frames.at(change + 1).atMs - frames.at(change).atMs)));
    for (int i = change + 1; i < frames.size(); ++i)
        QCOMPARE(frames.at(i).lineBaud, 38400);

    QCOMPARE(probe.status(), established(38400));
    QCOMPARE(probe.settings()->baudRate(), 38400);
    QCOMPARE(probe.work()->baudRate(), 38400);
    // oldBaud keeps the rate the change started from.
    QCOMPARE(probe.oldBaud(), 9600);
    QCOMPARE(probe.ui()->label_ORVEN_ADDR->text(), QStringLiteral("1"));
    QVERIFY(!probe.restoreTimer()->isActive());
    // The change is logged exactly once, with the new rate.
    QCOMPARE(logStart.lines().filter(QStringLiteral("|[ДП]|Скорость изменена|скорость: 38400|")).size(), 1);
    // the link goes on at the new rate, and the window takes its answers
    const int answered = sim->answeredCount();
    QVERIFY(QTest::qWaitFor([&] { return sim->answeredCount() > answered + 3; }, 5000));
    QVERIFY(probe.waitAnswersTaken());
    QCOMPARE(boxes->count(), 1);
}

void TestService::changeNotConfirmed()
{
    // The emulator acknowledges the change but stays at 9600, so the window's requests at 38400 go
    // unanswered until it falls back.
    sim->setKeepRateOnChange(true);
    connectAt(9600);
    MainWindowProbe probe(window);
    sim->clearRequests();
    chooseBaud(38400);
    QVERIFY(boxes->waitForBoxes(1, 8000));
    QCOMPARE(boxes->boxes().at(0).title, kBaudTitle);
    QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("Не удалось изменить скорость"));
    QCOMPARE(boxes->boxes().at(0).icon, QMessageBox::Information);
    // Once the failure box has shown, the status and both stored rates are back at 9600.
    QCOMPARE(probe.status(), established(9600));
    QCOMPARE(probe.settings()->baudRate(), 9600);
    QCOMPARE(probe.work()->baudRate(), 9600);
    QVERIFY(QTest::qWaitFor(
        [&] {
            return logStart.lines()
                       .filter(
                           QStringLiteral("|[П]|Неудачная попытка изменить скорость на 38400|Текущая скорость: 9600|"))
                       .size()
                == 1;
        },
        2000));

    // back at 9600 about 3000 ms after the acknowledgement
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<SimFrame> f = sim->requests();
            // Waits until the latest request goes at 9600 and is not a change request, which shows
            // the fallback has happened.
            return !f.isEmpty() && f.last().lineBaud == 9600 && commandOf(f.last().bytes) != 0x01;
        },
        3000));
    const QList<SimFrame> frames = sim->requests();
    const int change = indexOf(0x01);
    QVERIFY(change >= 0);
    int back = -1;
    // back is the first request at 9600 after the change; every request between them must be at
    // 38400, and at least one must exist.
    for (int i = change + 1; i < frames.size() && back < 0; ++i) {
        if (frames.at(i).lineBaud == 9600)
            back = i;
        else
            QCOMPARE(frames.at(i).lineBaud, 38400);
    }
    QVERIFY(back > change + 1);
    const qint64 waited = frames.at(back).atMs - frames.at(change).atMs;
    // The fallback comes between 3000 and 6000 ms after the change request.
    QVERIFY2(waited >= 3000 && waited < 6000, qPrintable(QString::number(waited)));

    // the link stays up at the old rate: longer than four silent transactions
    const int answered = sim->answeredCount();
    QTest::qWait(3500);
    QVERIFY(sim->answeredCount() > answered + 3);
    // what the window shows follows from every answer it has had by now
    QVERIFY(probe.waitAnswersTaken());
    QCOMPARE(boxes->count(), 1);
    // The unanswered requests at 38400 must not count as a lost link.
    QVERIFY(!boxes->sawTitle(kLost));
    QCOMPARE(logStart.count(kLost), 0);
    QVERIFY(probe.thread()->isRunning());
    QCOMPARE(probe.status(), established(9600));
    QVERIFY(probe.ui()->menu_SERVICE->isEnabled());
}

void TestService::disconnectWhileConfirming()
{
    sim->setKeepRateOnChange(true);
    connectAt(9600);
    MainWindowProbe probe(window);
    chooseBaud(38400);
    // A running restore timer shows the window is waiting for the change to be confirmed; the
    // click then disconnects during that wait.
    QVERIFY(QTest::qWaitFor([&] { return probe.restoreTimer()->isActive(); }, 3000));
    QTest::mouseClick(probe.connectButton(), Qt::LeftButton);
    QVERIFY(probe.waitLinkEnded(3000));
    QCOMPARE(probe.status(), QStringLiteral("..."));

    // 3500 ms outlasts the roughly 3000 ms wait seen in changeNotConfirmed, so a stray timeout
    // would show here as a box, a status change or a log line.
    QTest::qWait(3500);
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(probe.status(), QStringLiteral("..."));
    QVERIFY(!probe.pollTimer()->isActive());
    QCOMPARE(logStart.count(QStringLiteral("Неудачная попытка изменить скорость на 38400")), 0);

    // the next connect is established as usual and reads what a link-up reads
    sim->clearRequests();
    QVERIFY(probe.connectAsOperator(port(), 0));
    QVERIFY(probe.waitStatus(established(9600)));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<quint8> want{0x26, 0xE6, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7, 0xD7};
            int n = 0;
            // The wanted commands need only appear in this order, with other requests allowed
            // between them, so n counts matches in sequence.
            for (quint8 c : commandsAfter(0)) {
                if (n < want.size() && c == want.at(n))
                    ++n;
            }
            return n == want.size();
        },
        8000));
    // Two links are established in this test: by connectAt and by this reconnect.
    QCOMPARE(logStart.count(QStringLiteral("Связь установлена")), 2);
    QCOMPARE(boxes->count(), 0);
}

void TestService::ackCodeOutsideRange_data()
{
    QTest::addColumn<int>("code");
    // Codes the acknowledgement must not act on; the emulator test refuses code 5 as unknown.
    QTest::newRow("0") << 0;
    QTest::newRow("5") << 5;
    QTest::newRow("255") << 255;
}

void TestService::ackCodeOutsideRange()
{
    QFETCH(int, code);
    connectAt(9600);
    MainWindowProbe probe(window);
    // Sets pending rates, so that acting on the acknowledgement would visibly change the port, the
    // settings or oldBaud.
    probe.setRequestedBaud(38400);
    probe.setOldBaud(19200);
    // the emulator answers the next request with this acknowledgement
    const QString ack = answer(0x01, QByteArray(1, char(code)));
    const int answered = sim->answeredCount();
    // The scripted reply answers the next request whatever its command, so the window receives a
    // 0x01 answer it did not ask for.
    sim->pushScriptedReply(ack.toLatin1());
    // it has gone out with answers after it, and the window has handled it
    QVERIFY(QTest::qWaitFor([&] { return sim->answeredCount() > answered + 2; }, 5000));
    QVERIFY(probe.waitAnswersTaken());
    // None of the pending values is applied: port and settings stay at 9600, oldBaud stays at
    // 19200, no restore timer runs and no box appears.
    QCOMPARE(probe.work()->baudRate(), 9600);
    QCOMPARE(probe.settings()->baudRate(), 9600);
    QCOMPARE(probe.oldBaud(), 19200);
    QVERIFY(!probe.restoreTimer()->isActive());
    QCOMPARE(probe.status(), established(9600));
    QCOMPARE(boxes->count(), 0);
}

void TestService::ackDuringUpload()
{
    connectAt(9600);
    MainWindowProbe probe(window);
    // as the upload does: no refresh while it runs
    probe.pollTimer()->stop();
    probe.setUploadInProgress(true);
    chooseBaud(38400);
    // The change completes during the upload, and the status shows the new rate within 3 s.
    QVERIFY(probe.waitStatus(established(38400), 3000));
    QCOMPARE(probe.work()->baudRate(), 38400);
    QVERIFY(!probe.restoreTimer()->isActive());
    // answers at the new rate, handled while the upload runs
    const int answered = sim->answeredCount();
    QVERIFY(QTest::qWaitFor([&] { return sim->answeredCount() > answered + 3; }, 5000));
    QVERIFY(probe.waitAnswersTaken());
    probe.setUploadInProgress(false);
    QTest::qWait(500);
    // Unlike changeConfirmed, no box at all appears here.
    QCOMPARE(boxes->count(), 0);
}

void TestService::resetCancelled()
{
    // The installation has five lights, which the table below is waited for.
    sim->makeInstallation(5, 2, 2);
    connectAt(9600);
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->tableWidget_LIGHTS->rowCount() == 5; }, 8000));
    sim->clearRequests();
    // The reset confirmation is answered with Cancel when it shows.
    boxes->answer(kResetTitle, QMessageBox::Cancel);
    BoxRecorder recorder;
    QElapsedTimer clock;
    clock.start();
    // trigger returns only after the box has been answered, so the elapsed time covers the box and
    // the pause after it.
    probe.ui()->action_MEM_CLEAR->trigger();
    QVERIFY(clock.elapsed() >= 200); // the pause after the box

    QCOMPARE(recorder.shown.size(), 1);
    const ShownBox box = recorder.shown.first();
    QCOMPARE(box.title, kResetTitle);
    QCOMPARE(box.text, kResetText);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    // The confirmation has no parent widget, and Cancel is its default button.
    QVERIFY(!box.hasParent);
    QCOMPARE(box.buttons.size(), 2);
    QVERIFY(box.buttons.contains(QStringLiteral("Продолжить")));
    QVERIFY(box.buttons.contains(QStringLiteral("Отмена")));
    QCOMPARE(box.defaultButton, QStringLiteral("Отмена"));

    QTest::qWait(1000);
    // After 1000 ms no erase request has gone out, and the five lights remain in both the emulator
    // and the table.
    QCOMPARE(indexOf(0xDA), -1);
    QVERIFY(!probe.factoryReset());
    QCOMPARE(sim->lights().size(), 5);
    QCOMPARE(probe.ui()->tableWidget_LIGHTS->rowCount(), 5);
    QCOMPARE(logStart.count(QStringLiteral("Сброс в заводские настройки")), 0);
}

void TestService::resetDone()
{
    sim->makeInstallation(5, 2, 2);
    // Connecting at 38400 makes the return to 9600 after the erase visible.
    connectAt(38400);
    MainWindowProbe probe(window);
    QVERIFY(QTest::qWaitFor([&] { return probe.ui()->tableWidget_LIGHTS->rowCount() == 5; }, 8000));
    sim->clearRequests();
    boxes->answer(kResetTitle, QMessageBox::Ok);
    probe.ui()->action_MEM_CLEAR->trigger();
    // Two boxes are expected: the confirmation and the success message.
    QVERIFY(boxes->waitForBoxes(2, 5000));
    QCOMPARE(boxes->boxes().at(1).title, kResetTitle);
    QCOMPARE(boxes->boxes().at(1).text, QStringLiteral("Сброс в заводские установки произведён успешно"));
    QCOMPARE(boxes->boxes().at(1).icon, QMessageBox::Information);
    const int erase = indexOf(0xDA);
    QVERIFY(erase >= 0);
    // The erase frame is address 01, command DA and the sum 1 + 0xDA = 0xDB.
    QCOMPARE(sim->requests().at(erase).bytes, QByteArray("$01DADB\r"));
    QCOMPARE(logStart.count(QStringLiteral("Сброс в заводские настройки")), 1);

    // The erase puts the controller back at 9600, and the window follows on both the port and the
    // settings.
    QCOMPARE(probe.work()->baudRate(), 9600);
    QCOMPARE(probe.settings()->baudRate(), 9600);
    QCOMPARE(probe.status(), established(9600));
    QCOMPARE(probe.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("0"));
    QCOMPARE(sim->baudRate(), 9600);

    // everything is read again, at 9600
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<quint8> after = commandsAfter(erase + 1);
            // After the erase the window reads everything again: at least 16 0xDB requests, 8 0xD7
            // requests and one 0x26 request.
            return after.count(0xDB) >= 16 && after.count(0xD7) >= 8 && after.contains(0x26);
        },
        10000));
    // The reset flag clears within 3 s of those reads.
    QVERIFY(QTest::qWaitFor([&] { return !probe.factoryReset(); }, 3000));
    const QList<SimFrame> frames = sim->requests();
    QCOMPARE(frames.last().lineBaud, 9600);
    // the erased controller shows as an empty table
    QTest::qWait(1000);
    QCOMPARE(probe.ui()->tableWidget_LIGHTS->rowCount(), 0);
    QCOMPARE(probe.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("0"));
    QCOMPARE(boxes->count(), 2);
}

void TestService::resetThenSilence()
{
    // The emulator answers the erase and then stays silent.
    sim->setSilentAfterErase(true);
    connectAt(9600);
    MainWindowProbe probe(window);
    boxes->answer(kResetTitle, QMessageBox::Ok);
    probe.ui()->action_MEM_CLEAR->trigger();
    QVERIFY(boxes->waitForBoxes(2, 5000));
    QCOMPARE(boxes->boxes().at(1).text, QStringLiteral("Сброс в заводские установки произведён успешно"));
    QElapsedTimer clock;
    clock.start();
    // a restart gets its grace, but a controller that never comes back is lost
    QVERIFY(boxes->waitForBoxes(3, 25000));
    const qint64 took = clock.elapsed();
    QCOMPARE(boxes->boxes().at(2).title, kLost);
    // The clock starts at the success box, so at least 5 s of restart grace must pass before the
    // link is declared lost.
    QVERIFY2(took >= 5000, qPrintable(QString::number(took)));
    QVERIFY(probe.waitLinkEnded(2000));
    QVERIFY(!probe.factoryReset());
    QCOMPARE(probe.status(), QStringLiteral("..."));
    QCOMPARE(logStart.count(kLost), 1);
}

void TestService::resetIgnored()
{
    connectAt(9600);
    MainWindowProbe probe(window);
    boxes->answer(kResetTitle, QMessageBox::Ok);
    // few requests ahead of the erase, each of them a silent transaction
    QVERIFY(QTest::qWaitFor([&] { return probe.work()->requestCount() == 0; }, 5000));
    sim->setSilent(true);
    BoxRecorder recorder;
    // Each record's flag holds factoryReset() at the moment that box opened.
    recorder.watch = [&] { return probe.factoryReset(); };
    probe.ui()->action_MEM_CLEAR->trigger();
    // the erase's own failure box, and no grace: the silent controller is
    // lost after the usual count (a slow GUI thread may see the loss first)
    QVERIFY(boxes->waitForBoxes(3, 15000));
    // The extra 200 ms shows that no fourth box follows.
    QTest::qWait(200);
    QCOMPARE(boxes->count(), 3);
    int failures = 0;
    // Boxes 1 and 2 may come in either order: one must be the erase failure and the other the
    // loss.
    for (int i = 1; i < 3; ++i) {
        const BoxWatcher::Box box = boxes->boxes().at(i);
        if (box.title == kResetTitle) {
            QCOMPARE(box.text, QStringLiteral("Не удалось сбросить в заводские установки"));
            QCOMPARE(box.icon, QMessageBox::Information);
            ++failures;
        } else {
            QCOMPARE(box.title, kLost);
        }
    }
    QCOMPARE(failures, 1);
    // the erase's timeout ended the grace before its box showed
    bool flagAtFailure = true;
    for (const ShownBox &box : recorder.shown) {
        if (box.text == QStringLiteral("Не удалось сбросить в заводские установки"))
            flagAtFailure = box.flag;
    }
    // A false flag when the failure box opened means the grace had already ended.
    QVERIFY(!flagAtFailure);
}

void TestService::resetAckDuringUpload()
{
    connectAt(38400);
    MainWindowProbe probe(window);
    probe.pollTimer()->stop();
    probe.setUploadInProgress(true);
    // oldBaud is set to 38400, so the erase is followed by a request to return to that rate.
    probe.setOldBaud(38400);
    boxes->answer(kResetTitle, QMessageBox::Ok);
    sim->clearRequests();
    probe.ui()->action_MEM_CLEAR->trigger();
    // the erase's acknowledgement, 1800 ms, then the old rate is asked for again
    QVERIFY(QTest::qWaitFor([&] { return indexOf(0x01) >= 0; }, 6000));
    const QList<SimFrame> frames = sim->requests();
    const int erase = indexOf(0xDA);
    const int change = indexOf(0x01);
    QVERIFY(erase >= 0 && change > erase);
    // The same bytes as in changeConfirmed, asking for 38400, sent at the 9600 that follows the
    // erase.
    QCOMPARE(frames.at(change).bytes, QByteArray("$01010305\r"));
    QCOMPARE(frames.at(change).lineBaud, 9600);
    // At least 1800 ms pass between the erase and the change request.
    QVERIFY2(frames.at(change).atMs - frames.at(erase).atMs >= 1800,
             qPrintable(QString::number(frames.at(change).atMs - frames.at(erase).atMs)));
    // its acknowledgement moves the port back without a confirmation wait
    QVERIFY(probe.waitStatus(established(38400), 3000));
    QCOMPARE(probe.work()->baudRate(), 38400);
    QVERIFY(!probe.restoreTimer()->isActive());
    // The emulator follows too; QTRY_COMPARE retries until its rate reads 38400.
    QTRY_COMPARE(sim->baudRate(), 38400);
    probe.setUploadInProgress(false);
    QTest::qWait(300);
    QCOMPARE(boxes->count(), 1); // the confirmation only
}

QTEST_MAIN(TestService)
#include "tst_service.moc"
