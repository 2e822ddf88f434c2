/*
 * Helpers around a QTableWidget of lights with one row per address. They read the group and serial
 * columns into lists and maps, set row styles, and provide two scoped helpers that pause sorting
 * and batch row repaints. CellPictures is a delegate that caches rendered cell images, keyed by
 * every input that changes a cell's look, and paints normally whenever that cannot be done
 * exactly. The LightsTable readers fetch cells by column and skip or reject rows with a missing
 * item, so rows still being filled in are tolerated.
 */
#include "lightstable.h"

#include "qptablewidgetitem.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QPaintEngine>
#include <QPainter>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>

#include <cmath>

#include <algorithm>

using namespace lights;

// Example: "Группа 5" gives 5, and the no-group text gives 0. Any other text that does not parse
// also gives 0.
int lights::groupNumber(const QString &text)
{
    if (text == noGroupText())
        return 0;
    QString digits = text;
    digits.remove(QStringLiteral("Группа "));
    return digits.toInt();
}

// Keeps every digit wherever it stands, so "Группа 12" gives 12. Any text containing the no-group
// text gives 0.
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

// Checks the sort column in the indicator's direction. Rows without an item there must all come
// last, and equal neighbours pass because only a strict inversion fails.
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
    // The table is already in order, so sorting is re-enabled with the model's signals blocked and
    // the views receive no layout change. Otherwise sorting is re-enabled normally, so the views
    // follow the reorder.
    if (inSortedOrder(table)) {
        // The sort keeps the order: the views have nothing to follow.
        const QSignalBlocker quiet(table->model());
        table->setSortingEnabled(true);
        return;
    }
    table->setSortingEnabled(true);
}

void RowBatch::add(int row)
{
    // The first row blocks the model's signals and remembers whether they were already blocked.
    if (!quiet) {
        wasBlocked = table->model()->blockSignals(true);
        quiet = true;
    }
    // The row's band with its grid line, so that bands of neighbours join.
    dirty += QRect(0, table->rowViewportPosition(row), table->viewport()->width(), table->rowHeight(row));
}

RowBatch::~RowBatch()
{
    // Restores the earlier blocked state instead of unblocking, so an outer blocker still holds.
    // It then repaints the collected region once.
    if (!quiet)
        return;
    table->model()->blockSignals(wasBlocked);
    table->viewport()->update(dirty);
}

namespace {

// Room for the cells' pictures, in kilobytes: a few looks of every cell a
// window of the table shows.
constexpr int kPictureBudget = 16 * 1024;

// A solid, untransformed brush is fully described by its colour, which is what the key stores.
bool plain(const QBrush &brush)
{
    return brush.style() == Qt::SolidPattern && brush.transform().isIdentity();
}

// Whole offsets and ratios keep a cached image aligned to device pixels.
bool whole(qreal value)
{
    return value == std::floor(value);
}

} // namespace

// The cache's cost is counted in kilobytes. QCache evicts the least recently used pictures once
// the budget is exceeded.
CellPictures::CellPictures(QAbstractItemView *view) : QStyledItemDelegate(view), pictures(kPictureBudget)
{ }

bool CellPictures::Key::operator==(const Key &o) const
{
    return text == o.text && size == o.size && textColour == o.textColour && state == o.state && features == o.features
        && background == o.background && base == o.base && alignment == o.alignment && elide == o.elide
        && direction == o.direction && position == o.position && group == o.group && format == o.format
        && decorationSelected == o.decorationSelected && ratio == o.ratio && palette == o.palette && style == o.style
        && font == o.font;
}

// Hashes only some of the fields that operator== compares, so equal keys still hash equal.
size_t lights::qHash(const CellPictures::Key &key, size_t seed)
{
    return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.textColour, key.state, key.features,
                      key.font.bold());
}

