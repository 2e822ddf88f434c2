#pragma once

#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Answers the message boxes a flow opens (inside queued slots and nested
// event loops, sometimes several in a row) and records what each showed.
class BoxWatcher : public QObject
{
    Q_OBJECT
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    explicit BoxWatcher(QObject *parent = nullptr);

    // The button to press in boxes with this title (default: OK / the escape button).
    void answer(const QString &title, QMessageBox::StandardButton button);
    QList<Box> boxes() const { return seen; }
    int count() const { return seen.size(); }
    bool sawTitle(const QString &title) const;
    // Waits until n boxes have been answered.
    bool waitForBoxes(int n, int timeoutMs = 5000);
    void clear() { seen.clear(); }
    // True when a message box is still open.
    static bool boxOpen();

private slots:
    void poll();

private:
    QTimer timer;
    QList<Box> seen;
    QMap<QString, QMessageBox::StandardButton> buttons;
};
