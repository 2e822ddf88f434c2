/*
 * Checks the numeric ordering of QpTableWidgetItem cells and the numberFromText function it is
 * tested through. "Нет группы" text gives 0 even when digits follow. Otherwise every decimal digit
 * is joined into one number, dropping letters and signs. Text with no digits, or a number past 32
 * bits, gives 255. The comparison test pairs the item with a plain QTableWidgetItem, and the sort
 * test runs a real QTableWidget over five mixed cells in both orders.
 */
#include "qptablewidgetitem.h"

#include <QTableWidget>
#include <QTest>

class TestMonitoringItems : public QObject
{
    Q_OBJECT
private slots:
    void numberFromText_data();
    void numberFromText();
    void lessThan_data();
    void lessThan();
    void columnSort_data();
    void columnSort();
};

void TestMonitoringItems::numberFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number");
    QTest::newRow("no group") << QStringLiteral("Нет группы") << 0;
    QTest::newRow("no group then digits") << QStringLiteral("Нет группы 5") << 0;
    // Only the expected 0 tells how this text is read: it still counts as the no-group marker with
    // "Группа" sitting inside it.
    QTest::newRow("marker split by the group word") << QStringLiteral("Нет гГруппаруппы") << 0;
    QTest::newRow("group 2") << QStringLiteral("Группа 2") << 2;
    QTest::newRow("group 10") << QStringLiteral("Группа 10") << 10;
    QTest::newRow("bare") << QStringLiteral("7") << 7;
    QTest::newRow("leading zeros") << QStringLiteral("007") << 7;
    // "A1B2" keeps the digits 1 and 2 in order and drops the letters, so it reads as 12, not 1 or
    // 2.
    QTest::newRow("digits run together") << QStringLiteral("A1B2") << 12;
    QTest::newRow("minus dropped") << QStringLiteral("-5") << 5;
    QTest::newRow("no upper clamp") << QStringLiteral("300") << 300;
    QTest::newRow("empty") << QString() << 255;
    QTest::newRow("letters") << QStringLiteral("abc") << 255;
    QTest::newRow("group word alone") << QStringLiteral("Группа") << 255;
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so it falls back to 255 like
    // text without digits.
    QTest::newRow("beyond 32 bits") << QStringLiteral("4294967296") << 255;
}

void TestMonitoringItems::numberFromText()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    // numberFromText takes its argument by a form that could change it, so the copy proves the
    // caller's text stays unchanged.
    const QString kept = text;
    QCOMPARE(::numberFromText(text), number);
    QCOMPARE(text, kept);
}

void TestMonitoringItems::lessThan_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("less");
    QTest::newRow("no group before group 1") << QStringLiteral("Нет группы") << QStringLiteral("Группа 1") << true;
    QTest::newRow("2 before 10") << QStringLiteral("Группа 2") << QStringLiteral("Группа 10") << true;
    QTest::newRow("10 not before 2") << QStringLiteral("10") << QStringLiteral("2") << false;
    // Equal numbers compare false both ways, so neither cell counts as less than the other.
    QTest::newRow("equal numbers") << QStringLiteral("12") << QStringLiteral("Группа 12") << false;
    QTest::newRow("equal numbers swapped") << QStringLiteral("Группа 12") << QStringLiteral("12") << false;
}

void TestMonitoringItems::lessThan()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, less);
    const QpTableWidgetItem a(left);
    // The right-hand side may be any cell.
    const QTableWidgetItem b(right);
    QCOMPARE(a < b, less);
    // Sorting by number must not change the item's type from the default QTableWidgetItem::Type.
    QCOMPARE(a.type(), int(QTableWidgetItem::Type));
}

void TestMonitoringItems::columnSort_data()
{
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("sorted");
    // The empty cell sorts last when ascending because its number is 255, which is above group 10.
    const QStringList ascending{QStringLiteral("Нет группы"), QStringLiteral("Группа 2"), QStringLiteral("Группа 3"),
                                QStringLiteral("Группа 10"), QString()};
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    QTest::newRow("ascending") << int(Qt::AscendingOrder) << ascending;
    QTest::newRow("descending") << int(Qt::DescendingOrder) << descending;
}

void TestMonitoringItems::columnSort()
{
    QFETCH(int, order);
    QFETCH(QStringList, sorted);
    QTableWidget table(5, 1);
    const QStringList texts{QStringLiteral("Группа 10"), QString(), QStringLiteral("Группа 3"),
                            QStringLiteral("Нет группы"), QStringLiteral("Группа 2")};
    for (int i = 0; i < texts.size(); ++i)
        table.setItem(i, 0, new QpTableWidgetItem(texts.at(i)));
    // The QpTableWidgetItem comparison gives numeric order, so "Группа 10" comes after "Группа 3"
    // rather than before it as text would.
    table.sortItems(0, Qt::SortOrder(order));
    QStringList shown;
    for (int i = 0; i < table.rowCount(); ++i)
        shown << table.item(i, 0)->text();
    QCOMPARE(shown, sorted);
}

QTEST_MAIN(TestMonitoringItems)
#include "tst_monitoring_items.moc"
