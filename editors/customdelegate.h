/*
 * Declares the register table's cell delegate. createEditor builds validated line edits for the
 * address and serial columns, paint shows a hint in empty serial cells, and the two signals
 * bracket each editing session.
 */
#pragma once

#include <QModelIndex>
#include <QStyledItemDelegate>

// Cell editors of the register table: address (column 0) and serial
// number (column 1); any other column gets the base's behaviour.
class CustomDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit CustomDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

signals:
    // Emitted from createEditor, and the matching editingFinished from destroyEditor, once per
    // editor.
    void editingStarted(QModelIndex index);
    void editingFinished(QModelIndex index);
};
