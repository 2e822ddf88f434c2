// The firmware window on its own: its form, the file checks and the
// questions that come before any request.
#include "bootloader.h"
#include "boxwatcher.h"
#include "filedialoganswer.h"
#include "firmwarefile.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each test function runs against a new Bootloader window and BoxWatcher made in init and
// destroyed in cleanup, while the temporary folder and the good hex file persist across the whole
// run.
class TestBootloaderWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void form();
    void badFileAfterGoodOne_data();
    void badFileAfterGoodOne();
    void cancelledDialogKeepsTheFile();
    void percentAbove100Ignored();
    void cancelWithoutUpdateCloses();
    void startAnsweredCancelChangesNothing();
    void foundInBootloaderStartWaitsForInformation();

private:
    // Writes bytes as a hex file placed at base inside the temporary folder and returns its path,
    // or an empty string when testfirmware::writeHex fails, which every caller checks with
    // QVERIFY.
    QString makeHex(const QString &name, const QByteArray &bytes, quint32 base = 0x08008000);
    // Queues path as the answer to the next file dialog and clicks the open-file button; the
    // result is true only when exactly one dialog appeared. An empty path plays a dialog closed
    // without a choice.
    bool choose(const QString &path);
    QPushButton *button(const char *name) const { return w->findChild<QPushButton *>(QLatin1String(name)); }
    // The findChild result is dereferenced directly, so the named label must exist in the form.
    QString label(const char *name) const { return w->findChild<QLabel *>(QLatin1String(name))->text(); }

    // Holds every hex file the tests write; the object lives for the whole run, so files made in
    // initTestCase stay available to every test.
    QTemporaryDir dir;
    QString goodHex;
    Bootloader *w = nullptr;
    BoxWatcher *boxes = nullptr;
};

QString TestBootloaderWindow::makeHex(const QString &name, const QByteArray &bytes, quint32 base)
{
    const QString path = dir.filePath(name);
    if (!testfirmware::writeHex(bytes, base, path))
        return QString();
    return path;
}

bool TestBootloaderWindow::choose(const QString &path)
{
    FileDialogAnswer answer;
    answer.answer(path);
    QTest::mouseClick(button("pushButton_OPENFILE"), Qt::LeftButton);
    return answer.shown == 1;
}

void TestBootloaderWindow::initTestCase()
{
    // QSKIP inside initTestCase skips every test of the class, since each one needs objcopy to
    // build its hex file.
    QVERIFY(dir.isValid());
    if (testfirmware::objcopy().isEmpty())
        QSKIP("GNU objcopy is not installed");
    // One 0x400-byte image at the default base; the arguments 1 and 25 are what form() later
    // expects to see as the version "1.25".
    goodHex = makeHex(QStringLiteral("good.hex"), testfirmware::image(0x08008000, 0x400, 1, 25));
    QVERIFY(!goodHex.isEmpty());
}

void TestBootloaderWindow::init()
{
    // The watcher is created before the window and deleted after it, so it spans every box the
    // window can open during a test.
    boxes = new BoxWatcher();
    w = new Bootloader();
    w->show();
}

void TestBootloaderWindow::cleanup()
{
    delete w;
    w = nullptr;
    // The window is already gone here, so a box still reported open has outlived it and fails the
    // test.
    QVERIFY2(!BoxWatcher::boxOpen(), "a message box was left open");
    delete boxes;
}

