#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

class QTreeWidgetItem;

namespace Ui {
class Instruction;
}

// Built-in operating manual: a tree of topics and the page of the clicked one.
class Instruction : public QWidget
{
    Q_OBJECT

public:
    explicit Instruction(QWidget *parent = nullptr);
    ~Instruction() override;

public slots:
    void on_pushButton_QUIT_clicked();
    void handleTreeItemClicked(QTreeWidgetItem *item, int column);

private:
    Ui::Instruction *ui;
    QMap<QString, QString> pages; // topic text -> page HTML
};
