#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

// One inner list per group: the group number, then its member light addresses.
using GroupList = QList<QList<int>>;
// 129 alarm-on times in seconds, index = group number - 1.
using AlarmTimeList = QList<int>;
// Per input 1-8: bound groups, then the reactions to a short circuit and to
// a break; a ninth entry carries unbound groups while the editor is fed.
using BindingList = QList<QList<int>>;
// Light address to serial number (first received byte least significant).
using SerialNumberMap = QMap<quint8, quint64>;
// Light address to the serial text shown in the lights table.
using SerialTextMap = QMap<int, QString>;

enum LightMode { ModeOff = 0, ModeStandby = 30, ModeAlarm = 100 };
