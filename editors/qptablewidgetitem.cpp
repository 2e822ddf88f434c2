/*
 * Sorts table cells by the number read from their display text, so that "Группа 10" comes after
 * "Группа 9" rather than before it as text order would put it.
 */
#include "qptablewidgetitem.h"

#include <QVariant>

int numberFromText(QString text)
{
    text.remove(QStringLiteral("Группа"));
    if (text.contains(QStringLiteral("Нет группы")))
        text = QStringLiteral("0");
    text = text.trimmed();

    QString digits;
    digits.reserve(text.size());
    for (const QChar c : qAsConst(text)) {
        if (c.isDigit())
            digits.append(c);
    }
    bool ok = false;
    // Digits are taken from anywhere in the text, so "1a2" reads as 12; an empty or too long digit
    // string fails toInt and gives 255.
    const int value = digits.toInt(&ok, 10);
    return ok ? value : 255;
}

QpTableWidgetItem::QpTableWidgetItem(const QString &text) : QTableWidgetItem(text)
{ }

QpTableWidgetItem::~QpTableWidgetItem() = default;

bool QpTableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    return numberFromText(data(Qt::DisplayRole).toString()) < numberFromText(other.data(Qt::DisplayRole).toString());
}
