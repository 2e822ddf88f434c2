// The lights table class over a bare table widget.
#include "lightstable.h"
#include "qptablewidgetitem.h"

#include <QHeaderView>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>

#include <memory>

using namespace lights;

namespace {

// One row as cells; an absent cell is "<none>".
const QString kNone = QStringLiteral("<none>");

// The texts of the four cells that fill sets. kNone in a field leaves that cell without an item,
// so the tests can reach null cells.
struct RowCells {
    QString link, address, group, serial;
};

// Clears the table and appends one row per entry, leaving the other columns empty. Address and
// Group cells are QpTableWidgetItem; Link and Serial cells are plain items.
void fill(QTableWidget &table, const QList<RowCells> &rows)
{
    table.setRowCount(0);
    for (const RowCells &r : rows) {
        const int row = table.rowCount();
        table.insertRow(row);
        if (r.link != kNone)
            table.setItem(row, Link, new QTableWidgetItem(r.link));
        if (r.address != kNone)
            table.setItem(row, Address, new QpTableWidgetItem(r.address));
        if (r.group != kNone)
            table.setItem(row, Group, new QpTableWidgetItem(r.group));
        if (r.serial != kNone)
            table.setItem(row, Serial, new QTableWidgetItem(r.serial));
    }
}

// Sixteen hex digits in four groups. The tests expect kSerialA to read as 0xEFCDAB8967452301 and
// kSerialB as 0xFF.
const QString kSerialA = QStringLiteral("EFCD AB89 6745 2301");
const QString kSerialB = QStringLiteral("0000 0000 0000 00FF");

} // namespace

// Registers the row list so savedLights_data can pass it as a column.
Q_DECLARE_METATYPE(QList<RowCells>)

class TestLightsTable : public QObject
{
    Q_OBJECT
private slots:
    void groupCellReadings_data();
    void groupCellReadings();
    void findRowMatchesTheExactText();
    void groupsInOrderOfFirstAppearance();
    void groupsSeenAfterEachRow();
    void serialMaps();
    void groupNumbersShown();
    void addressesInGroup_data();
    void addressesInGroup();
    void savedLights_data();
    void savedLights();
    void rowLooks();
    void rowStyleTouchesOnlyWhatChanges();
    void liveRowWalk();
    void sortingPauseSortsAsBefore_data();
    void sortingPauseSortsAsBefore();
    void cellPicturesLookAsDrawn_data();
    void cellPicturesLookAsDrawn();
};

void TestLightsTable::groupCellReadings_data()
{
    // editors is what groupNumber reads and saving is what savedGroupNumber reads. The no-group
    // text gives 0 to both, even with digits after it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("editors");
    QTest::addColumn<int>("saving");
    QTest::newRow("group") << "Группа 12" << 12 << 12;
    QTest::newRow("none") << "Нет группы" << 0 << 0;
    QTest::newRow("none with digits") << "Нет группы 5" << 0 << 0;
    QTest::newRow("bare number") << "7" << 7 << 7;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("no digits") << "Группа" << 0 << 0;
    // Only savedGroupNumber joins digits found anywhere in the text, here 1 and 2 into 12;
    // groupNumber gives 0.
    QTest::newRow("digits scattered") << "Гр1уппа 2" << 0 << 12;
    QTest::newRow("prefix twice") << "Группа Группа 3" << 3 << 3;
}

void TestLightsTable::groupCellReadings()
{
    QFETCH(QString, text);
    QFETCH(int, editors);
    QFETCH(int, saving);
    QCOMPARE(groupNumber(text), editors);
    QCOMPARE(savedGroupNumber(text), saving);
}

void TestLightsTable::findRowMatchesTheExactText()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget,
         {{kNone, kNone, kNone, kNone},
          {kNone, "12", kNone, kNone},
          {kNone, "2", kNone, kNone},
          {kNone, "2", kNone, kNone}});
    // Rows 2 and 3 both hold 2, and the first of them is returned.
    QCOMPARE(table.findRow(2), 2);
    QCOMPARE(table.findRow(12), 1);
    // Matching is on the text, so 02 does not find address 2.
    QCOMPARE(table.findRow(QStringLiteral("02")), -1);
    QCOMPARE(table.findRow(1), -1);
    // A row with no address cell reads as address 0.
    QCOMPARE(table.address(0), 0);
    QCOMPARE(table.address(1), 12);
}

