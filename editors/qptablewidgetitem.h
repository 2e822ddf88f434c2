#pragma once

#include <QString>
#include <QTableWidgetItem>

// The number a cell text stands for: "Нет группы" is 0, "Группа N" and a
// bare N are N, a text without digits is 255.
int numberFromText(QString text);

// A table cell that orders by the number in its text rather than by the text.
class QpTableWidgetItem : public QTableWidgetItem
{
public:
    explicit QpTableWidgetItem(const QString &text);
    ~QpTableWidgetItem() override;

    bool operator<(const QTableWidgetItem &other) const override;
};
