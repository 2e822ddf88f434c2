#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QWidget>

class ListSerialNum : public QWidget
{
    Q_OBJECT
public:
    explicit ListSerialNum(QWidget *parent = nullptr);

    void setSerialNumbers(const SerialNumberMap &serials);
    SerialNumberMap serialNumbers() const { return serials; }

signals:
    void addRequest(QByteArray request);

private:
    SerialNumberMap serials;
};
