#include "lightform.h"

LightForm::LightForm(QWidget *parent) : QDialog(parent)
{
}

void LightForm::setGroupText(const QString &text)
{
    group = text;
    setWindowTitle(text);
}
