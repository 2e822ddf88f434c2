/*
 * Drives a ConnectionSettings widget through its port list, baud cycle, connect button and status
 * handling, against a SimController that opens an emulated serial port inside a temporary
 * directory. initTestCase starts the emulator and puts its path in ORVENK_EXTRA_PORTS, and the
 * slots below expect refreshPorts to list that path. The emulator and directory are members that
 * live for the whole run, so every slot depends on initTestCase having run first. Each slot builds
 * its own widget, finds its children by object name and checks them after calling its public
 * methods or clicking its button.
 */
#include "boxwatcher.h"
#include "connectionsettings.h"
#include "logger.h"
#include "simcontroller.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

class TestConnectionSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void naturalOrder_data();
    void naturalOrder();
    void nextBaudCycles();
    void listsEmulatorPortUnlessBusy();
    void popupShowsWholeNames();
    void clickConnectAndDisconnect();
    void refreshWhileConnectedKeepsPort();
    void reportConnectionFailed();
    void setStatusClosesOnlyOnEstablished();

private:
    // Holds the emulator's port file and is removed when the test object goes, so the path from
    // port() is valid only during the run.
    QTemporaryDir dir;
    orvenksim::SimController sim;
    // Returns the same path on every call, so each check can compare combo texts with it exactly.
    QString port() const { return dir.path() + QStringLiteral("/ttySIM0"); }
};

void TestConnectionSettings::initTestCase()
{
    QVERIFY(sim.start(port()));
    // Reached only after the emulator has started, because a failed QVERIFY returns first; the
    // variable stays set for every later slot.
    qputenv("ORVENK_EXTRA_PORTS", port().toUtf8());
}

void TestConnectionSettings::naturalOrder_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("com") << QStringList{"COM10", "COM2", "COM1"} << QStringList{"COM1", "COM2", "COM10"};
    QTest::newRow("tty") << QStringList{"ttyUSB10", "ttyS0", "ttyUSB9"} << QStringList{"ttyS0", "ttyUSB9", "ttyUSB10"};
    // Digits compare as numbers, not text: 010 is ten, so COM9 comes first, whereas plain string
    // order would put COM010 before COM9.
    QTest::newRow("leading zeros") << QStringList{"COM010", "COM9"} << QStringList{"COM9", "COM010"};
}

void TestConnectionSettings::naturalOrder()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, sorted);
    QCOMPARE(ConnectionSettings::sortedPortNames(input), sorted);
}

void TestConnectionSettings::nextBaudCycles()
{
    ConnectionSettings settings;
    QCOMPARE(settings.baudRate(), 9600);
    // Starts at 9600 and steps through four rates; after 57600 it wraps to 9600, and the fifth
    // step checks that the cycle goes on past the wrap.
    const int expected[] = {19200, 38400, 57600, 9600, 19200};
    for (int baud : expected) {
        settings.selectNextBaud();
        QCOMPARE(settings.baudRate(), baud);
    }
}

void TestConnectionSettings::listsEmulatorPortUnlessBusy()
{
    ConnectionSettings settings;
    auto *ports = settings.findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
    auto *button = settings.findChild<QPushButton *>(QStringLiteral("pushButton_CONNECT"));
    settings.refreshPorts();
    QVERIFY(ports->findText(port()) >= 0);
    QVERIFY(button->isEnabled());

    // A second handle opened on the emulator's path makes it busy, and the next refresh must drop
    // it; closing it afterwards frees the port for the later slots.
    QSerialPort other;
    other.setPortName(port());
    QVERIFY(other.open(QIODevice::ReadWrite));
    settings.refreshPorts();
    QCOMPARE(ports->findText(port()), -1);
    other.close();
}

// The emulator's path is longer than the box: the popup and the item's tool
// tip show it whole, the box and the window keep their sizes.
void TestConnectionSettings::popupShowsWholeNames()
{
    ConnectionSettings settings;
    settings.show();
    QVERIFY(QTest::qWaitForWindowExposed(&settings));
    auto *ports = settings.findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
    const QSize windowSize = settings.size();
    const int boxWidth = ports->width();
    settings.refreshPorts();
    const int index = ports->findText(port());
    QVERIFY(index >= 0);
    // Pixel width of the whole path in the popup's font; the test only means something when this
    // exceeds the box, which is checked next.
    const int needed = QFontMetrics(ports->view()->font()).horizontalAdvance(port());
    QVERIFY(needed > boxWidth);
    // The item carries the full name as its tool tip, while the box's own tip stays its fixed
    // caption.
    QCOMPARE(ports->itemData(index, Qt::ToolTipRole).toString(), port());
    QCOMPARE(ports->toolTip(), QStringLiteral("COM-порт"));
    ports->showPopup();
    // Waits up to two seconds for the view to become visible before measuring its viewport.
    QVERIFY(QTest::qWaitFor([&] { return ports->view()->isVisible(); }, 2000));
    QVERIFY2(ports->view()->viewport()->width() >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(ports->view()->viewport()->width()).arg(needed)));
    ports->hidePopup();
    // Once the popup is closed, the box and the window must keep the sizes taken before the
    // refresh, so only the popup grows.
    QCOMPARE(ports->width(), boxWidth);
    QCOMPARE(settings.size(), windowSize);
}

