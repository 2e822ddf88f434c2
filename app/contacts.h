#pragma once

#include <QWidget>

namespace Ui {
class Contacts;
}

// About window: logo, maker, web site, program version, rights line.
class Contacts : public QWidget
{
    Q_OBJECT

public:
    explicit Contacts(QWidget *parent = nullptr);
    ~Contacts() override;

    void setVersion(int build);

public slots:
    void on_pushButton_quit_clicked();

private:
    Ui::Contacts *ui;
};
