#pragma once

#include <QString>
#include <QTableWidget>

// Columns and cell texts of the lights table.
namespace lights {

enum Column { Link = 0, Address, Line, Group, Mode, Temperature, Serial, ColumnCount };

inline QString onlineText() { return QStringLiteral("Подключен"); }
inline QString offlineText() { return QStringLiteral("Отключен"); }
inline QString noGroupText() { return QStringLiteral("Нет группы"); }
inline QString groupText(int group)
{
    return group == 0 ? noGroupText() : QStringLiteral("Группа %1").arg(group);
}
inline QString lineText(int line) { return QStringLiteral("Линия %1").arg(line); }
// Degree sign and the Cyrillic capital Es.
inline QString temperatureText(int degrees) { return QStringLiteral("%1 \u00B0\u0421").arg(degrees); }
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

// Keeps the table's sorting off from the first change until the guard
// ends, so that row indices stay valid; no change, no re-sort.
class SortingPause
{
public:
    explicit SortingPause(QTableWidget *table) : table(table) {}
    ~SortingPause()
    {
        if (paused)
            table->setSortingEnabled(true);
    }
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

} // namespace lights
