// The monitoring handlers of the main window fed with crafted answers.
#include "mainwindowprobe.h"
#include "recordingalarmsound.h"

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

namespace {

// Eight serial bytes in the order they are sent. Full data shows them last to first as EFCD AB89
// 6745 2301, while CMD_GET_SERIAL_NUM shows them in order as 0123 4567 89AB CDEF.
const QList<int> kSerial{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// An off-line full-data answer holds the address, the group and the serial, which is ten values.
// That is shorter than the on-line layout, and the window tells the two layouts apart by length.
QByteArray fullOffline(int address, int group, const QList<int> &serial = kSerial)
{
    return answerFrame(CMD_GET_ADDR_DATA_ALL, QList<int>{address, group} + serial);
}

// Temperature is sent low byte first as a 16-bit two's-complement value. For example, -10 gives
// 0xF6 then 0xFF, followed by a zero byte, the group and the line.
QByteArray fullOnline(int address, int mode, int temperature, int group, int line, const QList<int> &serial = kSerial)
{
    return answerFrame(CMD_GET_ADDR_DATA_ALL,
                       QList<int>{address, mode} + serial
                           + QList<int>{temperature & 0xFF, (temperature >> 8) & 0xFF, 0, group, line});
}

// Status poll: flags (bit 0 sensor on, bit 1 enclosure closed), input
// states 1..8, connected count, light modes by address (2-bit codes).
QByteArray poll(int flags, const QList<int> &inputs, int connected, const QMap<int, int> &codes = {})
{
    // p[0] holds the flags, p[1] and p[2] hold the inputs, p[3] holds the connected count, and 32
    // mode bytes are appended from p[4] onward.
    QList<int> p{flags, 0, 0, connected};
    for (int i = 0; i < 8; ++i)
        p[1 + i / 4] |= (inputs.value(i, 1) & 3) << (2 * (i % 4));
    for (int i = 0; i < 32; ++i)
        p.append(0);
    for (auto it = codes.begin(); it != codes.end(); ++it)
        p[4 + (it.key() - 1) / 4] |= (it.value() & 3) << (2 * ((it.key() - 1) % 4));
    return answerFrame(CMD_GET_ALL_DATA_BITS, p);
}

// State 1 is the normal state, shown as НОРМА.
const QList<int> kAllNormal{1, 1, 1, 1, 1, 1, 1, 1};

// cell() returns this when the row or the item is absent, so a missing cell can be told apart from
// an empty text.
const QString kMissing = QStringLiteral("<none>");
// The colour of a row that is not known to be on line.
const QColor kGrey(150, 150, 150);

} // namespace

// Each test gets a new MainWindow with no port open. Crafted answers go straight into its handlers
// through the probe, and the requests it makes are read from a spy on addRequest.
class TestMonitoring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // lights table
    void storedListMakesTheRows();
    void fullData_data();
    void fullData();
    void lightComingOnlineIsLogged();
    void modeReadKeepsOfflineLook();
    void goingOfflineClearsWhicheverLiveCells();
    void onlineBitmap();
    void connectedAddressList();
    void temperatureBank_data();
    void temperatureBank();
    void serialByteOrders();
    void sortedTableStylesTheRightRow();
    void numericSorting();
    void deletedSerialRemovesRow();
    void fixedColumnWidths();

    // status poll
    void inputState_data();
    void inputState();
    void firstPollAllNormal();
    void lightSensor_data();
    void lightSensor();
    void enclosureOpenSilenceClose();
    void silencedAlarmRestartsOnlyOnChange();
    void stopThenStartInOneAnswer();
    void connectedCountAsksBitmap();
    void modesFollowPoll();
    void missingReadsQueuedUntilIn();
    void readsAskedOnceWhileQueued_data();
    void readsAskedOnceWhileQueued();
    void statusBlockAnswers();

    // reading the stored settings
    void alarmTimeBanks();
    void alarmTimeBanksEndWithTheWindow();
    void binding_data();
    void binding();
    void groupsFromTable();

    // periodic refresh
    void refreshCycle();
    void refreshInterval_data();
    void refreshInterval();
    void refreshStoredListUntilCounted();
    void refreshSkipsBusyQueue();
    void refreshStopsWhenNotConnected();

private:
    // A new probe over whatever window is current, so it stays valid after
    // alarmTimeBanksEndWithTheWindow replaces the window.
    MainWindowProbe probe() const { return MainWindowProbe(window); }
    // The first argument of each addRequest emission since the last clear, as three-byte requests.
    QList<QByteArray> requests() const;
    // The window does not ask again for a read that is still queued in the worker, so both the spy
    // and the worker's list are cleared.
    void clearRequests();
    // Looks up the row by the address text in column 1, so the lookup still works after sorting;
    // returns -1 if the address has no row.
    int row(int address) const;
    QString cell(int address, int column) const;
    void makeOnline(const QList<int> &addresses, int mode = 30);
    void feedAllStored();

    // Installed as the alarm sound for the whole run, so no real sound plays and every Play and
    // Stop call is recorded.
    RecordingAlarmSound sound;
    MainWindow *window = nullptr;
    // Created in init and deleted in cleanup before the window it watches.
    QSignalSpy *spy = nullptr;
};

void TestMonitoring::initTestCase()
{
    // Installed once for every test; cleanupTestCase removes it.
    AlarmSound::install(&sound);
}

void TestMonitoring::cleanupTestCase()
{
    AlarmSound::install(nullptr);
}

void TestMonitoring::init()
{
    sound.clear();
    window = new MainWindow();
    spy = new QSignalSpy(window, &MainWindow::addRequest);
}

void TestMonitoring::cleanup()
{
    delete spy;
    delete window;
    window = nullptr;
}

QList<QByteArray> TestMonitoring::requests() const
{
    QList<QByteArray> out;
    for (const QList<QVariant> &args : qAsConst(*spy))
        out << args.at(0).toByteArray();
    return out;
}

void TestMonitoring::clearRequests()
{
    spy->clear();
    // Clearing the worker's list too means that reads asked for earlier no longer count as queued.
    probe().work()->clearRequestList();
}

int TestMonitoring::row(int address) const
{
    QTableWidget *t = probe().table();
    for (int r = 0; r < t->rowCount(); ++r) {
        if (t->item(r, 1) && t->item(r, 1)->text() == QString::number(address))
            return r;
    }
    return -1;
}

QString TestMonitoring::cell(int address, int column) const
{
    const int r = row(address);
    // A missing row and a missing item both come back as kMissing.
    const QTableWidgetItem *item = r < 0 ? nullptr : probe().table()->item(r, column);
    return item ? item->text() : kMissing;
}

