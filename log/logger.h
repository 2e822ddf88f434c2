/*
 * Declares the one shared logger, reached only through instance(): its constructor is private and
 * copying is disabled, so no second writer of the file can be made. Callers pass a category, an
 * action, details and an extra text, either to log or to one of four per-category helpers. The
 * file, its text stream and a mutex are held as members.
 */
#pragma once

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextStream>

class TestLogger;

// Event log categories, the first argument of Logger::log.
enum LogCategory : int {
    CategoryUserAction = 0,
    CategoryConnection = 1,
    CategoryDeviceState = 2,
    CategoryInputChange = 3,
    CategoryConfiguration = 4,
    CategorySystem = 5
};

// The process-wide writer of the event log file next to the executable.
class Logger : public QObject
{
    Q_OBJECT

public:
    static Logger *instance();

    ~Logger() override;

    void init(const QString &fileName);
    // The category is a plain int, so the type itself does not limit it to the LogCategory values.
    void log(int category, const QString &action, const QString &details, const QString &extra);

    void logUserAction(const QString &action, const QString &details, const QString &extra);
    void logConnection(const QString &action, const QString &details, const QString &extra);
    void logDeviceState(const QString &action, const QString &details, const QString &extra);
    void logConfiguration(const QString &action, const QString &details, const QString &extra);

    void close();

private:
    explicit Logger(QObject *parent = nullptr);
    Q_DISABLE_COPY(Logger)

    bool trim(int firstDropped, int lastDropped);
    static int countLines(const QString &path);
    bool reopenForAppend();

    // The friend test class can call the private helpers and read the fields directly.
    friend class ::TestLogger;

    QFile file;
    QTextStream stream;
    QMutex mutex;
    bool isOpen = false;
    int lineCount = 0;
};
