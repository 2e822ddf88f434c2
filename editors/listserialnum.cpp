#include "listserialnum.h"

ListSerialNum::ListSerialNum(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Назначение адреса"));
    setWindowModality(Qt::ApplicationModal);
}

void ListSerialNum::setSerialNumbers(const SerialNumberMap &map)
{
    serials = map;
}