void TestMonitoring::makeOnline(const QList<int> &addresses, int mode)
{
    MainWindowProbe p = probe();
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, addresses));
    for (int a : addresses)
        p.answer(fullOnline(a, mode, 20, a % 3, 1));
    clearRequests();
}

// Each request is a command byte followed by two argument bytes, with each value cut down to a
// byte.
static QByteArray request(int command, int a = 0, int b = 0)
{
    QByteArray r(3, '\0');
    r[0] = char(command);
    r[1] = char(a);
    r[2] = char(b);
    return r;
}

void TestMonitoring::storedListMakesTheRows()
{
    MainWindowProbe p = probe();
    // The stored list makes one row per address with only the address cell, shown grey, bold and
    // centred, and asks for full data for each address in list order.
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {1, 2, 5}));
    QCOMPARE(p.table()->rowCount(), 3);
    for (int a : {1, 2, 5}) {
        const int r = row(a);
        QVERIFY(r >= 0);
        for (int c = 0; c < 7; ++c)
            QCOMPARE(p.table()->item(r, c) != nullptr, c == 1);
        const QTableWidgetItem *item = p.table()->item(r, 1);
        QCOMPARE(item->textAlignment(), int(Qt::AlignCenter));
        QVERIFY(item->font().bold());
        QCOMPARE(item->foreground().color(), kGrey);
    }
    QCOMPARE(requests(),
             (QList<QByteArray>{request(CMD_GET_ADDR_DATA_ALL, 1), request(CMD_GET_ADDR_DATA_ALL, 2),
                                request(CMD_GET_ADDR_DATA_ALL, 5)}));
    QCOMPARE(p.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("3"));

    // Full data of a light that is not stored makes no row.
    p.answer(fullOnline(9, 30, 20, 1, 1));
    QCOMPARE(p.table()->rowCount(), 3);

    // A shorter list removes the rows whose addresses are gone, and the stored-count label follows
    // the list.
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {1, 5}));
    QCOMPARE(row(2), -1);
    QCOMPARE(p.table()->rowCount(), 2);
    QCOMPARE(p.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("2"));

    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {}));
    QCOMPARE(p.table()->rowCount(), 0);
    QCOMPARE(p.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("0"));
}

void TestMonitoring::fullData_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("logged");

    // Full data shows the serial bytes from last to first.
    const QString serial = QStringLiteral("EFCD AB89 6745 2301");
    QTest::newRow("offline")
        << fullOffline(5, 0)
        << QStringList{QStringLiteral("Отключен"), kMissing, QStringLiteral("Нет группы"), kMissing, kMissing, serial}
        << true << kGrey
        << QStringLiteral("Получены данные светильника|Связь: Отключен; Адрес: 5; Группа: 0; Серийный номер: %1;|")
               .arg(serial);
    // Mode 100 is the alarm mode: red text, not bold, with the temperature shown signed.
    QTest::newRow("online alarm")
        << fullOnline(5, 100, -10, 3, 2)
        << QStringList{QStringLiteral("Подключен"), QStringLiteral("Линия 2"), QStringLiteral("Группа 3"),
                       QStringLiteral("Тревожный"), QStringLiteral("-10 °С"),  serial}
        << false << QColor(Qt::red)
        << QStringLiteral("Получены данные светильника|Связь: Подключен; Адрес: 5; Линия: 2; Группа: 3; Режим: 100; "
                          "Температура: -10 °С; Серийный номер: %1;|")
               .arg(serial);
    // An unknown mode leaves the mode cell empty rather than absent, and the text turns black.
    QTest::newRow("online unknown mode")
        << fullOnline(5, 50, 21, 0, 1) << QStringList{QStringLiteral("Подключен"),  QStringLiteral("Линия 1"),
                                                      QStringLiteral("Нет группы"), QString(),
                                                      QStringLiteral("21 °С"),      serial}
        << false << QColor(Qt::black)
        << QStringLiteral("Получены данные светильника|Связь: Подключен; Адрес: 5; Линия: 1; Группа: 0; Режим: 50; "
                          "Температура: 21 °С; Серийный номер: %1;|")
               .arg(serial);
    // 30 characters: neither layout.
    QByteArray odd = answerFrame(CMD_GET_ADDR_DATA_ALL, {5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Eleven values match neither layout, so the row keeps only its address cell, stays grey and
    // bold, and nothing is logged.
    QTest::newRow("other length") << odd << QStringList{kMissing, kMissing, kMissing, kMissing, kMissing, kMissing}
                                  << true << kGrey << QString();
}

void TestMonitoring::fullData()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, cells);
    QFETCH(bool, bold);
    QFETCH(QColor, color);
    QFETCH(QString, logged);
    MainWindowProbe p = probe();
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {5}));
    // The mark is taken after the stored list, so only what the full-data answer logs is counted.
    const LogMark before;
    p.answer(answer);
    // Column 1 holds the address and is checked through row(), not here.
    const int columns[] = {0, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(cell(5, columns[i]), cells.at(i));
    for (int c = 0; c < 7; ++c) {
        const QTableWidgetItem *item = p.table()->item(row(5), c);
        if (!item)
            continue;
        QCOMPARE(item->font().bold(), bold);
        QCOMPARE(item->foreground().color(), color);
    }
    const QStringList entries = before.entries();
    if (logged.isEmpty())
        QVERIFY(entries.isEmpty());
    else
        QCOMPARE(entries, QStringList{logged});
}

void TestMonitoring::lightComingOnlineIsLogged()
{
    MainWindowProbe p = probe();
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {5}));
    p.answer(fullOffline(5, 3));
    const LogMark before;
    // Going from off line to on line logs the change first, followed by the data line.
    p.answer(fullOnline(5, 30, 20, 3, 2));
    const QStringList entries = before.entries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first(), QStringLiteral("Изменилось состояние светильника|Адрес: 5|Подключен"));
}

void TestMonitoring::modeReadKeepsOfflineLook()
{
    MainWindowProbe p = probe();
    // Row 4 has no data yet, row 5 is off line and row 6 is on line.
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {4, 5, 6}));
    p.answer(fullOffline(5, 3));
    p.answer(fullOnline(6, 30, 20, 3, 2));
    // Off line, and a row still waiting for its data: no live cells, no on-line look.
    for (int a : {4, 5}) {
        // A short data answer is the address, the mode and the temperature bytes.
        p.answer(answerFrame(CMD_GET_ADDR_DATA_LESS, {a, 100, 25, 0}));
        QCOMPARE(cell(a, 4), kMissing);
        QCOMPARE(cell(a, 5), kMissing);
        QVERIFY(p.table()->item(row(a), 1)->font().bold());
        QCOMPARE(p.table()->item(row(a), 1)->foreground().color(), kGrey);
    }
    // 0xFB and 0xFF, read low byte first, give 0xFFFB, which is -5.
    p.answer(answerFrame(CMD_GET_ADDR_DATA_LESS, {6, 100, 0xFB, 0xFF}));
    QCOMPARE(cell(6, 4), QStringLiteral("Тревожный"));
    QCOMPARE(cell(6, 5), QStringLiteral("-5 °С"));
    // The alarm mode turns the status column red as well.
    QCOMPARE(p.table()->item(row(6), 0)->foreground().color(), QColor(Qt::red));
}

