// Qt's file dialog in Russian whatever the system's locale, and only the dialog.
#include "desktoplook.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

class TestFileDialogLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void columnsInRussian_data();
    void columnsInRussian();
    void pickedThroughTheColumns();

private:
    QTemporaryDir dir;
    // Default locale as read before apply(); the slots compare against it to show that the look
    // leaves the program's locale unchanged.
    QLocale programLocale;
};

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Fails on a short write as well as on a failed open; write returns -1 on error, which never
    // equals a size.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

void TestFileDialogLook::initTestCase()
{
    QVERIFY(dir.isValid());
    programLocale = QLocale();
    desktoplook::apply();
    // apply() must leave the default locale as it was; only the dialog turns Russian.
    QCOMPARE(QLocale(), programLocale);
    // A binary configuration, a text firmware file, something else binary, a folder.
    QByteArray binary(150000, '\0');
    // Bytes of i*7 cut to a char include zeros and high values, so the content is binary; 150000
    // bytes is 146.48 KiB, shown as 146,5 кБ in the first row.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 7);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("Orven-K_config.cfg")), binary));
    // Twelve bytes with the newline, matching the 12 байт row.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("orvenk.hex")), ":00000001FF\n"));
    // The explicit length 5 keeps the embedded zero byte, so the file is 5 bytes.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("data.bin")), QByteArray("\x01\x02\x00\x03\x04", 5)));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
}

void TestFileDialogLook::columnsInRussian_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("kind");
    QTest::newRow("configuration") << "Orven-K_config.cfg"
                                   << "146,5 кБ"
                                   << "Файл конфигурации";
    QTest::newRow("firmware") << "orvenk.hex"
                              << "12 байт"
                              << "Файл прошивки";
    QTest::newRow("unknown kind") << "data.bin"
                                  << "5 байт"
                                  << "Неизвестно";
    // A folder's size cell is empty.
    QTest::newRow("folder") << "folder"
                            << ""
                            << "Папка";
}

// The open and save dialogs' size, kind and date columns; the program's own
// locale stays as it was.
void TestFileDialogLook::columnsInRussian()
{
    QFETCH(QString, name);
    QFETCH(QString, size);
    QFETCH(QString, kind);
    QFileDialog dialog(nullptr, QStringLiteral("Открыть файл конфигурации"), dir.path());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The dialog's own locale is Russian while the default QLocale stays as it was.
    QCOMPARE(dialog.locale().language(), QLocale::Russian);
    QCOMPARE(QLocale(), programLocale);
    QAbstractProxyModel *proxy = dialog.proxyModel();
    QVERIFY(proxy);
    // Cells are read through the proxy over this model, so they are what the view shows.
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    QVERIFY(files);
    const QString path = dir.filePath(name);
    // Columns 1, 2 and 3 hold size, kind and date for the given path.
    const auto cell = [&](int column) { return proxy->mapFromSource(files->index(path, column)).data().toString(); };
    // The model reads the folder and the kinds in the background.
    QVERIFY(QTest::qWaitFor([&] { return !cell(2).isEmpty() && !cell(3).isEmpty(); }, 5000));
    // Retries until the kind matches, since the model fills it in the background.
    QTRY_COMPARE(cell(2), kind);
    QCOMPARE(cell(1), size);
    const QDateTime when = QFileInfo(path).lastModified();
    // Compared with the file's modification time formatted the same way in Russian.
    QCOMPARE(cell(3), QLocale(QLocale::Russian).toString(when, QStringLiteral("dd.MM.yyyy HH:mm")));
    dialog.close();
}

// A file picked in the dialog's list is the file returned.
void TestFileDialogLook::pickedThroughTheColumns()
{
    const QString path = dir.filePath(QStringLiteral("orvenk.hex"));
    bool picked = false;
    QTimer poll;
    // getOpenFileName blocks in its own event loop, so this timer drives the dialog: every 20 ms
    // it looks for a visible modal file dialog, stops at the first, selects the file and accepts.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        auto *files = qobject_cast<QFileSystemModel *>(dialog->proxyModel()->sourceModel());
        QModelIndex at;
        // Waits up to five seconds for the list; the *.hex filter leaves two rows, the folder and
        // orvenk.hex.
        picked = QTest::qWaitFor(
            [&] {
                at = dialog->proxyModel()->mapFromSource(files->index(path));
                return at.isValid() && view->model()->rowCount(view->rootIndex()) == 2; // the folder and the .hex
            },
            5000);
        view->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Queued, so accept runs after this handler returns, inside the dialog's loop.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll.start(20);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Открыть файл прошивки"), dir.path(),
                                                        QStringLiteral("Файлы прошивки (*.hex)"));
    // picked stays false when the list never showed the file within the wait.
    QVERIFY(picked);
    QCOMPARE(chosen, path);
}

QTEST_MAIN(TestFileDialogLook)
#include "tst_filedialoglook.moc"