void CellPictures::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto *view = qobject_cast<const QAbstractItemView *>(opt.widget);
    const QPaintEngine *engine = painter->paintEngine();
    const QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    const QImage *target
        = device && device->devType() == QInternal::Image ? static_cast<const QImage *>(device) : nullptr;
    const QTransform transform = painter->deviceTransform();
    const qreal ratio = painter->device()->devicePixelRatio();
    const QWidget *viewport = view ? view->viewport() : nullptr;
    const QPalette::ColorGroup group = opt.palette.currentColorGroup();
    // Caching needs an RGB32 or premultiplied ARGB32 image target, a whole-pixel translation, and
    // no decoration, check box, focus or editor. It also needs no style sheet and an opaque, plain
    // viewport background, because the picture bakes that background in. Anything else paints
    // directly.
    const bool cacheable = view && target
        && (target->format() == QImage::Format_RGB32 || target->format() == QImage::Format_ARGB32_Premultiplied)
        && !opt.rect.isEmpty() && transform.type() <= QTransform::TxTranslate && whole(transform.dx())
        && whole(transform.dy()) && whole(ratio) && painter->opacity() == 1.0
        && painter->compositionMode() == QPainter::CompositionMode_SourceOver
        && !(opt.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator))
        && !(opt.state & (QStyle::State_Editing | QStyle::State_HasFocus))
        && !view->style()->inherits("QStyleSheetStyle") && viewport->autoFillBackground()
        && !viewport->testAttribute(Qt::WA_OpaquePaintEvent) && !viewport->testAttribute(Qt::WA_NoSystemBackground)
        && plain(viewport->palette().brush(group, viewport->backgroundRole()))
        && viewport->palette().color(group, viewport->backgroundRole()).alpha() == 255
        && plain(opt.palette.brush(group, QPalette::Text)) && plain(opt.palette.brush(group, QPalette::AlternateBase))
        && plain(opt.palette.brush(group, QPalette::Highlight))
        && (opt.backgroundBrush.style() == Qt::NoBrush || plain(opt.backgroundBrush));
    if (!cacheable) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    Key key;
    key.text = opt.text;
    key.font = opt.font;
    key.size = opt.rect.size();
    key.palette = view->palette().cacheKey();
    key.style = view->style();
    key.textColour = opt.palette.color(group, QPalette::Text).rgba();
    // 0 stands for no background brush.
    key.background = opt.backgroundBrush.style() == Qt::NoBrush ? 0 : opt.backgroundBrush.color().rgba();
    key.base = viewport->palette().color(group, viewport->backgroundRole()).rgba();
    key.state = int(opt.state);
    key.features = int(opt.features);
    key.alignment = int(opt.displayAlignment);
    key.elide = int(opt.textElideMode);
    key.direction = int(opt.direction);
    key.position = int(opt.viewItemPosition);
    key.group = int(group);
    key.format = int(target->format());
    key.decorationSelected = opt.showDecorationSelected;
    key.ratio = ratio;

    if (const QImage *picture = pictures.object(key)) {
        // The picture carries the device pixel ratio, so it covers the cell's logical rectangle.
        painter->drawImage(opt.rect.topLeft(), *picture);
        return;
    }
    // The size is in device pixels: a 40×20 cell at ratio 2 becomes 80×40 pixels, filled first
    // with the viewport's background.
    auto *image = new QImage(opt.rect.size() * ratio, target->format());
    image->setDevicePixelRatio(ratio);
    image->fill(QColor::fromRgba(key.base));
    {
        QPainter p(image);
        // All render hints are cleared, then the target painter's hints are copied.
        p.setRenderHints(p.renderHints(), false);
        p.setRenderHints(painter->renderHints());
        p.setFont(painter->font());
        p.setPen(painter->pen());
        p.setBrush(painter->brush());
        p.setLayoutDirection(painter->layoutDirection());
        // What the view draws under the cell, then the cell.
        QStyleOptionViewItem moved = option;
        // The untouched option is used because the base paint fills it from the index itself.
        moved.rect.moveTo(0, 0);
        view->style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &moved, &p, view);
        QStyledItemDelegate::paint(&p, moved, index);
    }
    // The image is drawn before insert, because QCache may delete an item whose cost exceeds its
    // budget.
    painter->drawImage(opt.rect.topLeft(), *image);
    // The cost is in kilobytes with a minimum of 1: 80×40 pixels at 4 bytes each is 12800 bytes, a
    // cost of 12.
    pictures.insert(key, image, int(qMax<qsizetype>(1, image->sizeInBytes() / 1024)));
}

// Returns the first row whose address text matches exactly, or -1.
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
    // Returns 0 when the cell is missing or its text is not a number.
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
    // A negative row, such as an unfound -1 from findRow, is never online.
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
    // The new row has only its address cell and is then given the offline look.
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
    // takeItem hands each live cell over, and it is deleted; the row's other cells stay.
    for (int column : {int(Line), int(Mode), int(Temperature)})
        delete table->takeItem(row, column);
}

void LightsTable::setModeCell(quint8 mode, int row)
{
    if (!hasRow(row))
        return;
    setCentredCell(row, Mode, new QTableWidgetItem(modeText(mode)));
    // A row in alarm mode turns red, every other mode black, both not bold.
    setRowStyle(row, false, mode == ModeAlarm ? QColor(Qt::red) : QColor(Qt::black));
}

void LightsTable::restoreRowStyle(int row)
{
    if (!hasRow(row))
        return;
    const QTableWidgetItem *link = table->item(row, Link);
    if (!link)
        return;
    // The Link cell's look decides: bold means the offline look is applied again, otherwise red or
    // black follows its colour.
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
        // Each entry is the group number followed by its addresses, in order of first appearance.
        // Rows (5, Группа 2), (7, no group), (9, Группа 2) give [[2, 5, 9], [0, 7]]. The callback
        // receives the list built so far.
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
        // If an address repeats, the later row's serial replaces the earlier one.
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
        // Spaces are removed and the rest is read as hex; unreadable text maps to 0. The address
        // is cut to 8 bits.
        map.insert(quint8(addressItem->text().toInt()), ok ? value : 0);
    }
    return map;
}

QList<int> LightsTable::unreadAddresses() const
{
    QList<int> addresses;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *addressItem = table->item(row, Address);
        if (addressItem && !table->item(row, Serial))
            addresses.append(addressItem->text().toInt());
    }
    // Addresses of rows without a serial cell, sorted with duplicates removed.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

QList<int> LightsTable::groupNumbers() const
{
    QSet<QString> seen;
    QList<int> numbers;
    const QString none = noGroupText();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *groupItem = table->item(row, Group);
        // Distinct group texts are collected, excluding the no-group text, and their numbers are
        // returned sorted.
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
        // Without skipNoGroup, group 0 matches the no-group rows, because groupNumber gives 0 for
        // them.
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
        // All or nothing: a missing cell or a serial that is not 16 hex digits returns false,
        // leaving the entries added so far.
        if (!addressItem || !groupItem || !serialItem)
            return false;
        QString digits = serialItem->text();
        digits.remove(QLatin1Char(' '));
        if (digits.size() != 16)
            return false;
        SerialEntry entry;
        entry.address = quint8(addressItem->text().toInt());
        entry.serial.resize(8);
        // Each pair of hex digits becomes one byte, first pair first: "01 A2 …" gives 0x01, 0xA2.
        // An unreadable pair gives 0.
        for (int i = 0; i < 8; ++i)
            entry.serial[i] = char(digits.mid(2 * i, 2).toUInt(nullptr, 16));
        entry.group = quint8(savedGroupNumber(groupItem->text()));
        entries.append(entry);
    }
    return true;
}
