#pragma once

#include "editortypes.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QString>
#include <QWidget>

class CustomDelegate;
class QTimer;

namespace Ui {
class ListSerialNum;
}

// The requests that turn one register into another, and the log lines of
// the operator's changes; ok is false (with a text for the operator) when no
// sequence of register requests gives exactly the edited register.
struct RegisterPlan {
    bool ok = true;
    QString error;
    QList<QByteArray> requests; // by kind: deletions, moves, serial changes, additions, read-backs
    QList<QPair<QString, QString>> log; // action, details; in the order of the changes
};
// `held`: addresses the controller holds whose serial is not known; they
// are neither changed nor given to another light.
RegisterPlan planRegisterChange(const SerialNumberMap &received, const SerialNumberMap &edited,
                                const QList<int> &held = {});

// True for the requests of a plan that change the register (additions,
// deletions, moves, serial changes); read-backs are not.
bool isRegisterChange(quint8 command);
// The request that undoes one change step of a plan made from `before`;
// empty for a read-back, or when the step cannot be undone from `before`.
QByteArray registerStepInverse(const SerialNumberMap &before, const QByteArray &step);

// 16 upper-case hex digits in four groups of four.
QString serialNumberText(quint64 serial);

// The controller's register of light addresses and serial numbers.
class ListSerialNum : public QWidget
{
    Q_OBJECT
public:
    explicit ListSerialNum(QWidget *parent = nullptr);
    ~ListSerialNum() override;

    void setSerialNumbers(SerialNumberMap serialByAddress);
    SerialNumberMap receivedSerialNumbers() const { return serialNumbers; }
    // Addresses held without a known serial: shown, kept and never given away.
    void setUnreadAddresses(const QList<int> &addresses);

signals:
    void addRequest(QByteArray s);

private slots:
    void on_pushButton_APPLY_clicked();
    void on_pushButton_QUIT_clicked();
    void onEditingStarted(QModelIndex index);
    void onEditingFinished(QModelIndex index);
    void closeHangingEditors();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fillTable();
    void checkDuplicates();
    void deleteRow(int row);
    void appendEntryRow();
    void initEntryRow(int row);
    bool unreadRow(int row) const;
    QList<int> heldUnread() const;

    Ui::ListSerialNum *ui = nullptr;
    SerialNumberMap serialNumbers;
    SerialNumberMap editedSerialNumbers;
    CustomDelegate *delegate = nullptr;
    QTimer *hangingEditorTimer = nullptr;
    QColor duplicateColor = QColor(255, 200, 200, 255);
    QList<int> unreadAddresses;
};
