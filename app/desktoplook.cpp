#include "desktoplook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QStandardPaths>
#include <QStringList>
#include <QTranslator>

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

} // namespace

void apply()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QCoreApplication::installTranslator(new FileKindNames(app));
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
