#pragma once

#include "bindingsaddgroup.h"
#include "editortypes.h"

#include <QByteArray>
#include <QDialog>
#include <QList>

class QComboBox;
class QGroupBox;
class QListWidget;

namespace Ui {
class BindingsForm;
}

class BindingsForm : public QDialog
{
    Q_OBJECT
public:
    explicit BindingsForm(QWidget *parent = nullptr);
    ~BindingsForm() override;

    // Shows these bindings and discards every edit; entries 0-7 are the
    // inputs, entry 8 the groups the picker offers. An entry of fewer than
    // two values is an input not read yet: shown as such and locked.
    void setBindings(const QList<QList<int>> &bindings);
    // Feeds again while shown: only the inputs not edited take the new data.
    void updateBindings(const QList<QList<int>> &bindings);
    // Closes the editor and its group picker without applying anything.
    void closeWithPicker();

    bool inputRead(int index) const { return index >= 0 && index < 8 && readInputs[index]; }
    bool isInputModified(int index) const { return index >= 0 && index < 8 && inputModified[index]; }

signals:
    void addRequest(QByteArray s);

private slots:
    void on_pushButton_apply_clicked();
    void on_pushButton_quit_clicked();
    void on_pushButton_add1_clicked();
    void on_pushButton_add2_clicked();
    void on_pushButton_add3_clicked();
    void on_pushButton_add4_clicked();
    void on_pushButton_add5_clicked();
    void on_pushButton_add6_clicked();
    void on_pushButton_add7_clicked();
    void on_pushButton_add8_clicked();
    void on_pushButton_del1_clicked();
    void on_pushButton_del2_clicked();
    void on_pushButton_del3_clicked();
    void on_pushButton_del4_clicked();
    void on_pushButton_del5_clicked();
    void on_pushButton_del6_clicked();
    void on_pushButton_del7_clicked();
    void on_pushButton_del8_clicked();
    void on_comboBox_SC1_currentIndexChanged();
    void on_comboBox_SC2_currentIndexChanged();
    void on_comboBox_SC3_currentIndexChanged();
    void on_comboBox_SC4_currentIndexChanged();
    void on_comboBox_SC5_currentIndexChanged();
    void on_comboBox_SC6_currentIndexChanged();
    void on_comboBox_SC7_currentIndexChanged();
    void on_comboBox_SC8_currentIndexChanged();
    void on_comboBox_OPEN1_currentIndexChanged(int index);
    void on_comboBox_OPEN2_currentIndexChanged(int index);
    void on_comboBox_OPEN3_currentIndexChanged(int index);
    void on_comboBox_OPEN4_currentIndexChanged(int index);
    void on_comboBox_OPEN5_currentIndexChanged(int index);
    void on_comboBox_OPEN6_currentIndexChanged(int index);
    void on_comboBox_OPEN7_currentIndexChanged(int index);
    void on_comboBox_OPEN8_currentIndexChanged(int index);
    void addGroupToInputList(QList<int> groups, int i);

private:
    void setReactions(const QList<QList<int>> &bindings);
    // The bytes of one input after its index in the request; logs them.
    QByteArray bindingData(int input);
    void markInputModified(int index);
    void fillInput(int index, const QList<int> &entry);
    void setInputRead(int index, bool read);
    void addClicked(int index);
    void delClicked(int index);
    void highlightSelection(QListWidget *list);
    // The input's groups as the request carries them.
    QList<int> listedGroups(int index) const;

    Ui::BindingsForm *ui = nullptr;
    BindingsAddGroup addGroupDialog;
    bool inputModified[8] = {};
    bool readInputs[8] = {};
    // While filling, box changes are not edits.
    bool filling = false;
    QGroupBox *boxes[8] = {};
    QListWidget *lists[8] = {};
    QComboBox *shortBoxes[8] = {};
    QComboBox *breakBoxes[8] = {};
};
