#include "bindingsform.h"

BindingsForm::BindingsForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Привязки"));
}

void BindingsForm::setBindings(const BindingList &list)
{
    bindings = list;
}