void TestMonitoring::goingOfflineClearsWhicheverLiveCells()
{
    MainWindowProbe p = probe();
    makeOnline({1, 2});
    // A row that lost its line cell still loses mode and temperature.
    delete p.table()->takeItem(row(1), 2);
    p.answer(fullOffline(1, 1));
    QCOMPARE(cell(1, 4), kMissing);
    QCOMPARE(cell(1, 5), kMissing);
    delete p.table()->takeItem(row(2), 2);
    // A bitmap of all zeros marks every row off line.
    p.answer(answerFrame(CMD_GET_ALL_ADDR_ON_LINE_BITS, QList<int>(16, 0)));
    QCOMPARE(cell(2, 0), QStringLiteral("Отключен"));
    QCOMPARE(cell(2, 4), kMissing);
    QCOMPARE(cell(2, 5), kMissing);
}

void TestMonitoring::onlineBitmap()
{
    MainWindowProbe p = probe();
    // Address 128 is the last bit of the bitmap.
    makeOnline({1, 2, 3, 128});
    p.answer(fullOffline(1, 1));
    clearRequests();
    // Sixteen bytes give one bit per address: address a is bit (a-1)%8 of byte (a-1)/8. Byte 0 bit
    // 0 is address 1 and byte 15 bit 7 is address 128.
    QList<int> bits(16, 0);
    bits[0] = 0x01;
    bits[15] = 0x80;
    const LogMark before;
    p.answer(answerFrame(CMD_GET_ALL_ADDR_ON_LINE_BITS, bits));
    // Only light 1, which the table showed as off line but the bitmap shows as on, is asked for
    // its full data.
    QCOMPARE(requests(), QList<QByteArray>{request(CMD_GET_ADDR_DATA_ALL, 1)});
    for (int a : {2, 3}) {
        QCOMPARE(cell(a, 0), QStringLiteral("Отключен"));
        QCOMPARE(cell(a, 2), kMissing);
        QCOMPARE(cell(a, 4), kMissing);
        QCOMPARE(cell(a, 5), kMissing);
        // The group cell takes on the bold off-line look.
        QVERIFY(p.table()->item(row(a), 3)->font().bold());
    }
    QCOMPARE(cell(128, 0), QStringLiteral("Подключен"));
    // Only the two lights that changed are logged; 128 stays on line and writes nothing.
    QCOMPARE(before.entries(),
             (QStringList{QStringLiteral("Изменилось состояние светильника|Адрес: 2|Отключен"),
                          QStringLiteral("Изменилось состояние светильника|Адрес: 3|Отключен")}));
}

void TestMonitoring::connectedAddressList()
{
    MainWindowProbe p = probe();
    makeOnline({1, 2, 3});
    delete p.table()->takeItem(row(1), 6);
    // As many addresses as rows: nobody is taken off line.
    p.answer(answerFrame(CMD_GET_ALL_ADDR, {1, 7, 9}));
    QCOMPARE(cell(2, 0), QStringLiteral("Подключен"));
    clearRequests();
    p.answer(answerFrame(CMD_GET_ALL_ADDR, {1, 7}));
    // Light 1, whose serial cell was removed above, is the only one asked for full data.
    QCOMPARE(requests(), QList<QByteArray>{request(CMD_GET_ADDR_DATA_ALL, 1)});
    QCOMPARE(cell(1, 0), QStringLiteral("Подключен"));
    // Light 2 is missing from the shorter list, so it goes off line and loses its live cells.
    QCOMPARE(cell(2, 0), QStringLiteral("Отключен"));
    QCOMPARE(cell(2, 4), kMissing);
    // An address that is listed but not stored gets no row.
    QCOMPARE(row(7), -1);
}

void TestMonitoring::temperatureBank_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<QString>("at33");
    // Bank k covers addresses 32k+1 to 32k+32, so bank 1 reaches address 33 and bank 0 does not;
    // bank 4 lies beyond addresses 1 to 128.
    QTest::newRow("bank 1") << 1 << QStringLiteral("-1 °С");
    QTest::newRow("bank 0 misses 33") << 0 << QStringLiteral("20 °С");
    QTest::newRow("bank 4 ignored") << 4 << QStringLiteral("20 °С");
}

void TestMonitoring::temperatureBank()
{
    QFETCH(int, bank);
    QFETCH(QString, at33);
    MainWindowProbe p = probe();
    makeOnline({1, 33, 64, 65});
    p.answer(fullOffline(64, 1));
    QList<int> payload{bank};
    // Each temperature is a signed byte: entry 0 is 0xFF, which is -1, entry 31 is 0x7F, which is
    // 127, and every other entry is 5.
    for (int k = 0; k < 32; ++k)
        payload << (k == 0 ? 0xFF : k == 31 ? 0x7F : 5);
    p.answer(answerFrame(CMD_GET_LIGHTS_TEMPERATURE_BANK, payload));
    QCOMPARE(cell(33, 5), at33);
    QCOMPARE(cell(1, 5), bank == 0 ? QStringLiteral("-1 °С") : QStringLiteral("20 °С"));
    // An off-line light gets no temperature cell.
    QCOMPARE(cell(64, 5), kMissing);
    // Address 65 is in neither bank 0 nor bank 1, so it keeps the 20 °С from its full data.
    QCOMPARE(cell(65, 5), QStringLiteral("20 °С"));
    if (bank == 1)
        QCOMPARE(p.table()->item(row(33), 5)->textAlignment(), int(Qt::AlignCenter));
}

void TestMonitoring::serialByteOrders()
{
    MainWindowProbe p = probe();
    makeOnline({5});
    QCOMPARE(cell(5, 6), QStringLiteral("EFCD AB89 6745 2301"));
    // This answer shows the bytes in the order received and gives the cell the normal look, unlike
    // full data.
    p.answer(answerFrame(CMD_GET_SERIAL_NUM, QList<int>{5} + kSerial));
    QCOMPARE(cell(5, 6), QStringLiteral("0123 4567 89AB CDEF"));
    const QTableWidgetItem *item = p.table()->item(row(5), 6);
    QVERIFY(!item->font().bold());
    QCOMPARE(item->foreground().color(), QColor(Qt::black));
}

