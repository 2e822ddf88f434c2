#pragma once

#include <QStringList>
#include <QWidget>

namespace Ui {
class ConnectionSettings;
}

// Port, rate and address choice; connects and disconnects on the operator's click.
class ConnectionSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionSettings(QWidget *parent = nullptr);
    ~ConnectionSettings() override;

    void refreshPorts();
    // Adds a port that the program has just let go to a list shown in the
    // disconnected look, keeping the current choice.
    void listReleasedPort(const QString &name);
    void showConnected();
    void showDisconnected();
    void setStatus(const QString &text);
    int baudRate() const;
    void setBaudIndex(int index);
    void selectNextBaud();
    void selectBaud(int baud); // the listed rate of that value, if any
    int address() const;
    void setAddress(int address);
    QString connectButtonText() const;
    void setLinkEstablished(bool established);
    void reportConnectionFailed();

    // Ascending order with numbers compared by value: COM2 before COM10.
    static QStringList sortedPortNames(QStringList names);
    // The ports to offer: the system's plus the device paths of
    // ORVENK_EXTRA_PORTS (':'-separated), which the system does not list.
    static QStringList candidatePorts();

signals:
    void connectClicked(QString portName, int baudRate, QString addr);
    void disconnectClicked();

private slots:
    void on_pushButton_REFRESH_clicked();
    void on_pushButton_CONNECT_clicked(bool checked);
    void on_pushButton_QUIT_clicked();

private:
    void sortPorts();
    // Whole port names in the popup and as each item's tool tip.
    void showWholeNames();
    void operatorDisconnect();

    Ui::ConnectionSettings *ui;
    bool linkEstablished = false;
};
