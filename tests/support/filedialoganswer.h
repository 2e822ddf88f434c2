/*
 * Answers file dialogs from a 20 ms timer: each newly seen visible dialog takes the path set by
 * answer() and records its caption, filters, proposed file and folder. It is then accepted with
 * that path, or rejected when the path is empty. The first dialog consumes the path, so answer()
 * must be called before each dialog it is meant for.
 */
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Answers the next file dialog with a path (or cancels it) and keeps what it showed.
class FileDialogAnswer : public QObject
{
public:
    FileDialogAnswer()
    {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(20);
    }
    void answer(const QString &path) { next = path; }

    int shown = 0;
    QString caption;
    QString proposed;
    QString filter;
    QString directory;
    // Called just before a dialog is accepted.
    std::function<void()> beforeAccept;

private:
    void poll()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *w : widgets) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            if (!dialog->property("answered").toBool()) {
                dialog->setProperty("answered", true);
                // The path is stored on the dialog itself, so a retry uses the same answer after
                // next is cleared.
                dialog->setProperty("answer", next);
                ++shown;
                caption = dialog->windowTitle();
                filter = dialog->nameFilters().join(QStringLiteral(";;"));
                proposed = dialog->selectedFiles().value(0);
                directory = dialog->directory().absolutePath();
                next.clear();
            } else if (dialog->property("tries").toInt() % 25 != 0) {
                // still open: try again now and then
                dialog->setProperty("tries", dialog->property("tries").toInt() + 1);
                continue;
            }
            // A dialog still open after its answer is retried when tries reaches a multiple of 25:
            // the first attempt moves tries from 0 to 1, polls at 1 to 24 only count up, and the
            // poll that finds 25 tries again, about 500 ms later.
            dialog->setProperty("tries", dialog->property("tries").toInt() + 1);
            const QString path = dialog->property("answer").toString();
            if (path.isEmpty()) {
                // An empty answer, which is also the default when answer() was never called,
                // cancels the dialog.
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
                continue;
            }
            // The full path in the name field, whatever folder the dialog shows.
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            else
                dialog->selectFile(path);
            // Runs on every attempt, retries included.
            if (beforeAccept)
                beforeAccept();
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    }

    QTimer timer;
    QString next;
};