void TestMonitoring::sortedTableStylesTheRightRow()
{
    MainWindowProbe p = probe();
    makeOnline({1, 2, 3});
    // After sorting, row indexes no longer follow the order the rows were added, so styling has to
    // find each row by its address.
    p.table()->sortByColumn(0, Qt::AscendingOrder);
    QList<int> bits(16, 0);
    bits[0] = 0x05; // 1 and 3 stay
    p.answer(answerFrame(CMD_GET_ALL_ADDR_ON_LINE_BITS, bits));
    QCOMPARE(cell(2, 0), QStringLiteral("Отключен"));
    // Light 2's serial cell turns bold when it goes off line.
    QVERIFY(p.table()->item(row(2), 6)->font().bold());
    for (int a : {1, 3}) {
        QCOMPARE(cell(a, 0), QStringLiteral("Подключен"));
        QVERIFY(!p.table()->item(row(a), 6)->font().bold());
        QCOMPARE(cell(a, 2), QStringLiteral("Линия 1"));
    }
}

void TestMonitoring::numericSorting()
{
    MainWindowProbe p = probe();
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {10, 2, 1, 20}));
    p.answer(fullOnline(10, 30, 20, 0, 1));
    p.answer(fullOnline(2, 30, 20, 10, 1));
    p.answer(fullOnline(1, 30, 20, 2, 1));
    p.answer(fullOnline(20, 30, 20, 3, 1));
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < p.table()->rowCount(); ++r)
            out << p.table()->item(r, c)->text();
        return out;
    };
    // Addresses sort by number, 1, 2, 10, 20, not as text, which would put 10 before 2.
    p.table()->sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(column(1), (QStringList{"1", "2", "10", "20"}));
    // Groups also sort by number, with group 0 (Нет группы) first and group 10 after group 3.
    p.table()->sortByColumn(3, Qt::AscendingOrder);
    QCOMPARE(column(3),
             (QStringList{QStringLiteral("Нет группы"), QStringLiteral("Группа 2"), QStringLiteral("Группа 3"),
                          QStringLiteral("Группа 10")}));
    // A later answer keeps the order.
    p.answer(fullOnline(20, 30, 20, 1, 1));
    // Address 20 moves to group 1 and is re-placed by the active sort, so group 3 drops out of the
    // list.
    QCOMPARE(column(3),
             (QStringList{QStringLiteral("Нет группы"), QStringLiteral("Группа 1"), QStringLiteral("Группа 2"),
                          QStringLiteral("Группа 10")}));
}

void TestMonitoring::deletedSerialRemovesRow()
{
    MainWindowProbe p = probe();
    makeOnline({1, 2, 3});
    // Deleting a serial removes that light's row, but the stored-count label keeps its earlier
    // value of 3.
    p.answer(answerFrame(CMD_DEL_SERIAL_NUM, {2}));
    QCOMPARE(row(2), -1);
    QCOMPARE(p.table()->rowCount(), 2);
    QCOMPARE(p.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("3"));
}

void TestMonitoring::fixedColumnWidths()
{
    MainWindowProbe p = probe();
    makeOnline({1, 2, 3});
    const QHeaderView *header = p.table()->horizontalHeader();
    // No column sizes itself to its contents: the default width is 80 and the last section
    // stretches.
    for (int c = 0; c < 7; ++c)
        QVERIFY(header->sectionResizeMode(c) != QHeaderView::ResizeToContents);
    QCOMPARE(header->defaultSectionSize(), 80);
    QVERIFY(header->stretchLastSection());
    QCOMPARE(header->sectionSize(1), 80);
}

void TestMonitoring::inputState_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("alarm");
    // For each state: the label text, its style and whether it counts as an alarm. Short circuit
    // and break share the dark yellow style.
    const struct {
        int state;
        const char *text;
        const char *style;
        bool alarm;
    } states[] = {{0, "КОРОТКОЕ ЗАМЫКАНИЕ", "color: #B8860B;", true},
                  {1, "НОРМА", "color: green; ", false},
                  {2, "ТРЕВОГА", "color: red; ", true},
                  {3, "ОБРЫВ", "color: #B8860B;", true}};
    // Indexes 0, 3, 4 and 7 are the first and last inputs of the two input bytes, so the bit
    // boundaries are covered.
    for (int input : {0, 3, 4, 7}) {
        for (const auto &s : states) {
            QTest::addRow("input %d state %d", input + 1, s.state)
                << input << s.state << QString::fromUtf8(s.text) << QString::fromUtf8(s.style) << s.alarm;
        }
    }
}

void TestMonitoring::inputState()
{
    QFETCH(int, input);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(bool, alarm);
    MainWindowProbe p = probe();
    // The first poll sets a baseline, and the second changes only the input under test.
    p.answer(poll(0x03, kAllNormal, 0));
    QList<int> inputs = kAllNormal;
    inputs[input] = state;
    p.answer(poll(0x03, inputs, 0));
    QLabel *label = window->findChild<QLabel *>(QStringLiteral("label_INP%1").arg(input + 1));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->styleSheet(), style);
    QLabel *caption = window->findChild<QLabel *>(QStringLiteral("label_InpName%1").arg(input + 1));
    // An input's caption is bold while that input is in alarm.
    QCOMPARE(caption->styleSheet(),
             alarm ? QStringLiteral("font-weight: bold;") : QStringLiteral("font-weight: normal;"));
    QCOMPARE(p.ui()->pushButton_AlarmSound->isEnabled(), alarm);
    QCOMPARE(p.player()->isPlaying(), alarm);
    if (alarm)
        QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    else
        QCOMPARE(sound.count(RecordingAlarmSound::Play), 0);
}

void TestMonitoring::firstPollAllNormal()
{
    MainWindowProbe p = probe();
    const LogMark before;
    // Flags 0x03 mean the sensor is on and the enclosure is closed.
    p.answer(poll(0x03, kAllNormal, 0));
    for (int i = 1; i <= 8; ++i) {
        QLabel *label = window->findChild<QLabel *>(QStringLiteral("label_INP%1").arg(i));
        QCOMPARE(label->text(), QStringLiteral("НОРМА"));
        QCOMPARE(label->styleSheet(), QStringLiteral("color: green; "));
    }
    QCOMPARE(p.ui()->label_INP9->text(), QStringLiteral("ВКЛ"));
    QCOMPARE(p.ui()->label_case->text(), QStringLiteral("Корпус закрыт"));
    QCOMPARE(p.ui()->label_case->styleSheet(), QStringLiteral("background-color: green; font-weight: normal;"));
    QCOMPARE(p.ui()->label_CNT_ADDR->text(), QStringLiteral("0"));
    QCOMPARE(p.ui()->label_CONNECTED_ADDRS->text(), QStringLiteral("Подключено светильников: "));
    QVERIFY(!p.ui()->pushButton_AlarmSound->isEnabled());
    // A connected count of 0 asks for no on-line bitmap.
    QVERIFY(!requests().contains(request(CMD_GET_ALL_ADDR_ON_LINE_BITS)));
    QCOMPARE(sound.count(RecordingAlarmSound::Play), 0);
    // The poll answer writes no log line.
    QVERIFY(before.entries().isEmpty());
}

