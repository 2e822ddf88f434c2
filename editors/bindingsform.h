#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QDialog>

class BindingsForm : public QDialog
{
    Q_OBJECT
public:
    explicit BindingsForm(QWidget *parent = nullptr);

    void setBindings(const BindingList &bindings);
    BindingList currentBindings() const { return bindings; }

signals:
    void addRequest(QByteArray request);

private:
    BindingList bindings;
};
