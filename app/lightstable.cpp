#include "lightstable.h"

#include "qptablewidgetitem.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>

using namespace lights;

int lights::groupNumber(const QString &text)
{
    if (text == noGroupText())
        return 0;
    QString digits = text;
    digits.remove(QStringLiteral("Группа "));
    return digits.toInt();
}

int lights::savedGroupNumber(const QString &text)
{
    if (text.contains(noGroupText()))
        return 0;
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits.toInt();
}

bool lights::inSortedOrder(const QTableWidget *table)
{
    const int column = table->horizontalHeader()->sortIndicatorSection();
    const bool ascending = table->horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder;
    const QTableWidgetItem *last = nullptr;
    bool ended = false;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, column);
        if (!item) {
            ended = true;
            continue;
        }
        if (ended)
            return false;
        if (last && (ascending ? *item < *last : *last < *item))
            return false;
        last = item;
    }
    return true;
}

SortingPause::~SortingPause()
{
    if (!paused)
        return;
    if (inSortedOrder(table)) {
        // The sort keeps the order: the views have nothing to follow.
        const QSignalBlocker quiet(table->model());
        table->setSortingEnabled(true);
        return;
    }
    table->setSortingEnabled(true);
}

int LightsTable::findRow(const QString &address) const
{
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, Address);
        if (item && item->text() == address)
            return row;
    }
    return -1;
}

int LightsTable::address(int row) const
{
    const QTableWidgetItem *item = table->item(row, Address);
    return item ? item->text().toInt() : 0;
}

bool LightsTable::complete(int row) const
{
    for (int column = 0; column < ColumnCount; ++column) {
        if (!table->item(row, column))
            return false;
    }
    return true;
}

bool LightsTable::online(int row) const
{
    return row >= 0 && text(row, Link) == onlineText();
}

int LightsTable::connectedCount() const
{
    const QString online = onlineText();
    int count = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        count += text(row, Link) == online ? 1 : 0;
    return count;
}

int LightsTable::appendAddressRow(int address)
{
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, Address, centred(new QpTableWidgetItem(QString::number(address))));
    setRowOffline(row);
    return row;
}

QTableWidgetItem *LightsTable::centred(QTableWidgetItem *item)
{
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

void LightsTable::setCentredCell(int row, int column, QTableWidgetItem *item)
{
    table->setItem(row, column, centred(item));
}

void LightsTable::setRowStyle(int row, bool bold, const QColor &color)
{
    if (!hasRow(row))
        return;
    const QBrush brush(color);
    for (int column = 0; column < ColumnCount; ++column) {
        QTableWidgetItem *item = table->item(row, column);
        if (!item)
            continue;
        // The item's own data, not the polished widget's look.
        const QVariant font = item->data(Qt::FontRole);
        if (!font.isValid() || font.value<QFont>().bold() != bold) {
            QFont f = item->font();
            f.setBold(bold);
            item->setFont(f);
        }
        const QVariant foreground = item->data(Qt::ForegroundRole);
        if (!foreground.isValid() || foreground.value<QBrush>() != brush)
            item->setForeground(brush);
    }
}

void LightsTable::clearRowLiveCells(int row)
{
    if (!hasRow(row))
        return;
    for (int column : {int(Line), int(Mode), int(Temperature)})
        delete table->takeItem(row, column);
}

void LightsTable::setModeCell(quint8 mode, int row)
{
    if (!hasRow(row))
        return;
    setCentredCell(row, Mode, new QTableWidgetItem(modeText(mode)));
    setRowStyle(row, false, mode == ModeAlarm ? QColor(Qt::red) : QColor(Qt::black));
}

void LightsTable::restoreRowStyle(int row)
{
    if (!hasRow(row))
        return;
    const QTableWidgetItem *link = table->item(row, Link);
    if (!link)
        return;
    if (link->font().bold()) {
        setRowOffline(row);
        return;
    }
    const bool red = link->foreground().color() == QColor(Qt::red);
    setRowStyle(row, false, red ? QColor(Qt::red) : QColor(Qt::black));
}

GroupList LightsTable::groups(const std::function<void(const GroupList &)> &afterEachRow) const
{
    GroupList list;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        const QTableWidgetItem *groupItem = table->item(row, Group);
        if (!addressItem || !groupItem)
            continue;
        const int g = groupNumber(groupItem->text());
        const int a = addressItem->text().toInt();
        auto it = std::find_if(list.begin(), list.end(), [g](const QList<int> &entry) { return entry.first() == g; });
        if (it != list.end())
            it->append(a);
        else
            list.append(QList<int>{g, a});
        if (afterEachRow)
            afterEachRow(list);
    }
    return list;
}

SerialTextMap LightsTable::serialTexts() const
{
    SerialTextMap map;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        const QTableWidgetItem *serialItem = table->item(row, Serial);
        if (addressItem && serialItem)
            map.insert(addressItem->text().toInt(), serialItem->text());
    }
    return map;
}

SerialNumberMap LightsTable::serialNumbers() const
{
    SerialNumberMap map;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        const QTableWidgetItem *serialItem = table->item(row, Serial);
        if (!addressItem || !serialItem)
            continue;
        QString digits = serialItem->text();
        digits.remove(QLatin1Char(' '));
        bool ok = false;
        const quint64 value = digits.toULongLong(&ok, 16);
        map.insert(quint8(addressItem->text().toInt()), ok ? value : 0);
    }
    return map;
}

QList<int> LightsTable::groupNumbers() const
{
    QSet<QString> seen;
    QList<int> numbers;
    const QString none = noGroupText();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *groupItem = table->item(row, Group);
        if (!groupItem || groupItem->text() == none || seen.contains(groupItem->text()))
            continue;
        seen.insert(groupItem->text());
        numbers.append(groupNumber(groupItem->text()));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

QList<int> LightsTable::addressesInGroup(int group, bool skipNoGroup) const
{
    QList<int> addresses;
    const QString none = noGroupText();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        const QTableWidgetItem *groupItem = table->item(row, Group);
        if (!addressItem || !groupItem)
            continue;
        if (skipNoGroup && groupItem->text() == none)
            continue;
        if (groupNumber(groupItem->text()) == group)
            addresses.append(addressItem->text().toInt());
    }
    return addresses;
}

bool LightsTable::savedLights(QList<SerialEntry> &entries) const
{
    entries.clear();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        const QTableWidgetItem *groupItem = table->item(row, Group);
        const QTableWidgetItem *serialItem = table->item(row, Serial);
        if (!addressItem || !groupItem || !serialItem)
            return false;
        QString digits = serialItem->text();
        digits.remove(QLatin1Char(' '));
        if (digits.size() != 16)
            return false;
        SerialEntry entry;
        entry.address = quint8(addressItem->text().toInt());
        entry.serial.resize(8);
        for (int i = 0; i < 8; ++i)
            entry.serial[i] = char(digits.mid(2 * i, 2).toUInt(nullptr, 16));
        entry.group = quint8(savedGroupNumber(groupItem->text()));
        entries.append(entry);
    }
    return true;
}
