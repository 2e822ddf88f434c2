#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QDialog>

class LightForm : public QDialog
{
    Q_OBJECT
public:
    explicit LightForm(QWidget *parent = nullptr);

    void setGroupText(const QString &text);
    QString groupText() const { return group; }

signals:
    void addRequest(QByteArray request);

private:
    QString group;
};