void TestBootloaderWindow::form()
{
    // First the untouched form: title, texts, size, modality, Start disabled and the progress bar
    // at 0.
    QCOMPARE(w->objectName(), QStringLiteral("Bootloader"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Обновить прошивку"));
    QCOMPARE(w->windowModality(), Qt::ApplicationModal);
    QCOMPARE(w->size(), QSize(400, 192));
    QCOMPARE(label("label_"), QStringLiteral("Файл:"));
    QCOMPARE(label("label_3"), QStringLiteral("Версия:"));
    QCOMPARE(label("label_file"), QStringLiteral("-"));
    QCOMPARE(label("label_version"), QStringLiteral("-"));
    QCOMPARE(button("pushButton_OPENFILE")->text(), QStringLiteral("Выбрать файл"));
    QCOMPARE(button("pushButton_START")->text(), QStringLiteral("Обновить"));
    QCOMPARE(button("pushButton_CANCEL")->text(), QStringLiteral("Отмена"));
    QVERIFY(!button("pushButton_START")->isEnabled());
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);

    // Choosing the good file then checks the dialog's caption and filter, that the path and
    // version fill the labels, and that Start becomes enabled.
    FileDialogAnswer answer;
    answer.answer(goodHex);
    QTest::mouseClick(button("pushButton_OPENFILE"), Qt::LeftButton);
    QCOMPARE(answer.shown, 1);
    QCOMPARE(answer.caption, QStringLiteral("Выбрать файл прошивки"));
    QCOMPARE(answer.filter, QStringLiteral("Файл прошивки ОРВЕН-К (*.hex)"));
    QCOMPARE(label("label_file"), goodHex);
    QCOMPARE(label("label_version"), QStringLiteral("1.25"));
    QVERIFY(button("pushButton_START")->isEnabled());

    // ORVENK_SCREENSHOT_DIR=<dir> keeps a picture of the window.
    const QString shots = qEnvironmentVariable("ORVENK_SCREENSHOT_DIR");
    // Runs only when the variable is set and after all checks, so the progress value 42 shows in
    // the picture without affecting any comparison.
    if (!shots.isEmpty()) {
        w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->setValue(42);
        w->grab().save(shots + QStringLiteral("/bootloader.png"));
    }
}

void TestBootloaderWindow::badFileAfterGoodOne_data()
{
    // Each row pairs a bad file with the exact warning text the window must show for it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    QTest::newRow("code word of another program")
        << QStringLiteral("other.hex") << testfirmware::image(0x08008000, 0x400, 1, 5, "OTHER-FIRMW")
        << QStringLiteral("Кодовое слово не совпадает — выбранный файл не является прошивкой ОРВЕН-К");
    // A low-bit flip at offset 0x300 of an otherwise valid image.
    QByteArray changed = testfirmware::image(0x08008000, 0x400, 1, 5);
    changed[0x300] = char(changed.at(0x300) ^ 1);
    QByteArray zeroed = changed;
    for (int i = 0; i < 4; ++i)
        zeroed[0x210 + i] = 0;
    // Stored value: the little-endian word at offsets 0x210..0x213, so bytes 78 56 34 12 read as
    // 0x12345678. Computed value: crc32 of the changed image with those four bytes zeroed. Both
    // print as eight zero-padded lowercase hex digits.
    const quint32 expected = quint32(quint8(changed.at(0x210))) | quint32(quint8(changed.at(0x211))) << 8
        | quint32(quint8(changed.at(0x212))) << 16 | quint32(quint8(changed.at(0x213))) << 24;
    QTest::newRow("changed after it was built")
        << QStringLiteral("changed.hex") << changed
        << QStringLiteral("Контрольная сумма файла не совпадает (ожидалось 0x%1, посчитано 0x%2) — файл "
                          "повреждён или был изменён после сборки")
               .arg(expected, 8, 16, QLatin1Char('0'))
               .arg(testfirmware::crc32(zeroed), 8, 16, QLatin1Char('0'));
    // Only 0x100 bytes of 0x11 at the default base, so nothing reaches offset 0x210 where the
    // other images hold their stored checksum word.
    QTest::newRow("no metadata") << QStringLiteral("short.hex") << QByteArray(0x100, char(0x11))
                                 << QStringLiteral("В файле нет данных по адресу метаданных прошивки — это не "
                                                   "файл прошивки ОРВЕН-К, либо файл повреждён");
}

void TestBootloaderWindow::badFileAfterGoodOne()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString bad = makeHex(name, bytes);
    QVERIFY(!bad.isEmpty());

    // A good file is loaded first so the checks below prove a rejected choice clears the earlier
    // file, version and Start, rather than finding them unset from the start.
    QVERIFY(choose(goodHex));
    QVERIFY(button("pushButton_START")->isEnabled());
    QCOMPARE(boxes->count(), 0);

    QVERIFY(choose(bad));
    QVERIFY(boxes->waitForBoxes(1));
    const BoxWatcher::Box box = boxes->boxes().first();
    QCOMPARE(box.title, QStringLiteral("Ошибка"));
    QCOMPARE(box.text, error);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(!button("pushButton_START")->isEnabled());
    QCOMPARE(label("label_file"), QStringLiteral("-"));
    QCOMPARE(label("label_version"), QStringLiteral("-"));
}

void TestBootloaderWindow::cancelledDialogKeepsTheFile()
{
    QVERIFY(choose(goodHex));
    // An empty answer plays a cancelled dialog; the earlier file, its label and Start must remain
    // and no box may open.
    QVERIFY(choose(QString()));
    QCOMPARE(label("label_file"), goodHex);
    QVERIFY(button("pushButton_START")->isEnabled());
    QCOMPARE(boxes->count(), 0);
}

