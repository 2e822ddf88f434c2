#include "logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>

namespace {

constexpr int kTrimLimit = 9999; // trim once lineCount goes past this
constexpr int kTrimFirst = 6; // first dropped line (after the header)
constexpr int kTrimLast = 1006; // last dropped line
// 1001 lines are dropped each time.
constexpr int kTrimCount = kTrimLast - kTrimFirst + 1;

constexpr QIODevice::OpenMode kAppendMode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text;

Logger *s_instance = nullptr;

// Any category not listed gets the tag "unknown".
QString categoryTag(int category)
{
    switch (category) {
    case CategoryUserAction:
        return QStringLiteral("[ДП]");
    case CategoryConnection:
        return QStringLiteral("[П]");
    case CategoryDeviceState:
        return QStringLiteral("[СУ]");
    case CategoryInputChange:
        return QStringLiteral("[ИВ]");
    case CategoryConfiguration:
        return QStringLiteral("[К]");
    case CategorySystem:
        return QStringLiteral("[С]");
    default:
        return QStringLiteral("unknown");
    }
}

} // namespace

Logger::Logger(QObject *parent) : QObject(parent)
{ }

Logger::~Logger()
{
    close();
}

// The static mutex stops two threads from creating two instances; nothing here deletes the
// instance.
Logger *Logger::instance()
{
    static QMutex creationMutex;
    QMutexLocker locker(&creationMutex);
    if (!s_instance)
        s_instance = new Logger();
    return s_instance;
}

void Logger::init(const QString &fileName)
{
    {
        // Held through the opening so two calls cannot both open the file.
        QMutexLocker locker(&mutex);
        if (isOpen)
            return;

        file.setFileName(QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName);
        if (!file.open(kAppendMode))
            return;

        stream.setDevice(&file);
        stream.setEncoding(QStringConverter::Utf8);

        if (file.size() == 0) {
            const QString rule(124, QLatin1Char('-'));
            stream << rule << '\n'
                   << QStringLiteral("Дата|Время|Категория|Действие|Детали|") << '\n'
                   << rule << '\n'
                   << QStringLiteral("ДП - Действие пользователя, П - Подключение, "
                                     "СУ - Состояние устройства, ИВ - Изменение входа, "
                                     "К - Конфигурация, С - Система")
                   << '\n'
                   << rule << '\n';
            stream.flush();
        }

        // Header lines count too. countLines reopens the file by path and returns -1 when it
        // cannot.
        lineCount = countLines(file.fileName());
        isOpen = true;
    }
    // Called after the lock is released because log takes the same non-recursive QMutex itself.
    log(CategorySystem, QStringLiteral("Программа открыта"), QString(), QString());
}

void Logger::log(int category, const QString &action, const QString &details, const QString &extra)
{
    bool needTrim = false;
    {
        QMutexLocker locker(&mutex);
        if (!isOpen)
            return;
        stream << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd|hh:mm:ss.zzz")) << '|'
               << categoryTag(category) << '|' << action << '|' << details << '|' << extra << '\n';
        stream.flush();
        ++lineCount;
        needTrim = lineCount > kTrimLimit;
    }

    // The trim runs outside the first lock because trim locks the mutex itself, so other lines may
    // be written in between. With lineCount at 10000, a trim leaves it at 8999.
    if (needTrim) {
        trim(kTrimFirst, kTrimLast);
        // Lowered even when the trim failed, so the next try comes later.
        QMutexLocker locker(&mutex);
        lineCount -= kTrimCount;
    }
}

void Logger::logUserAction(const QString &action, const QString &details, const QString &extra)
{
    log(CategoryUserAction, action, details, extra);
}

void Logger::logConnection(const QString &action, const QString &details, const QString &extra)
{
    log(CategoryConnection, action, details, extra);
}

void Logger::logDeviceState(const QString &action, const QString &details, const QString &extra)
{
    log(CategoryDeviceState, action, details, extra);
}

void Logger::logConfiguration(const QString &action, const QString &details, const QString &extra)
{
    log(CategoryConfiguration, action, details, extra);
}

void Logger::close()
{
    bool open = false;
    {
        QMutexLocker locker(&mutex);
        open = isOpen;
    }
    // The closing line goes through log before the lock below is taken, for the same locking
    // reason.
    if (open)
        log(CategorySystem, QStringLiteral("Программа закрыта"), QString(), QString());

    QMutexLocker locker(&mutex);
    if (isOpen) {
        stream.flush();
        file.close();
        isOpen = false;
    }
}

// Caller holds mutex.
bool Logger::reopenForAppend()
{
    // The stream is bound to the file again even when open fails; the caller gets the result of
    // open.
    const bool ok = file.open(kAppendMode);
    stream.setDevice(&file);
    stream.setEncoding(QStringConverter::Utf8);
    return ok;
}

bool Logger::trim(int firstDropped, int lastDropped)
{
    QMutexLocker locker(&mutex);
    if (!isOpen)
        return false;

    // Flushed and closed first so the copy reads every line and the path can be removed and
    // renamed.
    stream.flush();
    file.close();

    const QString logPath = file.fileName();
    const QString tmpPath = logPath + QStringLiteral(".tmp");

    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        reopenForAppend();
        return false;
    }
    QTextStream out(&tmp);
    out.setEncoding(QStringConverter::Utf8);

    QFile in(logPath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        tmp.close();
        reopenForAppend();
        return false;
    }
    QTextStream inStream(&in);
    inStream.setEncoding(QStringConverter::Utf8);

    int number = 0;
    while (!inStream.atEnd()) {
        const QString line = inStream.readLine();
        ++number;
        if (number < firstDropped || number > lastDropped)
            out << line << '\n';
    }
    in.close();

    out.flush();
    bool written = out.status() == QTextStream::Ok && tmp.flush();
    tmp.close();
    written = written && tmp.error() == QFileDevice::NoError;
    if (!written) {
        // An incomplete copy must never replace the log.
        QFile::remove(tmpPath);
        reopenForAppend();
        return false;
    }

    // QFile::rename does not overwrite, so the old log is removed first. On any failure, the copy
    // is renamed onto the log path if it still exists, and appending resumes on whichever file is
    // there.
    if (QFile::remove(logPath) && QFile::rename(tmpPath, logPath) && reopenForAppend())
        return true;

    if (QFile::exists(tmpPath))
        QFile::rename(tmpPath, logPath);
    reopenForAppend();
    return false;
}

int Logger::countLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    int count = 0;
    while (!in.atEnd()) {
        in.readLine();
        ++count;
    }
    return count;
}
