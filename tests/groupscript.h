#pragma once

// Drives an open group editor the way an operator does, from a short script:
//   g:N     click the groups row of group N (0 = "Нет группы")
//   l:A     click the lights row of address A
//   t:N=V   set the alarm time of group N to V
//   add     click the plus button
//   del     click the minus button
//   apply   click "Применить"
//   quit    click "Выйти"

#include "groupform.h"

#include <QAbstractItemView>
#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>
#include <QTest>

namespace groupscript {

inline QTableWidget *lightsTable(GroupForm *form)
{
    return form->findChild<QTableWidget *>(QStringLiteral("tableWidget_lights"));
}

inline QTableWidget *groupsTable(GroupForm *form)
{
    return form->findChild<QTableWidget *>(QStringLiteral("tableWidget_groups"));
}

inline QPushButton *button(GroupForm *form, const char *name)
{
    return form->findChild<QPushButton *>(QLatin1String(name));
}

inline QString info(GroupForm *form)
{
    return form->findChild<QLabel *>(QStringLiteral("label_info"))->text();
}

// Row whose column-0 text is `text`, or -1.
inline int rowOf(QTableWidget *table, const QString &text)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0) && table->item(r, 0)->text() == text)
            return r;
    }
    return -1;
}

inline QString groupText(int g)
{
    return g == 0 ? QStringLiteral("Нет группы") : QString::number(g);
}

inline QSpinBox *spinOf(GroupForm *form, int group)
{
    QTableWidget *table = groupsTable(form);
    const int r = rowOf(table, groupText(group));
    return r < 0 ? nullptr : qobject_cast<QSpinBox *>(table->cellWidget(r, 1));
}

inline bool clickCell(QTableWidget *table, int row, int column)
{
    if (row < 0)
        return false;
    table->scrollToItem(table->item(row, column));
    const QRect rect = table->visualItemRect(table->item(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    return true;
}

// False (with the step in `failed`) when a step names nothing on screen.
inline bool run(GroupForm *form, const QString &script, QString *failed = nullptr)
{
    const QStringList steps = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &step : steps) {
        bool ok = true;
        if (step.startsWith(QLatin1String("g:"))) {
            ok = clickCell(groupsTable(form), rowOf(groupsTable(form), groupText(step.mid(2).toInt())), 0);
        } else if (step.startsWith(QLatin1String("l:"))) {
            ok = clickCell(lightsTable(form), rowOf(lightsTable(form), step.mid(2)), 0);
        } else if (step.startsWith(QLatin1String("t:"))) {
            const QStringList parts = step.mid(2).split(QLatin1Char('='));
            QSpinBox *spin = spinOf(form, parts.value(0).toInt());
            ok = spin != nullptr;
            if (spin)
                spin->setValue(parts.value(1).toInt());
        } else if (step == QLatin1String("add")) {
            QTest::mouseClick(button(form, "pushButton_ADDGROUP"), Qt::LeftButton);
        } else if (step == QLatin1String("del")) {
            QTest::mouseClick(button(form, "pushButton_DELGROUP"), Qt::LeftButton);
        } else if (step == QLatin1String("apply")) {
            QTest::mouseClick(button(form, "pushButton_APPLY"), Qt::LeftButton);
        } else if (step == QLatin1String("quit")) {
            QTest::mouseClick(button(form, "pushButton_QUIT"), Qt::LeftButton);
        } else {
            ok = false;
        }
        if (!ok) {
            if (failed)
                *failed = step;
            return false;
        }
    }
    return true;
}

// "DE 02 01 04 05 00" from the request bytes.
inline QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// The commit and the sixteen alarm-time reads that end every Apply.
inline QStringList commitAndReads()
{
    QStringList out{QStringLiteral("DC 00 00")};
    for (int b = 0; b < 16; ++b)
        out << QStringLiteral("DB %1 00").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

} // namespace groupscript
