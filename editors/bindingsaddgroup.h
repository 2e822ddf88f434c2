#pragma once

#include <QDialog>
#include <QList>

namespace Ui {
class BindingsAddGroup;
}

// The pool of groups offered to one input of the bindings editor.
class BindingsAddGroup : public QDialog
{
    Q_OBJECT
public:
    explicit BindingsAddGroup(QWidget *parent = nullptr);
    ~BindingsAddGroup() override;

    void setGroupList(const QList<int> &groups);
    // Takes back a group deleted from an input; only 1-128.
    void addGroupToList(int group);
    void sortGroupList();
    void setInputNum(int index);
    void clearSelection();
    // The group numbers in the pool, in list order.
    QList<int> groupList() const;

signals:
    // The picked group numbers in list order and the input number 1-8.
    void addGroupsToBind(QList<int> groups, int i);

private slots:
    void on_pushButton_apply_clicked();
    void on_pushButton_quit_clicked();
    void highlightSelection();

private:
    Ui::BindingsAddGroup *ui = nullptr;
};
