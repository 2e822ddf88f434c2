// What one connection read does not count in the next, and a controller that
// never answers is told as a first connect's is, after every kind of teardown.
#include "filedialoganswer.h"
#include "livefixture.h"
#include "mainwindowprobe.h"

#include <QGroupBox>
#include <QListWidget>
#include <QTimer>

using orvenksim::SimController;
using orvenksim::SimLight;

namespace {

// Each way a connection can end; data rows carry it as an int and the tests cast it back before
// calling tearDown.
enum class Teardown { Disconnect, AdapterLoss, LinkLoss };

const QString kConnectFailedTitle = QStringLiteral("Ошибка подключения");
// Compared whole against the first box's text on every retry, so any change to the program's
// wording must be mirrored here.
const QString kConnectFailedText
    = QStringLiteral("Связь не установлена. Проверьте параметры подключения, линию связи и состояние контроллера. "
                     "На процессорной плате Орвен-К с помощью DIP-переключателей установите адрес контроллера, "
                     "отличный от 0. Используйте широковещательный запрос для поиска адреса контроллера "
                     "(0 в поле «Адрес»).");
const QString kLostTitle = QStringLiteral("Связь потеряна");

// Input 5 (index 4) of the stand-in controller.
constexpr int kInput = 4;
// Bank index given to setRefusedAlarmBanks, and matched as the one-byte payload of 0xDB requests
// when the test checks that it was asked for.
constexpr int kBank = 3;

} // namespace

class TestTeardownReads : public QObject, public LiveFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingReadCountsInTheNext_data();
    void nothingReadCountsInTheNext();
    void silentControllerAfterTeardown_data();
    void silentControllerAfterTeardown();

private:
    void setUpInstallation();
    // Every row complete, the alarm times and the bindings but skipped in.
    bool waitRead(int skippedBinding, bool alarmTimes) const;
    // Ends the connection the given way; the emulator is back on its port.
    void tearDown(Teardown how);
    // Returns the payloads of the emulator's logged requests that carry the given command byte, in
    // the order they were sent.
    QList<QByteArray> requestsFrom(quint8 command) const;
};

void TestTeardownReads::initTestCase()
{
    QVERIFY(prepareLive());
}

void TestTeardownReads::init()
{
    QVERIFY(startEmulator());
    showWindow();
}

void TestTeardownReads::cleanup()
{
    QVERIFY2(stopLive(), "a message box was left open");
}

// Lights 1-3 in groups 2, 9 and 3; input 5 bound to groups 2 and 9.
void TestTeardownReads::setUpInstallation()
{
    QList<SimLight> lights;
    const int groups[] = {2, 9, 3};
    for (int a = 1; a <= 3; ++a) {
        SimLight l;
        l.address = a;
        l.serial = 0x2000 + quint64(a);
        l.group = groups[a - 1];
        lights << l;
    }
    sim->setLights(lights);
    for (int i = 0; i < 8; ++i)
        sim->setBinding(i, {}, 100, 100);
    sim->setBinding(kInput, {2, 9}, 30, 100);
}

// Polls for up to 15 s until the light table, the optional alarm times and each of the eight
// bindings except skippedBinding are in; -1 skips none, since indexes run from 0 to 7.
bool TestTeardownReads::waitRead(int skippedBinding, bool alarmTimes) const
{
    MainWindowProbe probe(window);
    // The light count is taken once from the emulator, so setLights must come before this wait.
    const int lights = sim->lights().size();
    return QTest::qWaitFor(
        [&] {
            if (!probe.tableRead(lights) || (alarmTimes && !probe.alarmTimesIn()))
                return false;
            for (int i = 0; i < 8; ++i) {
                if (i != skippedBinding && !probe.bindingReceived(i))
                    return false;
            }
            return true;
        },
        15000);
}

// Each branch leaves the emulator answering on the same port, so the next connect in the test can
// reach it.
void TestTeardownReads::tearDown(Teardown how)
{
    MainWindowProbe probe(window);
    switch (how) {
    case Teardown::Disconnect:
        probe.disconnectAsOperator();
        break;
    case Teardown::AdapterLoss: {
        sim->unplug();
        QVERIFY(probe.waitLinkEnded(5000));
        QString error;
        // The unplugged emulator is started again on the same port once the window has dropped the
        // link.
        QVERIFY2(sim->start(port(), &error), qPrintable(error));
        break;
    }
    case Teardown::LinkLoss: {
        // The number of boxes already shown is the index the lost-link box must appear at.
        const int before = boxes->count();
        sim->setSilent(true);
        QVERIFY(boxes->waitForBoxes(before + 1, 10000));
        QCOMPARE(boxes->boxes().at(before).title, kLostTitle);
        QVERIFY(probe.waitLinkEnded(5000));
        // Silence is switched off only after the link has ended, so the next connection gets
        // answers.
        sim->setSilent(false);
        break;
    }
    }
    // Whatever the way of ending, the connect button must be back to its idle caption.
    QCOMPARE(probe.connectButton()->text(), state::connectText());
}