void TestMonitoring::lightSensor_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("sensor");
    QTest::newRow("on") << 0x03 << QStringLiteral("ВКЛ");
    QTest::newRow("off") << 0x02 << QStringLiteral("ВЫКЛ");
}

void TestMonitoring::lightSensor()
{
    QFETCH(int, flags);
    QFETCH(QString, sensor);
    MainWindowProbe p = probe();
    // XOR with 0x01 flips the sensor bit, so the second poll is a change: 0x03 gives 0x02 first,
    // and 0x02 gives 0x03 first.
    p.answer(poll(flags ^ 0x01, kAllNormal, 0));
    p.answer(poll(flags, kAllNormal, 0));
    QCOMPARE(p.ui()->label_INP9->text(), sensor);
}

void TestMonitoring::enclosureOpenSilenceClose()
{
    MainWindowProbe p = probe();
    QLabel *tamper = p.ui()->label_case;
    p.answer(poll(0x03, kAllNormal, 0));
    // Flags 0x01 clear bit 1, which means the enclosure is open while the sensor stays on.
    p.answer(poll(0x01, kAllNormal, 0));
    QCOMPARE(tamper->text(), QStringLiteral("Корпус вскрыт"));
    QCOMPARE(tamper->styleSheet(), QStringLiteral("background-color: red; font-weight: bold;"));
    QVERIFY(p.ui()->pushButton_AlarmSound->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);

    const LogMark before;
    // Silencing stops playback, disables the button, removes the bold from the tamper label and
    // writes one log line.
    QTest::mouseClick(p.ui()->pushButton_AlarmSound, Qt::LeftButton);
    QVERIFY(!p.player()->isPlaying());
    QVERIFY(!p.ui()->pushButton_AlarmSound->isEnabled());
    QCOMPARE(sound.calls().last().event, RecordingAlarmSound::Stop);
    QCOMPARE(tamper->styleSheet(), QStringLiteral("background-color: red; font-weight: normal;"));
    QCOMPARE(before.entries(), QStringList{QStringLiteral("Сброс звуковой сигнализации||")});

    // Closing with an input still in alarm: green, not bold, alarm stays off.
    QList<int> inputs = kAllNormal;
    inputs[2] = 2;
    p.answer(poll(0x01, inputs, 0));
    QTest::mouseClick(p.ui()->pushButton_AlarmSound, Qt::LeftButton);
    // Closing after silencing with an input still in alarm gives a style with no font-weight part
    // at all.
    p.answer(poll(0x03, inputs, 0));
    QCOMPARE(tamper->styleSheet(), QStringLiteral("background-color: green;"));
    p.answer(poll(0x03, kAllNormal, 0));
    QCOMPARE(tamper->styleSheet(), QStringLiteral("background-color: green; font-weight: normal;"));

    // Closing before the alarm was silenced stays bold until it ends.
    p.answer(poll(0x01, inputs, 0));
    // Closing while the alarm is still sounding keeps the label bold and the sound playing until
    // every input is back to normal.
    p.answer(poll(0x03, inputs, 0));
    QCOMPARE(tamper->styleSheet(), QStringLiteral("background-color: green; font-weight: bold;"));
    QVERIFY(p.player()->isPlaying());
    p.answer(poll(0x03, kAllNormal, 0));
    QVERIFY(!p.player()->isPlaying());
    QCOMPARE(tamper->styleSheet(), QStringLiteral("background-color: green; font-weight: normal;"));
}

void TestMonitoring::silencedAlarmRestartsOnlyOnChange()
{
    MainWindowProbe p = probe();
    QList<int> inputs = kAllNormal;
    inputs[0] = 2;
    p.answer(poll(0x03, inputs, 0));
    QVERIFY(p.player()->isPlaying());
    QTest::mouseClick(p.ui()->pushButton_AlarmSound, Qt::LeftButton);
    // Repeating the same states does not restart a silenced alarm.
    p.answer(poll(0x03, inputs, 0));
    QVERIFY(!p.player()->isPlaying());
    // Input 6 going into short circuit is a new change, so the alarm restarts and the button is
    // enabled again.
    inputs[5] = 0;
    p.answer(poll(0x03, inputs, 0));
    QVERIFY(p.player()->isPlaying());
    QVERIFY(p.ui()->pushButton_AlarmSound->isEnabled());
}

void TestMonitoring::stopThenStartInOneAnswer()
{
    MainWindowProbe p = probe();
    p.answer(poll(0x03, {2, 1, 1, 1, 1, 1, 1, 1}, 0));
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    // Input 1 back to normal stops the alarm, input 2 in alarm starts it again.
    p.answer(poll(0x03, {1, 2, 1, 1, 1, 1, 1, 1}, 0));
    QVERIFY(p.player()->isPlaying());
    QVERIFY(p.ui()->pushButton_AlarmSound->isEnabled());
    QCOMPARE(p.ui()->label_INP2->text(), QStringLiteral("ТРЕВОГА"));
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 2, 1000);
    QCOMPARE(sound.count(RecordingAlarmSound::Stop), 1);
    // One loop only: the next pass comes about 2 s later, not two of them.
    QTest::qWait(2400);
    QCOMPARE(sound.count(RecordingAlarmSound::Play), 3);
    p.answer(poll(0x03, kAllNormal, 0));
    QVERIFY(!p.player()->isPlaying());
}

void TestMonitoring::connectedCountAsksBitmap()
{
    MainWindowProbe p = probe();
    // The first count only sets a baseline, and a repeated count asks for nothing; only the change
    // from 4 to 5 asks for the bitmap, once.
    p.answer(poll(0x03, kAllNormal, 4));
    QVERIFY(!requests().contains(request(CMD_GET_ALL_ADDR_ON_LINE_BITS)));
    clearRequests();
    p.answer(poll(0x03, kAllNormal, 4));
    QVERIFY(!requests().contains(request(CMD_GET_ALL_ADDR_ON_LINE_BITS)));
    p.answer(poll(0x03, kAllNormal, 5));
    QCOMPARE(requests().count(request(CMD_GET_ALL_ADDR_ON_LINE_BITS)), 1);
    QCOMPARE(p.ui()->label_CNT_ADDR->text(), QStringLiteral("5"));
}

