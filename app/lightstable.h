#pragma once

#include "configuration.h"
#include "editortypes.h"

#include <QCache>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRegion>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>

// Columns and cell texts of the lights table.
namespace lights {

enum Column { Link = 0, Address, Line, Group, Mode, Temperature, Serial, ColumnCount };

inline QString onlineText()
{
    return QStringLiteral("Подключен");
}
inline QString offlineText()
{
    return QStringLiteral("Отключен");
}
inline QString noGroupText()
{
    return QStringLiteral("Нет группы");
}
inline QString groupText(int group)
{
    return group == 0 ? noGroupText() : QStringLiteral("Группа %1").arg(group);
}
inline QString lineText(int line)
{
    return QStringLiteral("Линия %1").arg(line);
}
// Degree sign and the Cyrillic capital Es.
inline QString temperatureText(int degrees)
{
    return QStringLiteral("%1 \u00B0\u0421").arg(degrees);
}
inline QString modeText(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("Выкл");
    case 30:
        return QStringLiteral("Дежурный");
    case 100:
        return QStringLiteral("Тревожный");
    default:
        return QString();
    }
}
// 16 upper-case hex digits in four groups of four.
inline QString serialText(quint64 value)
{
    const QString digits = QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')).toUpper();
    return digits.mid(0, 4) + QLatin1Char(' ') + digits.mid(4, 4) + QLatin1Char(' ') + digits.mid(8, 4)
        + QLatin1Char(' ') + digits.mid(12, 4);
}

inline QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// Group cell as the editors read it: "Нет группы" is 0, otherwise the number
// left once every "Группа " is removed (0 when it is not a number).
int groupNumber(const QString &text);
// Group cell as saving reads it: a text holding "Нет группы" is 0, otherwise
// the number formed by all its decimal digits (0 when there are none).
int savedGroupNumber(const QString &text);

// Row looks.
inline QColor offlineColor()
{
    return QColor(150, 150, 150);
}

// True when re-sorting the table by its sort column and order would leave
// every row where it is: rows with a cell in that column come first, in
// order, those without it after them.
bool inSortedOrder(const QTableWidget *table);

// Keeps the table's sorting off from the first change until the guard
// ends, so that row indices stay valid; no change, no re-sort. A re-sort
// that moves no row is done without the views laying the table out again.
class SortingPause
{
public:
    explicit SortingPause(QTableWidget *table) : table(table) { }
    ~SortingPause();
    void begin()
    {
        if (!paused && table->isSortingEnabled()) {
            table->setSortingEnabled(false);
            paused = true;
        }
    }
    SortingPause(const SortingPause &) = delete;
    SortingPause &operator=(const SortingPause &) = delete;

private:
    QTableWidget *table;
    bool paused = false;
};

// Holds back the model's per-cell change signals while rows change, then
// repaints the changed rows as one region: a row whose look changes would
// otherwise ask for a repaint of each of its cells apart. Ends before the
// sorting pause of the same changes, which may move rows.
class RowBatch
{
public:
    explicit RowBatch(QTableWidget *table) : table(table) { }
    ~RowBatch();
    // Called before the row's first change.
    void add(int row);
    RowBatch(const RowBatch &) = delete;
    RowBatch &operator=(const RowBatch &) = delete;

private:
    QTableWidget *table;
    QRegion dirty;
    bool quiet = false;
    bool wasBlocked = false;
};

// The stock item painting, kept as pictures: a cell is drawn once for each
// look it takes (text, font, colours, size, state) and copied from then on.
// The picture holds the row background the view paints under the cell, so
// it is taken only on a window's own image with a plain opaque background
// and no style sheet; elsewhere, for the focused cell and for cells with an
// icon or a check box, cells are drawn as usual.
class CellPictures : public QStyledItemDelegate
{
public:
    explicit CellPictures(QAbstractItemView *view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    int pictureCount() const { return int(pictures.count()); }

    struct Key {
        QString text;
        QFont font;
        QSize size;
        qint64 palette = 0;
        const void *style = nullptr;
        QRgb textColour = 0, background = 0, base = 0;
        int state = 0, features = 0, alignment = 0, elide = 0, direction = 0, position = 0, group = 0, format = 0;
        bool decorationSelected = false;
        qreal ratio = 1;
        bool operator==(const Key &o) const;
    };

private:
    mutable QCache<Key, QImage> pictures;
};

size_t qHash(const CellPictures::Key &key, size_t seed = 0);

} // namespace lights