QList<QByteArray> TestTeardownReads::requestsFrom(quint8 command) const
{
    QList<QByteArray> out;
    for (const auto &f : sim->requests()) {
        // Drops the leading character and the last three, then decodes hex: "$012627\r" gives
        // "0126", which decodes to bytes 0x01 and 0x26, so command 0x26 with an empty payload.
        const QByteArray raw = QByteArray::fromHex(f.bytes.mid(1, f.bytes.size() - 4));
        // Frames shorter than two decoded bytes are skipped; byte 1 is compared as the command and
        // everything from byte 2 on is returned.
        if (raw.size() >= 2 && quint8(raw.at(1)) == command)
            out << raw.mid(2);
    }
    return out;
}

void TestTeardownReads::nothingReadCountsInTheNext_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("bankRefused"); // else input 5's binding read
    const struct {
        const char *name;
        Teardown how;
    } ends[] = {{"disconnect", Teardown::Disconnect},
                {"adapter loss", Teardown::AdapterLoss},
                {"link loss", Teardown::LinkLoss}};
    // Three endings times two refusals give six rows.
    for (const auto &end : ends) {
        QTest::addRow("%s, binding refused", end.name) << int(end.how) << false;
        QTest::addRow("%s, alarm bank refused", end.name) << int(end.how) << true;
    }
}

// Everything read in the first connection, then one read refused in the
// next: saving refuses, and "Привязки" shows what this connection has not read.
void TestTeardownReads::nothingReadCountsInTheNext()
{
    QFETCH(int, how);
    QFETCH(bool, bankRefused);
    setUpInstallation();
    MainWindowProbe probe(window);
    QVERIFY(connectLive(57600));
    QVERIFY(waitRead(-1, true));
    QCOMPARE(probe.binding(kInput), (QList<int>{2, 9, 30, 100}));

    // Right after teardown, nothing read on the first link may remain: no alarm times, and every
    // binding shows only 0.
    tearDown(Teardown(how));
    QVERIFY(!probe.alarmTimesIn());
    for (int i = 0; i < 8; ++i) {
        QVERIFY(!probe.bindingReceived(i));
        QCOMPARE(probe.binding(i), QList<int>{0});
    }

    // Rebound there while the program was away; one read refused now.
    sim->setBinding(kInput, {3}, 30, 100);
    if (bankRefused)
        sim->setRefusedAlarmBanks({kBank});
    else
        sim->setRefusedBindingReads({kInput});
    // Clearing the request log makes requestsFrom count only this connection's frames, and
    // clearing the boxes makes the save error box index 0.
    sim->clearRequests();
    boxes->clear();
    QVERIFY(connectLive(57600));
    // With a refused bank, every binding must arrive but alarm times are not required; otherwise
    // input 5's binding is skipped and alarm times must arrive.
    QVERIFY(waitRead(bankRefused ? -1 : kInput, !bankRefused));
    // The refused read has been asked and refused at least twice.
    if (bankRefused) {
        QVERIFY(QTest::qWaitFor([&] { return requestsFrom(0xDB).count(QByteArray(1, char(kBank))) >= 1; }, 5000));
        // A short pause lets any late answer land before checking that alarm times are still
        // missing.
        QTest::qWait(300);
        QVERIFY(!probe.alarmTimesIn());
        // The binding shows group 3, as now set on the controller, not the groups 2 and 9 from the
        // first connection.
        QCOMPARE(probe.binding(kInput), (QList<int>{3, 30, 100}));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return requestsFrom(0xD7).count(QByteArray(1, char(kInput))) >= 2; }, 5000));
        QVERIFY(!probe.bindingReceived(kInput));
        QCOMPARE(probe.binding(kInput), QList<int>{0});
        QVERIFY(probe.alarmTimesIn());
    }

    // Saving refuses, without a file dialog.
    FileDialogAnswer files;
    // The dialog is primed with a path; files.shown staying 0 and the file not existing show that
    // saving stopped before any dialog.
    files.answer(dir.filePath(QStringLiteral("saved.cfg")));
    probe.ui()->action_SAVE_CONFIG->trigger();
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(boxes->boxes().at(0).title, QStringLiteral("Ошибка"));
    QCOMPARE(boxes->boxes().at(0).text, QStringLiteral("Не все данные считаны с устройства!"));
    QCOMPARE(files.shown, 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("saved.cfg"))));

    // "Привязки": input 5 unread and asked for, or read with what the controller holds now.
    BindingsForm *form = probe.bindingsForm();
    // Requests sent so far are counted, so that opening the form can be shown to ask for input 5
    // again.
    const int asked = int(requestsFrom(0xD7).count(QByteArray(1, char(kInput))));
    bool shown = false;
    bool read = true;
    bool enabled = true;
    QString title;
    QStringList listed;
    // The form's state is captured from a timer on the form, which then closes it; the checks
    // after trigger read only these captured values.
    QTimer::singleShot(300, form, [&] {
        shown = form->isVisible();
        read = form->inputRead(kInput);
        auto *box = form->findChild<QGroupBox *>(QStringLiteral("groupBox_5"));
        enabled = box->isEnabled();
        title = box->title();
        const auto *list = form->findChild<QListWidget *>(QStringLiteral("listWidget_5"));
        for (int i = 0; i < list->count(); ++i)
            listed << list->item(i)->text();
        form->close();
    });
    probe.ui()->action_BINDINGS->trigger();
    QVERIFY(shown);
    if (bankRefused) {
        QVERIFY(read);
        QVERIFY(enabled);
        QCOMPARE(listed, QStringList{QStringLiteral("Группа 3")});
    } else {
        QVERIFY(!read);
        QVERIFY(!enabled);
        QCOMPARE(title, QStringLiteral("Вход 5 (не прочитан)"));
        QVERIFY(listed.isEmpty());
        QTRY_VERIFY(requestsFrom(0xD7).count(QByteArray(1, char(kInput))) > asked);
    }
    // Only the save error box may have appeared during the whole second connection.
    QCOMPARE(boxes->count(), 1);
}