void TestLightsTable::groupsInOrderOfFirstAppearance()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget,
         {{kNone, "4", "Группа 2", kNone},
          {kNone, "1", "Нет группы", kNone},
          {kNone, "9", kNone, kNone}, // no group cell
          {kNone, kNone, "Группа 7", kNone}, // no address cell
          {kNone, "3", "Группа 2", kNone},
          {kNone, "8", "Группа 10", kNone},
          {kNone, "6", "Нет группы", kNone}});
    // Each entry is a group number followed by its addresses in row order, and the groups come in
    // order of first appearance. The no-group text becomes group 0. Rows missing a group or an
    // address cell add nothing, so group 7 never appears.
    const GroupList expected{{2, 4, 3}, {0, 1, 6}, {10, 8}};
    QCOMPARE(table.groups(), expected);

    widget.setRowCount(0);
    QCOMPARE(table.groups(), GroupList());
}

void TestLightsTable::groupsSeenAfterEachRow()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget, {{kNone, "4", "Группа 2", kNone}, {kNone, "9", kNone, kNone}, {kNone, "3", "Нет группы", kNone}});
    QList<GroupList> seen;
    // The callback runs only after rows that add to the list, here rows 0 and 2, each time with
    // the list built so far. The row with no group cell gives no call.
    table.groups([&](const GroupList &list) { seen.append(list); });
    const QList<GroupList> expected{{{2, 4}}, {{2, 4}, {0, 3}}};
    QCOMPARE(seen, expected);
}

void TestLightsTable::serialMaps()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget,
         {{kNone, "5", kNone, kSerialA},
          {kNone, "3", kNone, ""},
          {kNone, "7", kNone, "not hex"},
          {kNone, kNone, kNone, kSerialB},
          {kNone, "9", kNone, kNone},
          {kNone, "5", kNone, kSerialB},
          {kNone, "300", kNone, kSerialA}});

    // Rows without an address cell or a serial cell are left out, while empty and non-hex texts
    // are kept. The later row with address 5 replaces the earlier row's text.
    const SerialTextMap texts{{3, ""}, {5, kSerialB}, {7, "not hex"}, {300, kSerialA}};
    QCOMPARE(table.serialTexts(), texts);

    // The key is the address's low 8 bits: 300 lands on 44.
    const SerialNumberMap numbers{{3, 0}, {5, 0xFF}, {7, 0}, {44, 0xEFCDAB8967452301ULL}};
    QCOMPARE(table.serialNumbers(), numbers);
}

void TestLightsTable::groupNumbersShown()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget,
         {{kNone, "1", "Группа 3", kNone},
          {kNone, "2", "Нет группы", kNone},
          {kNone, kNone, "Группа 1", kNone},
          {kNone, "4", "Группа 3", kNone},
          {kNone, "5", "Группа 20", kNone}});
    // The list is sorted with no repeats and leaves out group 0. It still counts a group whose row
    // has no address cell.
    QCOMPARE(table.groupNumbers(), (QList<int>{1, 3, 20}));
}

void TestLightsTable::addressesInGroup_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("skipNoGroup");
    QTest::addColumn<QList<int>>("addresses");
    // Addresses come in row order; the row with no address cell is skipped.
    QTest::newRow("group 2") << 2 << false << QList<int>{4, 3};
    // The text with no digits reads as 0, so address 8 joins the rows holding the no-group text.
    // skipNoGroup drops those rows, leaving only 8.
    QTest::newRow("no group") << 0 << false << QList<int>{1, 6, 8};
    QTest::newRow("no group, marker skipped") << 0 << true << QList<int>{8};
    // A group that no row holds gives an empty list.
    QTest::newRow("absent") << 5 << false << QList<int>{};
}

