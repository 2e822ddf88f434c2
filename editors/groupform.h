#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QDialog>

class GroupForm : public QDialog
{
    Q_OBJECT
public:
    explicit GroupForm(QWidget *parent = nullptr);

    void clearTables();
    void setGroups(const GroupList &groups);
    void setAlarmTimes(const AlarmTimeList &times);
    void setSerialNumbers(const SerialTextMap &serials);
    void refreshAlarmTimes();
    void refreshTables();
    void mergeGroups(const GroupList &groups);

signals:
    void addRequest(QByteArray request);

private:
    GroupList groups;
    AlarmTimeList alarmTimes;
    SerialTextMap serialNumbers;
};
