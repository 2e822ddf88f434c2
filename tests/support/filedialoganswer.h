#pragma once
// Answers the next file dialog a flow opens: picks a path, or cancels.

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QTimer>

class FileDialogAnswer : public QObject
{
public:
    // An empty path cancels the dialog.
    explicit FileDialogAnswer(const QString &path, QObject *parent = nullptr) : QObject(parent), file(path)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            seenCaption = dialog->windowTitle();
            seenFilters = dialog->nameFilters();
            if (file.isEmpty()) {
                dialog->reject();
            } else {
                // Typed in, as the operator would; the file model may still be loading.
                auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                if (edit)
                    edit->setText(file);
                else
                    dialog->selectFile(file);
                QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                if (dialog->isVisible())
                    return;
            }
            timer.stop();
            answered = true;
        });
        timer.start(20);
    }
    bool answered = false;
    QString seenCaption;
    QStringList seenFilters;

private:
    QString file;
    QTimer timer;
};
