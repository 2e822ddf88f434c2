/*
 * Sends one mode request per click: each mode button packs the command, the group number and the
 * mode into three bytes, emits them through addRequest and closes the dialog. The group number is
 * parsed back from the label text that setGroupText set; cancel only closes.
 */
#include "lightform.h"
#include "ui_lightform.h"

#include "ssoicmd.h"

LightForm::LightForm(QWidget *parent) : QDialog(parent), ui(new Ui::LightForm)
{
    ui->setupUi(this);
}

LightForm::~LightForm()
{
    delete ui;
}

void LightForm::setGroupText(const QString &prefix, const QString &text)
{
    Q_UNUSED(prefix);
    ui->label_number->setText(text);
}

// "Без группы" is group 0; otherwise the number after "Группа ", 0 when none.
int LightForm::groupNumber() const
{
    const QString text = ui->label_number->text();
    if (text == QStringLiteral("Без группы"))
        return 0;
    QString digits = text;
    digits.remove(QStringLiteral("Группа "));
    // Text that does not parse, such as an empty label, also gives 0, the same as "Без группы".
    return digits.toInt(nullptr, 10);
}

void LightForm::sendMode(LightMode mode)
{
    QByteArray request;
    request.append(char(CMD_SET_GROUP_LIGHT));
    request.append(char(groupNumber() & 0xFF));
    request.append(char(mode));
    emit addRequest(request);
    close();
}

void LightForm::on_pushButton_Loff_clicked()
{
    sendMode(ModeOff);
}

void LightForm::on_pushButton_L30_clicked()
{
    sendMode(ModeStandby);
}

void LightForm::on_pushButton_L100_clicked()
{
    sendMode(ModeAlarm);
}

void LightForm::on_pushButton_cancel_clicked()
{
    close();
}