void TestBootloaderWindow::percentAbove100Ignored()
{
    auto *bar = w->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    // 101 is dropped and the bar keeps 40, while 100 itself is accepted as the top value.
    w->setPercent(40);
    w->setPercent(101);
    QCOMPARE(bar->value(), 40);
    w->setPercent(100);
    QCOMPARE(bar->value(), 100);
}

void TestBootloaderWindow::cancelWithoutUpdateCloses()
{
    QVERIFY(choose(goodHex));
    // With no update running, Cancel hides the window without asking and resets the file label to
    // "-".
    QTest::mouseClick(button("pushButton_CANCEL"), Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(label("label_file"), QStringLiteral("-"));
}

void TestBootloaderWindow::startAnsweredCancelChangesNothing()
{
    QSignalSpy started(w, &Bootloader::FirmwareUpdateStarted);
    QSignalSpy requests(w, &Bootloader::addRequest);
    QVERIFY(choose(goodHex));
    // The Cancel answer is queued before the click, because the confirmation box opens during it.
    boxes->answer(QStringLiteral("Обновление прошивки"), QMessageBox::Cancel);
    QTest::mouseClick(button("pushButton_START"), Qt::LeftButton);
    QVERIFY(boxes->waitForBoxes(1));
    const BoxWatcher::Box box = boxes->boxes().first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text,
             QStringLiteral("ВНИМАНИЕ! Не отключайте питание устройства и линию связи RS-485.\n"
                            "Прерывание процесса приведет к необратимому повреждению встроенного ПО."));
    // After the refusal both buttons stay enabled, the bar stays at 0 and neither signal is
    // emitted.
    QVERIFY(button("pushButton_START")->isEnabled());
    QVERIFY(button("pushButton_OPENFILE")->isEnabled());
    QCOMPARE(w->findChild<QProgressBar *>(QStringLiteral("progressBar"))->value(), 0);
    QCOMPARE(started.count(), 0);
    QCOMPARE(requests.count(), 0);
}

// Start stays off until the bootloader's information answer is in, so that
// the erase never replaces an entry request still being retried.
void TestBootloaderWindow::foundInBootloaderStartWaitsForInformation()
{
    QSignalSpy requests(w, &Bootloader::addRequest);
    QVERIFY(choose(goodHex));
    // Entering the bootloader sends one request; marking the device as in the bootloader alone
    // does not enable Start.
    w->setAddress(1);
    w->enterBootloader();
    w->setDeviceInBootloader(true);
    QVERIFY(!button("pushButton_START")->isEnabled());
    QCOMPARE(requests.count(), 1);

    // Builds a reply frame with the given command byte at index 2 and fixed bytes around it,
    // appends its CRC low byte first, and feeds it to onSerialResponse as if it came from the
    // port.
    auto answer = [&](quint8 command) {
        QByteArray f = QByteArray::fromHex("a501") + char(command) + QByteArray::fromHex("010000");
        // CRC-16/MODBUS
        quint16 crc = 0xFFFF;
        for (char c : f) {
            crc ^= quint8(c);
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
        }
        w->onSerialResponse(f + char(crc & 0xFF) + char(crc >> 8));
    };
    // The 0x6E reply makes the window send one more request while Start stays off; only the 0x02
    // reply enables Start, and it sends nothing.
    answer(0x6E);
    QCOMPARE(requests.count(), 2);
    QVERIFY(!button("pushButton_START")->isEnabled());
    answer(0x02);
    QVERIFY(button("pushButton_START")->isEnabled());
    QCOMPARE(requests.count(), 2);

    // Clicking Start opens the warning box and then sends a third request with 0x43 at index 2,
    // the position of the command byte in the frames above; both buttons lock and the bootloader
    // flag is cleared.
    QTest::mouseClick(button("pushButton_START"), Qt::LeftButton);
    QVERIFY(boxes->waitForBoxes(1));
    QCOMPARE(requests.count(), 3);
    QCOMPARE(quint8(requests.last().first().toByteArray().at(2)), quint8(0x43));
    QVERIFY(!button("pushButton_START")->isEnabled());
    QVERIFY(!button("pushButton_OPENFILE")->isEnabled());
    QVERIFY(!w->deviceInBootloader());
}

QTEST_MAIN(TestBootloaderWindow)
#include "tst_bootloaderwindow.moc"