void TestLightsTable::addressesInGroup()
{
    QFETCH(int, group);
    QFETCH(bool, skipNoGroup);
    QFETCH(QList<int>, addresses);
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget,
         {{kNone, "4", "Группа 2", kNone},
          {kNone, "1", "Нет группы", kNone},
          {kNone, kNone, "Группа 2", kNone},
          {kNone, "3", "Группа 2", kNone},
          {kNone, "6", "Нет группы", kNone},
          {kNone, "8", "Группа x", kNone}});
    QCOMPARE(table.addressesInGroup(group, skipNoGroup), addresses);
}

void TestLightsTable::savedLights_data()
{
    QTest::addColumn<QList<RowCells>>("rows");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("entries");

    // complete is what savedLights returns, true only when every row could be saved; entries
    // counts the rows it still appended. An empty table is complete.
    QTest::newRow("empty table") << QList<RowCells>{} << true << 0;
    QTest::newRow("two rows") << QList<RowCells>{{kNone, "5", "Группа 12", kSerialA},
                                                 {kNone, "7", "Нет группы", kSerialB}}
                              << true << 2;
    QTest::newRow("empty serial") << QList<RowCells>{{kNone, "5", "Группа 12", kSerialA}, {kNone, "7", "Группа 1", ""}}
                                  << false << 1;
    // Fifteen hex digits are not a serial. Any bad or missing cell leaves its row out and makes
    // the result false.
    QTest::newRow("short serial") << QList<RowCells>{{kNone, "7", "Группа 1", "0000 0000 0000 000"}} << false << 0;
    QTest::newRow("no serial cell") << QList<RowCells>{{kNone, "7", "Группа 1", kNone}} << false << 0;
    QTest::newRow("no group cell") << QList<RowCells>{{kNone, "7", kNone, kSerialA}} << false << 0;
    QTest::newRow("no address cell") << QList<RowCells>{{kNone, kNone, "Группа 1", kSerialA}} << false << 0;
}

void TestLightsTable::savedLights()
{
    QFETCH(QList<RowCells>, rows);
    QFETCH(bool, complete);
    QFETCH(int, entries);
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget, rows);
    QList<SerialEntry> saved;
    QCOMPARE(table.savedLights(saved), complete);
    QCOMPARE(saved.size(), entries);
    if (entries == 2) {
        // Bytes in text order: the first two digits give the first byte.
        QCOMPARE(saved.at(0).address, quint8(5));
        QCOMPARE(saved.at(0).serial, QByteArray::fromHex("EFCDAB8967452301"));
        QCOMPARE(saved.at(0).group, quint8(12));
        QCOMPARE(saved.at(1).address, quint8(7));
        QCOMPARE(saved.at(1).serial, QByteArray::fromHex("00000000000000FF"));
        // The no-group text saves as group 0.
        QCOMPARE(saved.at(1).group, quint8(0));
    }
}

void TestLightsTable::rowLooks()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    // A new row holds only its address cell, which is centred, bold and in the off-line colour, so
    // the row is not yet complete.
    const int row = table.appendAddressRow(5);
    QCOMPARE(table.text(row, Address), QStringLiteral("5"));
    QCOMPARE(table.cell(row, Address)->textAlignment(), int(Qt::AlignCenter));
    QVERIFY(table.cell(row, Address)->font().bold());
    QCOMPARE(table.cell(row, Address)->foreground().color(), offlineColor());
    QVERIFY(!table.complete(row));

    // With every column filled and the mode set, the row is complete and online, and the whole row
    // turns non-bold and red.
    widget.setItem(row, Link, new QTableWidgetItem(onlineText()));
    for (int column : {int(Line), int(Group), int(Temperature), int(Serial)})
        widget.setItem(row, column, new QTableWidgetItem(QStringLiteral("x")));
    table.setModeCell(ModeAlarm, row);
    QVERIFY(table.complete(row));
    QVERIFY(table.online(row));
    QCOMPARE(table.connectedCount(), 1);
    QCOMPARE(table.text(row, Mode), QStringLiteral("Тревожный"));
    for (int column = 0; column < ColumnCount; ++column) {
        QVERIFY(!table.cell(row, column)->font().bold());
        QCOMPARE(table.cell(row, column)->foreground().color(), QColor(Qt::red));
    }

    // A replaced cell takes the row's look again from the link cell.
    widget.setItem(row, Serial, new QTableWidgetItem(QStringLiteral("y")));
    table.restoreRowStyle(row);
    QCOMPARE(table.cell(row, Serial)->foreground().color(), QColor(Qt::red));

    // Mode 50 leaves the mode text empty and returns the row to black.
    table.setModeCell(50, row);
    QCOMPARE(table.text(row, Mode), QString());
    QCOMPARE(table.cell(row, Link)->foreground().color(), QColor(Qt::black));

    // Only the line, mode and temperature cells are removed. After that, the off-line look makes
    // the serial cell bold again through restoreRowStyle.
    table.clearRowLiveCells(row);
    for (int column : {int(Line), int(Mode), int(Temperature)})
        QVERIFY(!table.cell(row, column));
    table.setRowOffline(row);
    table.restoreRowStyle(row);
    QVERIFY(table.cell(row, Serial)->font().bold());

    // Rows that do not exist change nothing.
    table.setRowStyle(7, true, Qt::red);
    table.setModeCell(30, -1);
    table.clearRowLiveCells(3);
    // Still one row: none of the calls above added a row.
    QCOMPARE(widget.rowCount(), 1);
}