void TestMonitoring::modesFollowPoll()
{
    MainWindowProbe p = probe();
    // Mode 0 to begin with, and light 9 is then taken off line.
    makeOnline({7, 8, 9}, 0);
    p.answer(fullOffline(9, 1));
    // Code 3 is alarm and turns the address red, code 0 is off, and the code for off-line light 9
    // is ignored.
    p.answer(poll(0x03, kAllNormal, 2, {{7, 3}, {8, 0}, {9, 2}}));
    QCOMPARE(cell(7, 4), QStringLiteral("Тревожный"));
    QCOMPARE(p.table()->item(row(7), 1)->foreground().color(), QColor(Qt::red));
    QCOMPARE(cell(8, 4), QStringLiteral("Выкл"));
    QCOMPARE(cell(9, 4), kMissing);
    // Code 2 is standby, and the red colour returns to black.
    p.answer(poll(0x03, kAllNormal, 2, {{7, 2}, {8, 1}}));
    QCOMPARE(cell(7, 4), QStringLiteral("Дежурный"));
    QCOMPARE(p.table()->item(row(7), 1)->foreground().color(), QColor(Qt::black));
}

void TestMonitoring::missingReadsQueuedUntilIn()
{
    MainWindowProbe p = probe();
    // The first poll asks for every stored setting that has not been read yet, in this order: the
    // 16 alarm-time banks, the firmware version and the 8 bindings.
    p.answer(poll(0x03, kAllNormal, 0));
    QList<QByteArray> expected;
    for (int b = 0; b < 16; ++b)
        expected << request(CMD_GET_ALARM_TIME_BANK, b);
    expected << request(CMD_GET_FIRM_VERSION);
    for (int i = 0; i < 8; ++i)
        expected << request(CMD_GET_BINDING, i);
    QCOMPARE(requests(), expected);

    // Further polls before the reads went out ask for none of them again;
    // once the queue has let them go, the next poll asks for them anew, and
    // a read still queued is left alone.
    p.answer(poll(0x03, kAllNormal, 0));
    p.answer(poll(0x03, kAllNormal, 0));
    QCOMPARE(requests(), expected);
    clearRequests();
    // Binding 5 is queued again by hand, so the next poll asks for every read except that one. In
    // the spy, binding 5 comes first because it was emitted first.
    window->sendRequest(CMD_GET_BINDING, 5, 0);
    p.answer(poll(0x03, kAllNormal, 0));
    QList<QByteArray> again = expected;
    again.removeOne(request(CMD_GET_BINDING, 5));
    again.prepend(request(CMD_GET_BINDING, 5));
    QCOMPARE(requests(), again);
    clearRequests();

    // Once every answer has arrived, a poll asks for nothing more.
    for (int b = 0; b < 16; ++b)
        p.answer(answerFrame(CMD_GET_ALARM_TIME_BANK, QList<int>{b} + QList<int>(16, 0)));
    for (int i = 0; i < 8; ++i)
        p.answer(answerFrame(CMD_GET_BINDING, {i, 1, i + 1, 30, 100}));
    p.answer(answerFrame(CMD_GET_FIRM_VERSION, {1, 7}));
    clearRequests();
    p.answer(poll(0x03, kAllNormal, 0));
    QVERIFY(requests().isEmpty());
}

using Frames = QList<QByteArray>;

void TestMonitoring::readsAskedOnceWhileQueued_data()
{
    QTest::addColumn<Frames>("answers"); // each fed twice, in turn
    QTest::addColumn<Frames>("expected");
    // Lights 1, 4 and 7 in group 1, 5 in group 2; inputs 1 and 2 on group 1.
    const QByteArray group1 = request(CMD_GET_ADDR_DATA_LESS, 1) + request(CMD_GET_ADDR_DATA_LESS, 4)
        + request(CMD_GET_ADDR_DATA_LESS, 7);
    // Cuts a run of three-byte requests back into separate frames.
    auto split = [](const QByteArray &rs) {
        Frames out;
        for (int i = 0; i < rs.size(); i += 3)
            out << rs.mid(i, 3);
        return out;
    };
    // Writing input 0's binding rereads that binding and the short data of the group 1 lights 1, 4
    // and 7. Feeding the answer twice still asks for each read once.
    QTest::newRow("binding written") << Frames{answerFrame(CMD_SET_BINDING, {0})}
                                     << split(request(CMD_GET_BINDING, 0) + group1);
    // Input 1 is on the same group, so the group's reads are not asked for again and only binding
    // 1 is added.
    QTest::newRow("two inputs on one group")
        << Frames{answerFrame(CMD_SET_BINDING, {0}), answerFrame(CMD_SET_BINDING, {1})}
        << split(request(CMD_GET_BINDING, 0) + group1 + request(CMD_GET_BINDING, 1));
    QTest::newRow("group mode") << Frames{answerFrame(CMD_SET_GROUP_LIGHT, {1})} << split(group1);
    // A light moved to another group has its full data reread.
    QTest::newRow("light moved to a group")
        << Frames{answerFrame(CMD_SET_ADDR_GROUP, {5})} << split(request(CMD_GET_ADDR_DATA_ALL, 5));
    // Only the newly stored addresses 9 and 10 are asked for.
    QTest::newRow("stored list with new lights")
        << Frames{answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {1, 4, 5, 7, 9, 10})}
        << split(request(CMD_GET_ADDR_DATA_ALL, 9) + request(CMD_GET_ADDR_DATA_ALL, 10));
    // The count goes from 4 to 3 and is fed twice, then to 2 and fed twice; the bitmap is asked
    // for once because it is still queued.
    QTest::newRow("connected count changed")
        << Frames{poll(0x03, kAllNormal, 3), poll(0x03, kAllNormal, 2)}
        << split(request(CMD_GET_ALL_ADDR_ON_LINE_BITS));
}

// Answers that ask for reads (an acknowledgement's read-backs, a list's
// new rows) ask for none that still waits in the queue.
void TestMonitoring::readsAskedOnceWhileQueued()
{
    QFETCH(Frames, answers);
    QFETCH(Frames, expected);
    MainWindowProbe p = probe();
    // Marking the settings as read keeps the poll below from asking for them.
    p.allStoredSettingsIn();
    makeOnline({1, 4, 5, 7});
    // Light 5 is moved to group 2, and lights 1, 4 and 7 are put in group 1.
    p.answer(fullOnline(5, 30, 20, 2, 1));
    for (int a : {1, 4, 7})
        p.answer(fullOnline(a, 30, 20, 1, 1));
    p.answer(poll(0x03, kAllNormal, 4));
    // Binding layout: input, group count, the groups, then the short-circuit and break reactions.
    // Inputs 0 and 1 are bound to group 1, and the rest have no groups.
    for (int i = 0; i < 8; ++i)
        p.answer(answerFrame(CMD_GET_BINDING, i < 2 ? QList<int>{i, 1, 1, 30, 100} : QList<int>{i, 0, 30, 100}));
    clearRequests();

    for (const QByteArray &a : answers) {
        p.answer(a);
        p.answer(a);
    }
    QCOMPARE(requests(), expected);
    // Once they have left the queue, the same answers ask again.
    clearRequests();
    for (const QByteArray &a : answers)
        p.answer(a);
    QCOMPARE(requests(), expected);
}