void TestTeardownReads::silentControllerAfterTeardown_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("bootloader"); // in its bootloader, searched at address 0
    // Bootloader rows exist only for adapter loss and link loss.
    QTest::newRow("disconnect") << int(Teardown::Disconnect) << false;
    QTest::newRow("adapter loss") << int(Teardown::AdapterLoss) << false;
    QTest::newRow("link loss") << int(Teardown::LinkLoss) << false;
    QTest::newRow("adapter loss, bootloader at broadcast") << int(Teardown::AdapterLoss) << true;
    QTest::newRow("link loss, bootloader at broadcast") << int(Teardown::LinkLoss) << true;
}

// After any end of a working link, a controller that does not answer ends
// the attempt as in a freshly started program, on every retry.
void TestTeardownReads::silentControllerAfterTeardown()
{
    QFETCH(int, how);
    QFETCH(bool, bootloader);
    MainWindowProbe probe(window);
    QVERIFY(connectLive(9600));
    tearDown(Teardown(how));

    // With version 0.0 the controller ignores the broadcast search; otherwise it stays silent to
    // every request.
    if (bootloader)
        sim->setFirmwareVersion(0, 0); // deaf to the broadcast search
    else
        sim->setSilent(true);
    // Two attempts show that a retry ends exactly as the first attempt does.
    for (int attempt = 0; attempt < 2; ++attempt) {
        boxes->clear();
        // A fresh mark for each attempt makes the log counts cover this attempt only.
        const LogMark mark;
        // The last argument is 0 in the bootloader case, the broadcast search at address 0, and 1
        // otherwise.
        QVERIFY(probe.connectAsOperator(port(), 0, bootloader ? 0 : 1));
        QVERIFY(boxes->waitForBoxes(2, 10000));
        QVERIFY(probe.waitLinkEnded(5000));
        // The pause catches any extra box arriving after the link has ended, before the count is
        // checked.
        QTest::qWait(200);
        QCOMPARE(boxes->count(), 2);
        QCOMPARE(boxes->boxes().at(0).title, kConnectFailedTitle);
        QCOMPARE(boxes->boxes().at(0).text, kConnectFailedText);
        QCOMPARE(boxes->boxes().at(1).title, kLostTitle);
        // The log records one failed connect and no lost link, even though a box titled as a lost
        // link is shown.
        QCOMPARE(mark.count(QStringLiteral("Связь не установлена")), 1);
        QCOMPARE(mark.count(QStringLiteral("Связь потеряна")), 0);
        QCOMPARE(probe.connectButton()->text(), state::connectText());
        QCOMPARE(probe.status(), state::idleStatus());
    }
}

QTEST_MAIN(TestTeardownReads)
#include "tst_teardown_reads.moc"