void TestLightsTable::rowStyleTouchesOnlyWhatChanges()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    const int row = table.appendAddressRow(5);
    widget.setItem(row, Link, new QTableWidgetItem(onlineText()));
    // Sets the starting look before the spy attaches, so only the later calls are counted. The row
    // has two cells, address and link.
    table.setRowStyle(row, false, Qt::black);

    QSignalSpy changed(widget.model(), &QAbstractItemModel::dataChanged);
    table.setRowStyle(row, false, Qt::black);
    // Repeating the same look emits nothing.
    QCOMPARE(changed.count(), 0);
    table.setRowStyle(row, false, Qt::red);
    QCOMPARE(changed.count(), 2); // one colour per cell
    changed.clear();
    table.setRowStyle(row, true, Qt::red);
    QCOMPARE(changed.count(), 2); // one font per cell
}

void TestLightsTable::liveRowWalk()
{
    QTableWidget widget(0, ColumnCount);
    LightsTable table(&widget);
    fill(widget,
         {{onlineText(), "1", kNone, kNone},
          {offlineText(), "2", kNone, kNone},
          {kNone, "3", kNone, kNone},
          {onlineText(), kNone, kNone, kNone},
          {QStringLiteral("?"), "5", kNone, kNone},
          {onlineText(), "6", kNone, kNone}});
    for (int row = 0; row < widget.rowCount(); ++row)
        widget.setItem(row, Mode, new QTableWidgetItem(QString::number(row)));
    delete widget.takeItem(5, Mode);

    QList<int> rows;
    QList<int> addresses;
    table.forEachLiveRow(Mode, [&](int row, int address, QTableWidgetItem *item) {
        QCOMPARE(item, widget.item(row, Mode));
        rows.append(row);
        addresses.append(address);
    });
    // Only rows 0 and 4 are visited. Row 1 is off line, row 2 has no link cell, row 3 has no
    // address cell and row 5 has no mode cell. Row 4's ? link text still counts as live.
    QCOMPARE(rows, (QList<int>{0, 4}));
    QCOMPARE(addresses, (QList<int>{1, 5}));
}

