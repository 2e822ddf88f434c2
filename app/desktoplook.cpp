#include "desktoplook.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>
#include <cstring>

namespace desktoplook {

namespace {

// Themes with the action icons the windows ask for, in order of preference.
// Adwaita's "view-refresh" is a near-white arrow that a light button hides.
const char *const kIconThemes[] = {"Tango", "Adwaita", "breeze"};

bool themeInstalled(const QString &name)
{
    const QStringList paths = QIcon::themeSearchPaths();
    for (const QString &path : paths) {
        if (QDir(path).exists(name + QStringLiteral("/index.theme")))
            return true;
    }
    return false;
}

// The XDG icon folders, which Qt leaves out when no desktop theme plugin runs.
void addIconFolders()
{
    QStringList paths = QIcon::themeSearchPaths();
    QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/icons");
    folders << QStringLiteral("/usr/share/pixmaps");
    bool changed = false;
    for (const QString &folder : qAsConst(folders)) {
        if (!paths.contains(folder) && QDir(folder).exists()) {
            paths << folder;
            changed = true;
        }
    }
    if (changed)
        QIcon::setThemeSearchPaths(paths);
}

// The kinds Qt's file dialog shows in its "Тип" column; the Russian Qt
// catalogue has no entry for them, so a folder would read "Folder".
class FileKindNames : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (!context || !sourceText || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return QString();
        static const struct {
            const char *source;
            const char *russian;
        } names[] = {
            {"Folder", "Папка"},
            {"Drive", "Диск"},
            {"Shortcut", "Ярлык"},
            {"Unknown", "Неизвестно"},
        };
        for (const auto &name : names) {
            if (std::strcmp(sourceText, name.source) == 0)
                return QString::fromUtf8(name.russian);
        }
        return QString();
    }
    bool isEmpty() const override { return false; }
};

// The size, kind and date columns of Qt's file dialog in Russian. Its model
// formats sizes and dates with the system's locale (C: "KiB", "15 Dec"), and
// names a file's kind by the comment of its MIME type in the program's
// locale: "unknown" for a .cfg file (application/octet-stream), "plain text
// document" for a .hex file.
class RussianFileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const QVariant own = QIdentityProxyModel::data(index, role);
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return own;
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1: // size; empty for folders and drives
            if (own.toString().isEmpty() || files->isDir(source))
                return own;
            return sizeText(files->size(source));
        case 2:
            return kindOf(files->fileInfo(source), own.toString());
        case 3: {
            const QDateTime when = files->lastModified(source);
            return when.isValid() ? locale.toString(when, QStringLiteral("dd.MM.yyyy HH:mm")) : own;
        }
        default:
            return own;
        }
    }

    QString sizeText(qint64 bytes) const
    {
        if (bytes >= 1024)
            return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
        // Qt's locale data has one form of the word for every count.
        const qint64 tens = bytes % 100;
        const qint64 ones = bytes % 10;
        const bool few = ones >= 2 && ones <= 4 && (tens < 12 || tens > 14);
        return QStringLiteral("%1 %2").arg(bytes).arg(few ? QStringLiteral("байта") : QStringLiteral("байт"));
    }

    static QString kindOf(const QFileInfo &info, const QString &shown)
    {
        if (!info.isDir()) {
            const QString suffix = info.suffix().toLower();
            if (suffix == QLatin1String("cfg"))
                return QStringLiteral("Файл конфигурации");
            if (suffix == QLatin1String("hex"))
                return QStringLiteral("Файл прошивки");
        }
        if (shown == QLatin1String("unknown"))
            return QStringLiteral("Неизвестно");
        return shown;
    }

private:
    const QLocale locale{QLocale::Russian, QLocale::Russia};
};

// Gives every Qt file dialog of the program the Russian locale and columns
// before it is first shown; the rest of the program keeps its own locale.
class FileDialogLook : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
            auto *dialog = qobject_cast<QFileDialog *>(watched);
            if (dialog && !dialog->property(kDone).toBool()) {
                dialog->setProperty(kDone, true);
                dialog->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
                if (!dialog->proxyModel())
                    dialog->setProxyModel(new RussianFileColumns(dialog));
            }
            // The dialog lays out its columns as it is shown; after that the
            // size, kind and date are shown whole and the name takes the rest.
            if (dialog && event->type() == QEvent::Show)
                QTimer::singleShot(0, dialog, [dialog] { fitColumns(dialog); });
        }
        return QObject::eventFilter(watched, event);
    }

    static void fitColumns(QFileDialog *dialog)
    {
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!view)
            return;
        QHeaderView *header = view->header();
        int wanted = 0;
        for (int column = 1; column <= 3 && column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
            wanted += header->sectionSize(column);
        }
        // A wider dialog where the name would keep less than its own share.
        const int nameWidth = view->fontMetrics().averageCharWidth() * 28;
        const int missing = wanted + nameWidth - view->viewport()->width();
        if (missing > 0) {
            const QScreen *screen = dialog->screen();
            const int room = screen ? screen->availableGeometry().width() - dialog->frameGeometry().width() : missing;
            dialog->resize(dialog->width() + std::min(missing, std::max(0, room)), dialog->height());
        }
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }

private:
    static constexpr const char *kDone = "orvenkRussianLook";
};

} // namespace

void apply()
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QCoreApplication::installTranslator(new FileKindNames(app));
        app->installEventFilter(new FileDialogLook(app));
    }
    addIconFolders();
    QString found;
    for (const char *theme : kIconThemes) {
        if (themeInstalled(QString::fromLatin1(theme))) {
            found = QString::fromLatin1(theme);
            break;
        }
    }
    if (!found.isEmpty()) {
        // Without a desktop session Qt names no theme, or only hicolor; a
        // fallback alone is not consulted then.
        const QString desktop = QIcon::themeName();
        if (desktop.isEmpty() || desktop == QLatin1String("hicolor"))
            QIcon::setThemeName(found);
        if (QIcon::fallbackThemeName().isEmpty())
            QIcon::setFallbackThemeName(found);
    }
    // Narrow enough for the texts laid out for the requested family.
    QFont::insertSubstitutions(
        QStringLiteral("Segoe UI"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
}

QString iconTheme()
{
    return QIcon::themeName();
}

} // namespace desktoplook
