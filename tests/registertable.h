#pragma once

// Operator steps in the register window's table.
#include "customdelegate.h"
#include "listserialnum.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

class RegisterTable
{
public:
    explicit RegisterTable(ListSerialNum *window) : w(window) { }

    QTableWidget *table() const { return w->findChild<QTableWidget *>(QStringLiteral("tableWidget")); }
    QPushButton *apply() const { return w->findChild<QPushButton *>(QStringLiteral("pushButton_APPLY")); }
    QPushButton *quit() const { return w->findChild<QPushButton *>(QStringLiteral("pushButton_QUIT")); }
    CustomDelegate *delegate() const { return qobject_cast<CustomDelegate *>(table()->itemDelegate()); }

    QString text(int row, int column) const
    {
        const QTableWidgetItem *item = table()->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    int rowOf(int address) const
    {
        for (int r = 0; r < table()->rowCount(); ++r)
            if (text(r, 0) == QString::number(address))
                return r;
        return -1;
    }
    int entryRow() const
    {
        const int last = table()->rowCount() - 1;
        return last >= 0 && !table()->item(last, 1) && !table()->cellWidget(last, 2) ? last : -1;
    }

    // Opens the cell's editor as a double click does.
    QLineEdit *open(int row, int column) const
    {
        QTableWidget *t = table();
        t->setCurrentCell(row, column);
        const QModelIndex index = t->model()->index(row, column);
        t->edit(index);
        return qobject_cast<QLineEdit *>(t->indexWidget(index));
    }
    bool closed(int row, int column) const
    {
        const QModelIndex index = table()->model()->index(row, column);
        return QTest::qWaitFor([&] { return !table()->indexWidget(index); }, 3000);
    }

    // Types the text into the cell's editor (replacing what it shows) and
    // ends the edit with the key.
    bool type(int row, int column, const QString &keys, Qt::Key end = Qt::Key_Return) const
    {
        QLineEdit *editor = open(row, column);
        if (!editor)
            return false;
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, keys);
        QTest::keyClick(editor, end);
        return closed(row, column);
    }

    bool remove(int row) const
    {
        auto *button = qobject_cast<QPushButton *>(table()->cellWidget(row, 2));
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // An unread light's row: its serial cell says so and cannot be edited.
    bool unread(int row) const
    {
        const QTableWidgetItem *serial = table()->item(row, 1);
        return serial && serial->text() == QStringLiteral("не прочитан") && !(serial->flags() & Qt::ItemIsEditable);
    }

    // Address -> serial as the table shows it (rows with both cells, unread ones left out).
    SerialNumberMap shown() const
    {
        SerialNumberMap map;
        for (int r = 0; r < table()->rowCount(); ++r) {
            if (!table()->item(r, 0) || !table()->item(r, 1) || unread(r))
                continue;
            QString digits = text(r, 1);
            digits.remove(QLatin1Char(' '));
            map.insert(quint8(text(r, 0).toInt()), digits.toULongLong(nullptr, 16));
        }
        return map;
    }

private:
    ListSerialNum *w;
};