namespace {

// Changes made to a sorted table in sortingPauseSortsAsBefore, chosen by the change column.
enum Change { LinkOnline, RowStyle, AppendAddress, DropLinkCell, GroupText };

// Rows 1-4 by address, the first two on line, groups 10, 2, none, 3.
void fillForSorting(QTableWidget &widget)
{
    fill(widget,
         {{onlineText(), "1", QStringLiteral("Группа 10"), kSerialA},
          {onlineText(), "2", QStringLiteral("Группа 2"), kSerialA},
          {offlineText(), "3", noGroupText(), kSerialA},
          {offlineText(), "4", QStringLiteral("Группа 3"), kSerialA}});
}

void applyChange(QTableWidget &widget, int change, int address, const QString &text)
{
    // A new LightsTable is built over the same widget on each call. The row is looked up by
    // address first, which AppendAddress ignores.
    LightsTable table(&widget);
    const int row = table.findRow(address);
    switch (change) {
    case LinkOnline:
        widget.setItem(row, Link, new QTableWidgetItem(onlineText()));
        break;
    case RowStyle:
        table.setRowStyle(row, true, Qt::red);
        break;
    case AppendAddress:
        table.appendAddressRow(address);
        break;
    case DropLinkCell:
        delete widget.takeItem(row, Link);
        break;
    case GroupText:
        // Assumes the row has a group cell, which fillForSorting gives every row.
        widget.item(row, Group)->setText(text);
        break;
    }
}

// Every row must have an address cell, as every row in the sorting tests does.
QList<int> addressOrder(const QTableWidget &widget)
{
    QList<int> order;
    for (int row = 0; row < widget.rowCount(); ++row)
        order.append(widget.item(row, Address)->text().toInt());
    return order;
}

} // namespace

void TestLightsTable::sortingPauseSortsAsBefore_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("moves");
    const int down = Qt::DescendingOrder;
    const int up = Qt::AscendingOrder;
    // moves says whether the rows present before the change end up in a different order.
    QTest::newRow("first off-line row comes on line") << int(Link) << down << int(LinkOnline) << 3 << "" << false;
    QTest::newRow("a later off-line row comes on line") << int(Link) << down << int(LinkOnline) << 4 << "" << true;
    QTest::newRow("look of a row in the sort column") << int(Link) << down << int(RowStyle) << 2 << "" << false;
    QTest::newRow("look, ascending") << int(Link) << up << int(RowStyle) << 3 << "" << false;
    // Sorted by address ascending, a new 9 lands after the others, while a new 0 goes first and
    // shifts every earlier row.
    QTest::newRow("new row after the others") << int(Address) << up << int(AppendAddress) << 9 << "" << false;
    QTest::newRow("new row before the others") << int(Address) << up << int(AppendAddress) << 0 << "" << true;
    QTest::newRow("new row without a link cell") << int(Link) << down << int(AppendAddress) << 5 << "" << false;
    QTest::newRow("sort cell taken mid-table") << int(Link) << down << int(DropLinkCell) << 2 << "" << true;
    // These two rows show the Group column sorting by number. As text, changing 10 to 1 would keep
    // that row first, and 9 would move it after 3, the opposite of what is expected.
    QTest::newRow("group read as a number") << int(Group) << up << int(GroupText) << 1 << "Группа 1" << true;
    QTest::newRow("group keeps its place") << int(Group) << up << int(GroupText) << 1 << "Группа 9" << false;
    // A change outside the sort column moves nothing.
    QTest::newRow("other column") << int(Group) << up << int(LinkOnline) << 4 << "" << false;
}

// The pause ends in the order that switching sorting off and on gives, and
// the views hear of a new layout only when a row moved.
void TestLightsTable::sortingPauseSortsAsBefore()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(int, change);
    QFETCH(int, address);
    QFETCH(QString, text);
    QFETCH(bool, moves);

    // Both tables start from the same rows and sort order. paused goes through SortingPause;
    // toggled goes through switching sorting off and on.
    QTableWidget paused(0, ColumnCount);
    QTableWidget toggled(0, ColumnCount);
    for (QTableWidget *w : {&paused, &toggled}) {
        fillForSorting(*w);
        w->setSortingEnabled(true);
        w->sortByColumn(column, Qt::SortOrder(order));
    }
    QCOMPARE(addressOrder(paused), addressOrder(toggled));
    const QList<int> before = addressOrder(paused);

    // Attached before the pause, so any layout change when it ends is counted.
    QSignalSpy layouts(paused.model(), &QAbstractItemModel::layoutChanged);
    {
        // The pause ends when it leaves this scope, after the change has been made.
        SortingPause pause(&paused);
        pause.begin();
        applyChange(paused, change, address, text);
    }
    toggled.setSortingEnabled(false);
    applyChange(toggled, change, address, text);
    toggled.setSortingEnabled(true);

    QVERIFY(paused.isSortingEnabled());
    QCOMPARE(addressOrder(paused), addressOrder(toggled));
    const QList<int> after = addressOrder(paused);
    // Compares only the first before.size() rows, so a row appended at the end does not count as a
    // move.
    QCOMPARE(after.mid(0, before.size()) != before, moves);
    QCOMPARE(layouts.count(), moves ? 1 : 0);
}