void TestConnectionSettings::clickConnectAndDisconnect()
{
    ConnectionSettings settings;
    settings.refreshPorts();
    auto *ports = settings.findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
    auto *button = settings.findChild<QPushButton *>(QStringLiteral("pushButton_CONNECT"));
    auto *address = settings.findChild<QSpinBox *>(QStringLiteral("spinBox_ADDR"));
    ports->setCurrentIndex(ports->findText(port()));
    // Index 2 of the baud list is expected to give 38400, the second signal argument checked
    // below.
    settings.setBaudIndex(2);
    address->setValue(12);
    QSignalSpy connects(&settings, &ConnectionSettings::connectClicked);
    QSignalSpy disconnects(&settings, &ConnectionSettings::disconnectClicked);
    // The button stays disabled for the whole of the handling.
    connect(&settings, &ConnectionSettings::connectClicked, this, [&] {
        QVERIFY(!button->isEnabled());
        // Switching to the connected state from inside the handler means the click returns with
        // the button showing disconnect.
        settings.showConnected();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(connects.size(), 1);
    // The signal's arguments are port, baud rate and the address as text.
    QCOMPARE(connects.first().at(0).toString(), port());
    QCOMPARE(connects.first().at(1).toInt(), 38400);
    QCOMPARE(connects.first().at(2).toString(), QStringLiteral("12"));
    QVERIFY(button->isEnabled());
    QCOMPARE(settings.connectButtonText(), QStringLiteral("Отключиться"));
    QVERIFY(!ports->isEnabled());

    // Second click, now connected, emits disconnectClicked and resets the address spin box to 0.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(disconnects.size(), 1);
    QCOMPARE(address->value(), 0);
}

void TestConnectionSettings::refreshWhileConnectedKeepsPort()
{
    ConnectionSettings settings;
    settings.refreshPorts();
    auto *ports = settings.findChild<QComboBox *>(QStringLiteral("comboBox_COMPORTS"));
    ports->setCurrentIndex(ports->findText(port()));
    QSerialPort held;
    held.setPortName(port());
    // Holding the port makes it busy, which otherwise drops it from the list; while connected, the
    // selected port must stay as the current item.
    QVERIFY(held.open(QIODevice::ReadWrite));
    settings.showConnected();
    settings.refreshPorts();
    QCOMPARE(ports->currentText(), port());
    QCOMPARE(ports->findText(port()), ports->currentIndex());
    QCOMPARE(ports->findText(port(), Qt::MatchExactly), ports->currentIndex());
    // Counts matching entries so that a refresh which re-adds the held port beside the kept one
    // fails.
    int copies = 0;
    for (int i = 0; i < ports->count(); ++i)
        copies += ports->itemText(i) == port();
    QCOMPARE(copies, 1);
}

void TestConnectionSettings::reportConnectionFailed()
{
    // Records message boxes so that their number and titles can be checked.
    BoxWatcher boxes;
    ConnectionSettings settings;
    QSignalSpy disconnects(&settings, &ConnectionSettings::disconnectClicked);
    // With the link established, a failure report is ignored and no box appears.
    settings.setLinkEstablished(true);
    settings.reportConnectionFailed();
    QCOMPARE(boxes.count(), 0);

    // Not established and connected: the report emits one disconnect, shows one error box and sets
    // the status label.
    settings.setLinkEstablished(false);
    settings.showConnected();
    settings.reportConnectionFailed();
    QCOMPARE(disconnects.size(), 1);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.boxes().first().title, QStringLiteral("Ошибка подключения"));
    QCOMPARE(settings.findChild<QLabel *>(QStringLiteral("label_STATUS"))->text(),
             QStringLiteral("Связь не установлена"));

    // Already disconnected: no second disconnect, the message all the same.
    settings.showDisconnected();
    settings.reportConnectionFailed();
    QCOMPARE(disconnects.size(), 1);
    QCOMPARE(boxes.count(), 2);
}

void TestConnectionSettings::setStatusClosesOnlyOnEstablished()
{
    ConnectionSettings settings;
    settings.show();
    settings.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&settings));
    // The window is shown and active first, so only setStatus hides it; a status without the
    // established text leaves it open.
    settings.setStatus(QStringLiteral("Нет связи"));
    QVERIFY(settings.isVisible());
    settings.setStatus(QStringLiteral("Связь установлена на скорости 19200"));
    QVERIFY(!settings.isVisible());
}

QTEST_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
