#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QDialog>
#include <QSet>

namespace Ui {
class GroupForm;
}

// "Группы": moves lights between groups and edits the groups' alarm times;
// Apply turns the differences into controller requests.
class GroupForm : public QDialog
{
    Q_OBJECT
public:
    explicit GroupForm(QWidget *parent = nullptr);
    ~GroupForm() override;

    // Fed by the main window while the dialog is hidden, in this order:
    // clearTables, setGroups, setAlarmTimes, setSerialNumbers,
    // refreshAlarmTimes, refreshTables, then exec().
    void clearTables();
    void setGroups(const QList<QList<int>> &groups);
    // The groups as just read back. Hidden, only the lists change; shown,
    // the rows the operator has not touched follow the new data.
    void mergeGroups(const QList<QList<int>> &groups);
    void setAlarmTimes(const QList<int> &seconds);
    void setSerialNumbers(QMap<int, QString> serials);
    void refreshAlarmTimes();
    void refreshTables();

signals:
    void addRequest(QByteArray s);

private slots:
    void on_pushButton_QUIT_clicked();
    void on_pushButton_APPLY_clicked();
    void on_pushButton_ADDGROUP_clicked();
    void on_pushButton_DELGROUP_clicked();
    void on_tableWidget_groups_itemSelectionChanged();
    void on_tableWidget_lights_cellClicked(int row, int column);

private:
    int selectedGroup() const;
    void fillLightsTable(int selected);
    void fillGroupsTable();
    int firstFreeGroup() const;
    void addGroup(int group);
    void deleteGroup(int group);
    int groupLightCount(int group) const;
    void onAlarmTimeChanged(int group, int seconds);

    void appendLightRow(int address, int group, bool marked);
    void appendGroupRow(int group);
    int groupRow(int group) const;
    // Puts the address into the entry of `group` only.
    void placeLight(int address, int group);
    void mergeShownLights();
    void endShowing();

    Ui::GroupForm *ui;
    GroupList editedGroups;
    GroupList receivedGroups;
    AlarmTimeList receivedAlarmTimes;
    AlarmTimeList editedAlarmTimes;
    SerialTextMap serialTexts;
    int markedCount = 0;
    // Addresses whose row the operator changed since the last fill.
    QSet<int> touchedLights;
};
