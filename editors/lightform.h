#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QDialog>

namespace Ui {
class LightForm;
}

// "Режим работы": switches every light of one group to a working mode.
class LightForm : public QDialog
{
    Q_OBJECT
public:
    explicit LightForm(QWidget *parent = nullptr);
    ~LightForm() override;

    // Shows the group text; the prefix is not shown.
    void setGroupText(const QString &prefix, const QString &text);

signals:
    void addRequest(QByteArray s);

private slots:
    void on_pushButton_Loff_clicked();
    void on_pushButton_L30_clicked();
    void on_pushButton_L100_clicked();
    void on_pushButton_cancel_clicked();

private:
    int groupNumber() const;
    void sendMode(LightMode mode);

    Ui::LightForm *ui;
};
