/*
 * A picker dialog that holds a pool of group numbers as text items and hands the selected ones to
 * its caller. The caller fills the pool with setGroupList or addGroupToList, orders it with
 * sortGroupList and names the target input with setInputNum before showing it. On apply, the
 * selected items leave the list and are emitted with the input number parsed back from the label.
 * Group numbers exist only in item text, so itemText and itemGroup must stay exact inverses.
 */
#include "bindingsaddgroup.h"
#include "ui_bindingsaddgroup.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {
QString itemText(int group)
{
    return QStringLiteral("Группа %1").arg(group);
}

// The text is taken by value, so remove edits a copy; the prefix written by itemText is stripped
// and the rest parsed, so an item made from 12 reads back as 12 and text that is not a number
// reads 0.
int itemGroup(QString text)
{
    return text.remove(QStringLiteral("Группа ")).toInt();
}
} // namespace

BindingsAddGroup::BindingsAddGroup(QWidget *parent) : QDialog(parent), ui(new Ui::BindingsAddGroup)
{
    ui->setupUi(this);
    connect(ui->listWidget, &QListWidget::itemSelectionChanged, this, &BindingsAddGroup::highlightSelection);
}

BindingsAddGroup::~BindingsAddGroup()
{
    delete ui;
}

void BindingsAddGroup::setGroupList(const QList<int> &groups)
{
    ui->listWidget->clear();
    for (int g : groups)
        ui->listWidget->addItem(itemText(g));
}

void BindingsAddGroup::addGroupToList(int group)
{
    // Numbers outside 1-128 are dropped, so handing back 0 or 200 leaves the pool unchanged.
    if (group >= 1 && group <= 128)
        ui->listWidget->addItem(itemText(group));
}

void BindingsAddGroup::sortGroupList()
{
    // Sorting is numeric on the first run of digits, so 9 comes before 10, which plain text order
    // would reverse; an item with no digits gets key 0 and sorts first.
    static const QRegularExpression digits(QStringLiteral("(\\d+)"));
    QList<std::pair<int, QString>> keyed;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        const QString text = ui->listWidget->item(i)->text();
        const QRegularExpressionMatch m = digits.match(text);
        const int key = m.hasMatch() ? m.captured(1).toInt() : 0;
        keyed.append({key, text});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const std::pair<int, QString> &a, const std::pair<int, QString> &b) { return a.first < b.first; });
    ui->listWidget->clear();
    for (const auto &entry : qAsConst(keyed))
        ui->listWidget->addItem(entry.second);
}

void BindingsAddGroup::setInputNum(int index)
{
    ui->label_inputNum->setText(QStringLiteral("Вход %1").arg(index + 1));
}

void BindingsAddGroup::clearSelection()
{
    ui->listWidget->clearSelection();
}

QList<int> BindingsAddGroup::groupList() const
{
    QList<int> out;
    for (int i = 0; i < ui->listWidget->count(); ++i)
        out.append(itemGroup(ui->listWidget->item(i)->text()));
    return out;
}

void BindingsAddGroup::on_pushButton_apply_clicked()
{
    QList<int> picked;
    // The index advances only past unselected items, because takeItem shifts the following rows up
    // into slot i.
    for (int i = 0; i < ui->listWidget->count();) {
        QListWidgetItem *item = ui->listWidget->item(i);
        if (!item->isSelected()) {
            ++i;
            continue;
        }
        picked.append(itemGroup(item->text()));
        delete ui->listWidget->takeItem(i);
    }
    QString label = ui->label_inputNum->text();
    // The label was written by setInputNum as index + 1, so an input index of 2 is shown and
    // emitted as 3.
    const int input = label.remove(QStringLiteral("Вход ")).toInt();
    emit addGroupsToBind(picked, input);
    close();
}

void BindingsAddGroup::on_pushButton_quit_clicked()
{
    close();
}

void BindingsAddGroup::highlightSelection()
{
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        QFont font = item->font();
        // Selected items are bolded and all others reset, so exactly the current selection stands
        // out.
        font.setWeight(item->isSelected() ? QFont::Bold : QFont::Normal);
        item->setFont(font);
    }
}
