/*
 * Answers Qt message boxes by itself: a 20 ms timer scans the top-level widgets, records the
 * title, text and icon of each visible unanswered box, and presses a button chosen by title or by
 * fallback. answer() fills the title-to-button map that poll reads; sawTitle, waitForBoxes and
 * count read the recorded list.
 */
#include "boxwatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

BoxWatcher::BoxWatcher(QObject *parent) : QObject(parent)
{
    connect(&timer, &QTimer::timeout, this, &BoxWatcher::poll);
    timer.start(20);
}

void BoxWatcher::answer(const QString &title, QMessageBox::StandardButton button)
{
    buttons.insert(title, button);
}

bool BoxWatcher::sawTitle(const QString &title) const
{
    for (const Box &box : seen) {
        if (box.title == title)
            return true;
    }
    return false;
}

bool BoxWatcher::waitForBoxes(int n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return seen.size() >= n; }, timeoutMs);
}

bool BoxWatcher::boxOpen()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (qobject_cast<QMessageBox *>(w) && w->isVisible())
            return true;
    }
    return false;
}

void BoxWatcher::poll()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        auto *box = qobject_cast<QMessageBox *>(w);
        // The answered property stops a box that stays visible until its queued click runs from
        // being recorded twice.
        if (!box || !box->isVisible() || box->property("answered").toBool())
            continue;
        box->setProperty("answered", true);
        seen.append({box->windowTitle(), box->text(), box->icon()});
        QAbstractButton *button = nullptr;
        const auto it = buttons.constFind(box->windowTitle());
        if (it != buttons.constEnd())
            button = box->button(*it);
        // Fallback order is the mapped button, then OK, then the escape button, then the first
        // button; a box with no buttons is rejected.
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->escapeButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        // Queued, so the box closes from the event loop and not inside this scan.
        if (button)
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
    }
}
