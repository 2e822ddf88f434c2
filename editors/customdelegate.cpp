/*
 * A delegate for a two-column table: column 0 is edited as an address 1-128 and column 1 as a
 * serial of sixteen hex digits. Each editor gets a regex validator, a placeholder or tooltip, and
 * a red frame that is updated live. An empty serial cell is painted with a dimmed italic hint
 * instead of its text. createEditor and destroyEditor emit editingStarted and editingFinished
 * around each edit; other columns and the remaining overrides use the base behaviour.
 */
#include "customdelegate.h"

#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {
const QString kInvalidFrame = QStringLiteral("border: 1px solid red;");
const QString kSerialHint = QStringLiteral("Введите серийный номер");

// 1-128 without a leading zero.
const QRegularExpression kAddressPattern(QStringLiteral("^(?:[1-9]|[1-9][0-9]|1[01][0-9]|12[0-8])$"));
// Four groups of four hex digits.
const QRegularExpression kSerialPattern(QStringLiteral("^([0-9A-Fa-f]{4}[0-9A-Fa-f ]){3}[0-9A-Fa-f]{4}$"));

// validate() takes non-const references, hence the local copies; anything short of Acceptable,
// partial input included, counts as invalid.
bool acceptable(const QLineEdit *edit)
{
    QString text = edit->text();
    int pos = 0;
    return edit->validator()->validate(text, pos) == QValidator::Acceptable;
}

void markAddress(QLineEdit *edit)
{
    if (acceptable(edit)) {
        edit->setToolTip(QString());
        edit->setStyleSheet(QString());
    } else {
        edit->setToolTip(QStringLiteral("Допустимый диапазон: 1-128"));
        edit->setStyleSheet(kInvalidFrame);
    }
}

// Upper case, regrouped by four, red frame until 16 digits.
void regroupSerial(QLineEdit *edit)
{
    // Signals are blocked because the setText calls below would emit textChanged again and
    // re-enter this function.
    const QSignalBlocker blocker(edit);
    edit->setText(edit->text().trimmed());
    QString digits = edit->text();
    digits.remove(QLatin1Char(' '));
    QString grouped = digits;
    // Four digits or fewer stay unspaced; longer text is cut into fours, so "abcd1234ef" becomes
    // "ABCD 1234 EF".
    if (digits.size() > 4) {
        grouped.clear();
        for (int i = 0; i < digits.size(); i += 4) {
            if (i > 0)
                grouped += QLatin1Char(' ');
            grouped += digits.mid(i, 4);
        }
    }
    edit->setText(grouped.toUpper());
    // The frame stays red until exactly 16 digits are present, whatever the spacing.
    edit->setStyleSheet(digits.size() == 16 ? QString() : kInvalidFrame);
}
} // namespace

CustomDelegate::CustomDelegate(QObject *parent) : QStyledItemDelegate(parent)
{ }

void CustomDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only a blank serial cell gets the hint; every other cell draws normally.
    if (index.column() != 1 || !index.data(Qt::DisplayRole).toString().trimmed().isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool selected = opt.state & QStyle::State_Selected;
    painter->save();
    // The base painter is skipped here, so the background is filled by hand in the selected or
    // unselected colour.
    painter->fillRect(opt.rect, selected ? opt.palette.highlight() : opt.palette.base());
    QFont font = opt.font;
    font.setItalic(true);
    QColor color = opt.palette.color(QPalette::Text);
    color.setAlpha(120);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(opt.rect.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, kSerialHint);
    painter->restore();
}

QSize CustomDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QStyledItemDelegate::sizeHint(option, index);
}

QWidget *CustomDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    // createEditor is const but signals are not, hence the const_cast.
    emit const_cast<CustomDelegate *>(this)->editingStarted(index);
    if (index.column() == 0) {
        auto *edit = new QLineEdit(parent);
        edit->setValidator(new QRegularExpressionValidator(kAddressPattern, edit));
        edit->setAttribute(Qt::WA_AlwaysShowToolTips);
        // The editor itself is the connection context, so the connection ends when the editor is
        // destroyed.
        connect(edit, &QLineEdit::textChanged, edit, [edit] { markAddress(edit); });
        return edit;
    }
    if (index.column() == 1) {
        auto *edit = new QLineEdit(parent);
        edit->setValidator(new QRegularExpressionValidator(kSerialPattern, edit));
        edit->setAttribute(Qt::WA_AlwaysShowToolTips);
        edit->setPlaceholderText(kSerialHint);
        connect(edit, &QLineEdit::textChanged, edit, [edit] { regroupSerial(edit); });
        return edit;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void CustomDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    emit const_cast<CustomDelegate *>(this)->editingFinished(index);
    QStyledItemDelegate::destroyEditor(editor, index);
}

void CustomDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    QStyledItemDelegate::setEditorData(editor, index);
}

void CustomDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    QStyledItemDelegate::setModelData(editor, model, index);
}

void CustomDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    Q_UNUSED(index);
    // The editor covers exactly the cell's rectangle.
    editor->setGeometry(option.rect);
}