void TestMonitoring::statusBlockAnswers()
{
    MainWindowProbe p = probe();
    // Too short: nothing changes.
    QByteArray shortAnswer = answerFrame(CMD_GET_INPUTS, QList<int>(12, 1)).left(31);
    p.statusBlock(shortAnswer);
    QCOMPARE(p.ui()->label_INP1->text(), QStringLiteral("неизвестно"));

    const LogMark before;
    p.answer(answerFrame(CMD_GET_INPUTS, {1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1}));
    QCOMPARE(p.ui()->label_INP1->text(), QStringLiteral("НОРМА"));
    QCOMPARE(p.ui()->label_INP2->text(), QStringLiteral("КОРОТКОЕ ЗАМЫКАНИЕ"));
    QCOMPARE(p.ui()->label_case->text(), QStringLiteral("Корпус закрыт"));
    const QStringList entries = before.entries();
    QVERIFY(entries.contains(QStringLiteral("Получено состояние тревожного входа|Вход 1: НОРМА|")));
    // An input in short circuit writes no 'received' line, while inputs in the normal state do.
    QVERIFY(!entries.contains(QStringLiteral("Получено состояние тревожного входа|Вход 2: КОРОТКОЕ ЗАМЫКАНИЕ|")));
    QVERIFY(entries.contains(QStringLiteral("Изменилось состояние датчика вскрытия корпуса|Корпус закрыт|")));

    // Records of address and mode (and temperature).
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {3, 4}));
    clearRequests();
    // Twelve status values are followed by address and mode pairs. Light 3 becomes an alarm, and
    // both 3 and the unstored 9 are asked for full data.
    p.answer(answerFrame(CMD_GET_IMPORTANT_DATA_FAST,
                         QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0} + QList<int>{3, 100, 9, 30}));
    QCOMPARE(cell(3, 0), QStringLiteral("Подключен"));
    QCOMPARE(cell(3, 4), QStringLiteral("Тревожный"));
    QCOMPARE(requests(), (QList<QByteArray>{request(CMD_GET_ADDR_DATA_ALL, 3), request(CMD_GET_ADDR_DATA_ALL, 9)}));
    QCOMPARE(p.ui()->label_CNT_ADDR->text(), QStringLiteral("0"));
    QCOMPARE(p.ui()->label_CNT_ADDRS_IN_MEM->text(), QStringLiteral("2"));
    // The second fast layout also carries two temperature bytes per light: 0xFE and 0xFF give -2.
    p.answer(answerFrame(CMD_GET_IMPORTANT_DATA_FAST2, QList<int>(12, 1) + QList<int>{4, 30, 0xFE, 0xFF}));
    QCOMPARE(cell(4, 0), QStringLiteral("Подключен"));
    QCOMPARE(cell(4, 4), QStringLiteral("Дежурный"));
    QCOMPARE(cell(4, 5), QStringLiteral("-2 °С"));
}

void TestMonitoring::alarmTimeBanks()
{
    MainWindowProbe p = probe();
    QSignalSpy received(window, &MainWindow::alarmTimesReceived);
    QList<int> times;
    // Each time is sent low byte first, so 300 becomes 44 then 1.
    for (int k = 0; k < 8; ++k)
        times << (300 + k) % 256 << (300 + k) / 256;
    const LogMark before;
    p.answer(answerFrame(CMD_GET_ALARM_TIME_BANK, QList<int>{15} + times));
    // Bank 15 fills indexes 120 to 127, which the log numbers from 1 as groups 121 to 128.
    QCOMPARE(p.alarmTimes().at(120), 300);
    QCOMPARE(p.alarmTimes().at(127), 307);
    QVERIFY(before.entries().first().startsWith(QStringLiteral("Получено время тревожного освещения|гр121 = 300с,")));
    // Bank 16 is out of range and does not count toward the full set of banks 0 to 15.
    p.answer(answerFrame(CMD_GET_ALARM_TIME_BANK, QList<int>{16} + times));
    QCOMPARE(received.count(), 0);
    for (int b = 0; b < 15; ++b)
        p.answer(answerFrame(CMD_GET_ALARM_TIME_BANK, QList<int>{b} + times));
    QCOMPARE(received.count(), 1);
    QVERIFY(p.alarmTimesIn());
    const LogMark after;
    // Once all banks are in, a later bank emits the signal again but writes no log line.
    p.answer(answerFrame(CMD_GET_ALARM_TIME_BANK, QList<int>{3} + times));
    QCOMPARE(received.count(), 2);
    QVERIFY(after.lines().isEmpty());
}

// Banks a closed window read do not count in the next window's reading.
void TestMonitoring::alarmTimeBanksEndWithTheWindow()
{
    auto banks = [&](int from, int to) {
        // Sends a bank number followed by 16 zero bytes, built as raw data.
        for (int b = from; b <= to; ++b)
            probe().answer(answerFrameData(CMD_GET_ALARM_TIME_BANK, QByteArray(1, char(b)) + QByteArray(16, '\0')));
    };
    banks(0, 14);
    QVERIFY(!probe().alarmTimesIn());
    // Replacing the window drops the banks already read, so bank 15 together with banks 0 to 14 is
    // needed in the new window.
    cleanup();
    init();
    banks(15, 15);
    QVERIFY(!probe().alarmTimesIn());
    banks(0, 14);
    QVERIFY(probe().alarmTimesIn());
}

void TestMonitoring::binding_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("taken");
    QTest::newRow("whole") << answerFrame(CMD_GET_BINDING, {2, 2, 5, 7, 30, 100}) << true;
    // N = 3 announced, two groups and the reactions present: the break
    // reaction would come from the checksum.
    QTest::newRow("three short") << answerFrame(CMD_GET_BINDING, {2, 3, 5, 7, 30, 100}) << false;
    // The announced count of 4 runs past the payload.
    QTest::newRow("count beyond payload") << answerFrame(CMD_GET_BINDING, {2, 4, 5, 7, 30, 100}) << false;
    // Input 8 is outside the inputs 0 to 7.
    QTest::newRow("input 8") << answerFrame(CMD_GET_BINDING, {8, 2, 5, 7, 30, 100}) << false;
}