void TestLightsTable::cellPicturesLookAsDrawn_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("selection");
    // One row per installed style, once plain and once with a selection.
    for (const QString &style : QStyleFactory::keys()) {
        QTest::newRow(qPrintable(style)) << style << false;
        QTest::newRow(qPrintable(style + QStringLiteral(", selection"))) << style << true;
    }
}

// Cells painted from their pictures, and rows repainted after a batch of
// changes, look exactly as the stock item painting draws them.
void TestLightsTable::cellPicturesLookAsDrawn()
{
    QFETCH(QString, style);
    QFETCH(bool, selection);
    // look is declared before widget, so the widget is destroyed first and never paints with a
    // deleted style; setStyle does not take ownership.
    const std::unique_ptr<QStyle> look(QStyleFactory::create(style));
    QTableWidget widget(0, ColumnCount);
    widget.setStyle(look.get());
    widget.setAlternatingRowColors(true);
    widget.setSelectionBehavior(QAbstractItemView::SelectRows);
    widget.setTextElideMode(Qt::ElideMiddle);
    widget.setWordWrap(false);
    widget.verticalHeader()->hide();
    widget.setColumnWidth(Serial, 60); // elided
    widget.resize(600, 260);
    LightsTable table(&widget);
    // Nine rows with groups cycling 1, 2, 0. Rows 4 and 8 stay off line with no link, temperature
    // or mode cells; the others get a temperature and a mode of 30, 50 or 100.
    for (int a = 1; a <= 9; ++a) {
        const int row = table.appendAddressRow(a);
        widget.setItem(row, Group, new QpTableWidgetItem(groupText(a % 3)));
        widget.setItem(row, Serial, new QTableWidgetItem(kSerialA));
        table.setRowOffline(row);
        if (a % 4 == 0)
            continue;
        widget.setItem(row, Link, new QTableWidgetItem(onlineText()));
        table.setCentredCell(row, Temperature, new QTableWidgetItem(temperatureText(20 - a)));
        table.setModeCell(a % 4 == 3 ? 100 : a % 4 == 2 ? 50 : 30, row);
    }
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    if (selection) {
        // A selected row and, in another, the focused current cell.
        widget.selectRow(2);
        widget.setCurrentCell(4, Group, QItemSelectionModel::NoUpdate);
        widget.setFocus();
    }

    QStyledItemDelegate stock;
    // Parented to the widget, so it is deleted along with it.
    auto *pictures = new CellPictures(&widget);
    // Grabs the window from the screen, so the image holds what was actually painted.
    const auto shown = [&] { return widget.screen()->grabWindow(widget.winId()).toImage(); };
    const auto drawnBy = [&](QAbstractItemDelegate *delegate) {
        widget.setItemDelegate(delegate);
        // repaint paints at once instead of queueing an update, so the grab sees this delegate's
        // drawing.
        widget.viewport()->repaint();
        return shown();
    };
    const QImage drawn = drawnBy(&stock);
    // The first paint with CellPictures must already match the stock drawing and leave pictures
    // behind. The second paints from those pictures and must match as well.
    QCOMPARE(drawnBy(pictures), drawn);
    QVERIFY(pictures->pictureCount() > 0);
    QCOMPARE(drawnBy(pictures), drawn);

    {
        // Modes change only in rows added to the batch. After the scope ends, a few rounds of
        // event processing must give the image the stock delegate paints from scratch, which
        // differs from the first image.
        RowBatch batch(&widget);
        for (int row : {0, 1, 2, 6}) {
            batch.add(row);
            table.setModeCell(row == 1 ? 30 : 100, row);
        }
    }
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    const QImage batched = shown();
    QCOMPARE(batched, drawnBy(&stock));
    QVERIFY(batched != drawn);
}

// QTEST_MAIN creates the application object that the widgets need.
QTEST_MAIN(TestLightsTable)
#include "tst_lightstable.moc"
