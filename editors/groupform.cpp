#include "groupform.h"

GroupForm::GroupForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Группы"));
}

void GroupForm::clearTables()
{
    groups.clear();
}

void GroupForm::setGroups(const GroupList &list)
{
    groups = list;
}

void GroupForm::setAlarmTimes(const AlarmTimeList &times)
{
    alarmTimes = times;
}

void GroupForm::setSerialNumbers(const SerialTextMap &serials)
{
    serialNumbers = serials;
}

void GroupForm::refreshAlarmTimes()
{
}

void GroupForm::refreshTables()
{
}

void GroupForm::mergeGroups(const GroupList &list)
{
    groups = list;
}