void TestMonitoring::binding()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, taken);
    MainWindowProbe p = probe();
    const LogMark before;
    p.answer(answer);
    QCOMPARE(p.bindingReceived(2), taken);
    // A rejected answer leaves that input's binding as {0}.
    QCOMPARE(p.bindings().at(2), taken ? (QList<int>{5, 7, 30, 100}) : QList<int>{0});
    if (taken) {
        QCOMPARE(
            before.entries(),
            QStringList{QStringLiteral("Получена привязка к входу 3|Группы: 5, 7, при КЗ - 30, при ОБРЫВ - 100, |")});
        // The same binding arriving again writes no second log line.
        p.answer(answer);
        QCOMPARE(before.entries().size(), 1);
    }
}

void TestMonitoring::groupsFromTable()
{
    MainWindowProbe p = probe();
    p.answer(answerFrame(CMD_GET_ALL_ADDR_IN_MEM, {1, 2, 3, 4}));
    p.answer(fullOffline(3, 2));
    p.answer(fullOnline(1, 30, 20, 2, 1));
    p.answer(fullOnline(2, 30, 20, 0, 1));
    // Each entry is a group followed by its addresses. The off-line light 3 counts, but light 4,
    // which has no data, does not.
    QCOMPARE(p.groups(), (GroupList{{2, 1, 3}, {0, 2}}));
}

void TestMonitoring::refreshCycle()
{
    MainWindowProbe p = probe();
    // Refresh only works with the connected view shown, and a count of 0 keeps it from asking for
    // the stored list.
    p.settings()->showConnected();
    p.ui()->label_CNT_ADDRS_IN_MEM->setText(QStringLiteral("0"));
    QStringList sent;
    for (int tick = 0; tick < 12; ++tick) {
        clearRequests();
        p.refresh();
        const QList<QByteArray> r = requests();
        QVERIFY(r.size() <= 1);
        // The second byte of a temperature request is the bank number.
        sent << (r.isEmpty() ? QStringLiteral("-") : QString::number(int(r.first().at(1))));
        if (!r.isEmpty())
            QCOMPARE(int(quint8(r.first().at(0))), int(CMD_GET_LIGHTS_TEMPERATURE_BANK));
    }
    // The cycle is shared by the program's life; find where this run stands.
    const QString joined = sent.join(QString());
    // The cycle is four banks followed by a silent tick. Twelve ticks starting from any point in a
    // 5-tick cycle fit inside four repeats: an offset of at most 4, plus 12, is at most 20.
    QVERIFY2(QStringLiteral("0123-0123-0123-0123-").contains(joined), qPrintable(joined));
}

void TestMonitoring::refreshInterval_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("interval");
    // The poll interval shrinks as the rate grows: 500 ms at 9600, 375 ms at 19200, and 250 ms
    // from 38400 up.
    QTest::newRow("9600") << 9600 << 500;
    QTest::newRow("19200") << 19200 << 375;
    QTest::newRow("38400") << 38400 << 250;
    QTest::newRow("57600") << 57600 << 250;
}

void TestMonitoring::refreshInterval()
{
    QFETCH(int, baud);
    QFETCH(int, interval);
    MainWindowProbe p = probe();
    p.settings()->showConnected();
    p.work()->setBaudRate(baud);
    // The timer is started at 500 first so that refresh has to reset the interval itself.
    p.pollTimer()->start(500);
    p.refresh();
    QCOMPARE(p.pollTimer()->interval(), interval);
    QVERIFY(p.pollTimer()->isActive());
}

void TestMonitoring::refreshStoredListUntilCounted()
{
    MainWindowProbe p = probe();
    p.settings()->showConnected();
    int stored = 0;
    for (int tick = 0; tick < 5; ++tick) {
        clearRequests();
        p.refresh();
        const QList<QByteArray> r = requests();
        // Over five ticks, banks 1 to 3 each come once and also ask for the stored list; bank 0
        // and the silent tick do not.
        if (r.size() == 2) {
            QCOMPARE(r.at(1), request(CMD_GET_ALL_ADDR_IN_MEM));
            QVERIFY(r.at(0).at(1) != 0);
            ++stored;
        }
    }
    QCOMPARE(stored, 3);
    // Once the stored count is known, refresh stops asking for the list.
    p.ui()->label_CNT_ADDRS_IN_MEM->setText(QStringLiteral("0"));
    for (int tick = 0; tick < 5; ++tick) {
        clearRequests();
        p.refresh();
        QVERIFY(!requests().contains(request(CMD_GET_ALL_ADDR_IN_MEM)));
    }
}

void TestMonitoring::refreshSkipsBusyQueue()
{
    MainWindowProbe p = probe();
    p.settings()->showConnected();
    p.ui()->label_CNT_ADDRS_IN_MEM->setText(QStringLiteral("0"));
    // Advance to a tick that sends, then hold the queue busy.
    clearRequests();
    while (requests().isEmpty())
        p.refresh();
    // If the bank sent was 3, next is 4, which is the silent slot.
    const int next = requests().first().at(1) + 1;
    // Three queued requests count as a busy queue, and the ticks below are skipped.
    for (int i = 0; i < 3; ++i)
        p.work()->addToRequestList(request(CMD_GET_FIRM_VERSION));
    spy->clear();
    p.refresh();
    p.refresh();
    QVERIFY(requests().isEmpty());
    clearRequests();
    // The skipped ticks did not move the cycle on, so this tick sends the bank that follows.
    p.refresh();
    if (next <= 3)
        QCOMPARE(requests(), QList<QByteArray>{request(CMD_GET_LIGHTS_TEMPERATURE_BANK, next)});
    else
        QVERIFY(requests().isEmpty());
}

void TestMonitoring::refreshStopsWhenNotConnected()
{
    MainWindowProbe p = probe();
    p.pollTimer()->start(500);
    // Without the connected view, refresh stops the timer and sends nothing.
    p.refresh();
    QVERIFY(!p.pollTimer()->isActive());
    QVERIFY(requests().isEmpty());

    p.settings()->showConnected();
    // A Нет связи status stops the timer in the same way.
    p.ui()->label_STATUS->setText(QStringLiteral("Нет связи"));
    p.pollTimer()->start(500);
    p.refresh();
    QVERIFY(!p.pollTimer()->isActive());
    QVERIFY(requests().isEmpty());

    p.ui()->label_STATUS->setText(QStringLiteral("..."));
    p.pollTimer()->start(500);
    p.setBootloaderMode(true);
    // In bootloader mode the ticks send nothing, but the timer keeps running.
    for (int i = 0; i < 6; ++i)
        p.tick();
    QVERIFY(requests().isEmpty());
    QVERIFY(p.pollTimer()->isActive());
    p.setBootloaderMode(false);
}

QTEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