// The lights table over its widget: the only store of per-light data.
// Rows are found by their address text; a row need not have all seven
// cells. Row indices are the widget's current ones: callers that change
// cells keep sorting paused (lights::SortingPause) while they use an index.
class LightsTable
{
public:
    explicit LightsTable(QTableWidget *table = nullptr) : table(table) { }
    void setWidget(QTableWidget *widget) { table = widget; }
    QTableWidget *widget() const { return table; }

    int rowCount() const { return table->rowCount(); }
    // First row whose address cell reads exactly `address`, or -1.
    int findRow(const QString &address) const;
    int findRow(int address) const { return findRow(QString::number(address)); }
    QTableWidgetItem *cell(int row, int column) const { return table->item(row, column); }
    QString text(int row, int column) const { return lights::cellText(table, row, column); }
    // The address cell read as a decimal number, 0 when missing or not a number.
    int address(int row) const;
    bool complete(int row) const;
    bool online(int row) const;
    int connectedCount() const;

    // Appends a row holding only its address cell, in the off-line look; returns its index.
    int appendAddressRow(int address);
    // Puts a new centred cell into the row.
    void setCentredCell(int row, int column, QTableWidgetItem *item);
    static QTableWidgetItem *centred(QTableWidgetItem *item);

    // Font bold flag and text colour of every cell the row has; a cell is
    // touched only where its look differs.
    void setRowStyle(int row, bool bold, const QColor &color);
    void setRowOffline(int row) { setRowStyle(row, true, lights::offlineColor()); }
    // Deletes the line, mode and temperature cells, whichever the row has.
    void clearRowLiveCells(int row);
    // A new centred mode cell, then the on-line look (red for alarm).
    void setModeCell(quint8 mode, int row);
    // The row's look again after a cell was replaced, read from its link cell.
    void restoreRowStyle(int row);

    // Calls fn(row, address, cell) for every row that is not off line (its
    // link cell exists and does not read "Отключен") and has an address cell
    // and a cell in `column`; address is the address text as a number.
    template <typename Fn> void forEachLiveRow(int column, Fn fn) const
    {
        const QString offline = lights::offlineText();
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem *link = table->item(row, lights::Link);
            const QTableWidgetItem *addressItem = table->item(row, lights::Address);
            QTableWidgetItem *item = table->item(row, column);
            if (!link || !addressItem || !item || link->text() == offline)
                continue;
            fn(row, addressItem->text().toInt(), item);
        }
    }

    // ---- queries of the editors and saving ----

    // Group number followed by member addresses, one list per group in the
    // order of first appearance, addresses in row order; group 0 gathers the
    // "Нет группы" rows. Rows need an address and a group cell.
    // afterEachRow, when given, sees the list as it grows, after each such row.
    GroupList groups(const std::function<void(const GroupList &)> &afterEachRow = {}) const;
    // Address -> serial text for every row with an address and a serial cell
    // (a later row with the same address wins).
    SerialTextMap serialTexts() const;
    // Address (8 bits) -> serial number: the text without spaces read as
    // base-16, 0 when empty or unreadable.
    SerialNumberMap serialNumbers() const;
    // Addresses of the rows that have an address cell and no serial cell
    // (their full data has not come), ascending, each once.
    QList<int> unreadAddresses() const;
    // Numbers of the group cells other than "Нет группы", texts taken once,
    // ascending.
    QList<int> groupNumbers() const;
    // Addresses of the rows whose group cell reads `group`, in row order;
    // with skipNoGroup the "Нет группы" rows are left out whatever they read.
    QList<int> addressesInGroup(int group, bool skipNoGroup = false) const;
    // The rows as saving writes them, in row order. False (and `entries`
    // holding what came before) at the first row without an address cell, a
    // group cell or a serial text of exactly 16 characters once spaces are
    // removed. Serial bytes in text order; group by savedGroupNumber.
    bool savedLights(QList<SerialEntry> &entries) const;

private:
    bool hasRow(int row) const { return row >= 0 && row < table->rowCount(); }

    QTableWidget *table;
};
