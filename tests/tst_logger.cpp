/*
 * Tests a singleton Logger that writes to a file in the application directory. The tests check
 * that nothing is written before init, that a new or empty file gets a five-line header and an
 * opening line, and that each line reads date|time|tag|action|details|extra. They also check how
 * lines are counted and how the file is trimmed when the count reaches 10,000. The helpers build
 * prefilled logs, read files back, and strip the time stamp so that tests can compare the rest of
 * a line. cleanup closes the logger and deletes the log and its temporary copy after every test,
 * so each test starts from init on a fresh file.
 */
#include "logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QTextStream>

namespace {

// init is given only this bare name, yet the tests read the result at logPath, so they expect the
// logger to place it in the application directory.
const QString kFileName = QStringLiteral("tst-log.txt");

QString logPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + kFileName;
}

QString tmpPath()
{
    // The trim tests treat this as the temporary copy written during a trim; putting something in
    // the way here makes the trim fail.
    return logPath() + QStringLiteral(".tmp");
}

QStringList expectedHeader()
{
    // The header is five lines: a 124-dash rule, the column names, a rule, the legend of category
    // tags, and a closing rule.
    const QString rule(124, QLatin1Char('-'));
    return {rule, QStringLiteral("Дата|Время|Категория|Действие|Детали|"), rule,
            QStringLiteral("ДП - Действие пользователя, П - Подключение, СУ - Состояние устройства, "
                           "ИВ - Изменение входа, К - Конфигурация, С - Система"),
            rule};
}

QStringList readLines(const QString &path)
{
    QStringList lines;
    QFile f(path);
    // A missing file or a directory gives an empty list, so size checks fail instead of crashing.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    // readLine splits on '\n', so a message with an embedded line break shows up here as two
    // lines.
    while (!in.atEnd())
        lines << in.readLine();
    return lines;
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // These are raw bytes with no decoding, used to look for a byte-order mark and to compare a
    // file byte for byte.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Header-like first five lines, then "old <n>" up to line `count`.
QStringList writeFilledLog(int count)
{
    QStringList lines;
    lines.reserve(count);
    // Lines are numbered from 1, so a count of 7 gives head 1 to head 5, then old 6 and old 7;
    // list index 1006 is "old 1007".
    for (int n = 1; n <= count; ++n)
        lines << (n <= 5 ? QStringLiteral("head %1").arg(n) : QStringLiteral("old %1").arg(n));
    QFile f(logPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The trailing newline makes the logger's next line start on its own line.
    f.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    return lines;
}

void removePath(const QString &path)
{
    const QFileInfo info(path);
    // A directory at the log path is removed recursively; a symlink, such as the one to /dev/full,
    // is removed as a link and is not followed.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Time stamp, then the rest of the line.
const QRegularExpression kLineRe(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}\\|\\d{2}:\\d{2}:\\d{2}\\.\\d{3})\\|(.*)$"),
                                 QRegularExpression::DotMatchesEverythingOption);

QString tailOf(const QString &line)
{
    const auto m = kLineRe.match(line);
    // An unstamped line such as a header rule gives an empty tail, so comparing it with a tail
    // fails.
    return m.hasMatch() ? m.captured(2) : QString();
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private:
    static Logger *logger() { return Logger::instance(); }
    // The test reads the logger's counter directly; it can differ from the line count in the file,
    // as the line-break and trim-failure tests show.
    static int lineCount() { return logger()->lineCount; }
    static bool isOpen() { return logger()->isOpen; }

    void writeAll(const QString &action)
    {
        // Every writer is called, so the tests that expect no output cover each entry point.
        logger()->log(CategorySystem, action, QString(), QString());
        logger()->logUserAction(action, QString(), QString());
        logger()->logConnection(action, QString(), QString());
        logger()->logDeviceState(action, QString(), QString());
        logger()->logConfiguration(action, QString(), QString());
    }

private slots:
    void cleanup()
    {
        // close writes a closing line when the logger is open; that line goes away with the file
        // just below.
        logger()->close();
        removePath(logPath());
        removePath(tmpPath());
    }

    // Runs first: the instance is still fresh.
    void writesBeforeInit()
    {
        // cleanup runs only after a test, so a log left by an earlier run is removed here.
        removePath(logPath());
        // Both calls give the same pointer.
        QCOMPARE(Logger::instance(), Logger::instance());
        QVERIFY(!isOpen());
        QCOMPARE(lineCount(), 0);
        writeAll(QStringLiteral("before"));
        // Writes made before init neither count nor create the file.
        QCOMPARE(lineCount(), 0);
        QVERIFY(!QFileInfo::exists(logPath()));
    }

    void headerOnNewOrEmptyFile_data()
    {
        QTest::addColumn<bool>("createEmpty");
        QTest::newRow("missing file") << false;
        QTest::newRow("empty file") << true;
    }

    void headerOnNewOrEmptyFile()
    {
        QFETCH(bool, createEmpty);
        if (createEmpty) {
            QFile f(logPath());
            // Opening the file write-only creates it with zero bytes; the file closes at the end
            // of this scope, before init runs.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        logger()->init(kFileName);
        QVERIFY(isOpen());
        // Five header lines plus the opening line make 6.
        QCOMPARE(lineCount(), 6);

        const QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 5), expectedHeader());
        QCOMPARE(tailOf(lines[5]), QStringLiteral("[С]|Программа открыта||"));

        const QByteArray bytes = readBytes(logPath());
        // The file starts directly with the dashes, so no byte-order mark comes before them.
        QVERIFY(bytes.startsWith(QByteArray(124, '-') + '\n')); // no byte-order mark
    }

    void existingFileGetsNoHeader_data()
    {
        QTest::addColumn<int>("existing");
        QTest::newRow("1 line") << 1;
        QTest::newRow("5 lines") << 5;
        QTest::newRow("40 lines") << 40;
    }

    void existingFileGetsNoHeader()
    {
        QFETCH(int, existing);
        const QStringList before = writeFilledLog(existing);
        logger()->init(kFileName);
        // Even a one-line file counts as existing: it gets only the opening line, so 40 lines
        // become 41.
        QCOMPARE(lineCount(), existing + 1);
        const QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), existing + 1);
        QCOMPARE(lines.mid(0, existing), before);
        QCOMPARE(tailOf(lines.last()), QStringLiteral("[С]|Программа открыта||"));
    }

    void lineFormat_data()
    {
        // Category values outside 0 to 5, such as -1 or 6, are written with the literal tag
        // "unknown".
        QTest::addColumn<int>("writer"); // -1: log(category), else writer index
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("tag");

        QTest::newRow("log 0") << -1 << 0 << QStringLiteral("[ДП]");
        QTest::newRow("log 1") << -1 << 1 << QStringLiteral("[П]");
        QTest::newRow("log 2") << -1 << 2 << QStringLiteral("[СУ]");
        QTest::newRow("log 3") << -1 << 3 << QStringLiteral("[ИВ]");
        QTest::newRow("log 4") << -1 << 4 << QStringLiteral("[К]");
        QTest::newRow("log 5") << -1 << 5 << QStringLiteral("[С]");
        QTest::newRow("log -1") << -1 << -1 << QStringLiteral("unknown");
        QTest::newRow("log 6") << -1 << 6 << QStringLiteral("unknown");
        QTest::newRow("logUserAction") << 0 << 0 << QStringLiteral("[ДП]");
        QTest::newRow("logConnection") << 1 << 0 << QStringLiteral("[П]");
        QTest::newRow("logDeviceState") << 2 << 0 << QStringLiteral("[СУ]");
        QTest::newRow("logConfiguration") << 3 << 0 << QStringLiteral("[К]");
    }

    void lineFormat()
    {
        QFETCH(int, writer);
        QFETCH(int, category);
        QFETCH(QString, tag);

        logger()->init(kFileName);
        const QString action = QStringLiteral("Действие");
        const QString details = QStringLiteral("детали");
        const QString extra = QStringLiteral("доп.");

        // The window is widened by a millisecond on each side because the stamp is read back at
        // millisecond precision.
        const QDateTime from = QDateTime::currentDateTime().addMSecs(-1);
        switch (writer) {
        case -1:
            logger()->log(category, action, details, extra);
            break;
        case 0:
            logger()->logUserAction(action, details, extra);
            break;
        case 1:
            logger()->logConnection(action, details, extra);
            break;
        case 2:
            logger()->logDeviceState(action, details, extra);
            break;
        case 3:
            logger()->logConfiguration(action, details, extra);
            break;
        }
        const QDateTime to = QDateTime::currentDateTime().addMSecs(1);
        // The six lines from init plus this one make 7.
        QCOMPARE(lineCount(), 7);

        const QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), 7);
        const auto m = kLineRe.match(lines.last());
        QVERIFY2(m.hasMatch(), qPrintable(lines.last()));
        QCOMPARE(m.captured(2), tag + QStringLiteral("|Действие|детали|доп."));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd|hh:mm:ss.zzz"));
        QVERIFY(stamp.isValid());
        QVERIFY(stamp >= from && stamp <= to);
    }

    void textsWrittenUnchanged_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("tail");

        // Fields are joined with '|' exactly as given: empty fields leave adjacent pipes, and a
        // pipe inside a field is kept, so the tail cannot be split back into its fields.
        QTest::newRow("empty details and extra")
            << QStringLiteral("Связь") << QString() << QString() << QStringLiteral("[С]|Связь||");
        QTest::newRow("empty extra") << QStringLiteral("a") << QStringLiteral("b") << QString()
                                     << QStringLiteral("[С]|a|b|");
        QTest::newRow("all empty") << QString() << QString() << QString() << QStringLiteral("[С]|||");
        QTest::newRow("pipe not escaped")
            << QStringLiteral("a|b") << QStringLiteral("c") << QStringLiteral("d") << QStringLiteral("[С]|a|b|c|d");
    }

    void textsWrittenUnchanged()
    {
        QFETCH(QString, action);
        QFETCH(QString, details);
        QFETCH(QString, extra);
        QFETCH(QString, tail);

        logger()->init(kFileName);
        logger()->log(CategorySystem, action, details, extra);
        QCOMPARE(lineCount(), 7);
        QCOMPARE(tailOf(readLines(logPath()).last()), tail);
    }

    void lineBreakCountsOnceUntilNextInit()
    {
        logger()->init(kFileName);
        logger()->logDeviceState(QStringLiteral("Вход"), QStringLiteral("первая\nвторая"), QString());
        // The counter rises by one per write, but the file gains two lines.
        QCOMPARE(lineCount(), 7);
        QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), 8);
        QCOMPARE(tailOf(lines[6]), QStringLiteral("[СУ]|Вход|первая"));
        QCOMPARE(lines[7], QStringLiteral("вторая|"));

        logger()->close();
        // close adds the closing line, so the counter is 8 while the file now has 9 lines.
        QCOMPARE(lineCount(), 8);
        logger()->init(kFileName);
        lines = readLines(logPath());
        QCOMPARE(lines.size(), 10);
        // After init the counter matches the file (9 lines plus the opening line makes 10), so
        // init counts the lines in the file rather than carrying the old counter forward.
        QCOMPARE(lineCount(), 10);
    }

    void initOpensOnceAndReopensAppending()
    {
        logger()->init(kFileName);
        // A second init while the logger is open is ignored: no other file is created and no
        // second opening line is written.
        logger()->init(QStringLiteral("other-log.txt"));
        QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/other-log.txt"));
        QCOMPARE(lineCount(), 6);

        logger()->close();
        QVERIFY(!isOpen());
        // The closing line raises the counter to 7, and the value survives while the logger is
        // closed.
        QCOMPARE(lineCount(), 7);
        logger()->init(kFileName);
        QVERIFY(isOpen());
        QCOMPARE(lineCount(), 8);

        const QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.mid(0, 5), expectedHeader());
        QCOMPARE(tailOf(lines[5]), QStringLiteral("[С]|Программа открыта||"));
        QCOMPARE(tailOf(lines[6]), QStringLiteral("[С]|Программа закрыта||"));
        QCOMPARE(tailOf(lines[7]), QStringLiteral("[С]|Программа открыта||"));
    }

    void writesWhileClosedDoNothing_data()
    {
        QTest::addColumn<bool>("failedInit");
        QTest::newRow("after close") << false;
        QTest::newRow("after failed init") << true;
    }

    void writesWhileClosedDoNothing()
    {
        QFETCH(bool, failedInit);
        logger()->init(kFileName);
        logger()->close();
        if (failedInit) {
            QVERIFY(QFile::remove(logPath()));
            // A directory at the log path makes the next init fail, which leaves the logger closed
            // and the count unchanged.
            QVERIFY(QDir().mkpath(logPath()));
            const int countBefore = lineCount();
            logger()->init(kFileName);
            QVERIFY(!isOpen());
            QCOMPARE(lineCount(), countBefore);
        }
        const QByteArray before = readBytes(logPath());
        const int countBefore = lineCount();

        writeAll(QStringLiteral("closed"));
        logger()->close();

        QVERIFY(!isOpen());
        QCOMPARE(lineCount(), countBefore);
        // After a failed init the directory stays empty; after a plain close the file keeps its
        // bytes.
        QCOMPARE(QFileInfo(logPath()).isDir(), failedInit);
        if (failedInit)
            QVERIFY(QDir(logPath()).isEmpty());
        else
            QCOMPARE(readBytes(logPath()), before);
    }

    void trimAtLimit_data()
    {
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("writes"); // after the opening line; the last one trims
        // With 9998 lines, the opening line makes 9999 and one write reaches 10,000. With 9999,
        // the opening line itself reaches 10,000. With 9989, nine writes bring the count to 9999
        // and the tenth trims.
        QTest::newRow("write after opening") << 9998 << 1;
        QTest::newRow("opening line") << 9999 << 0;
        QTest::newRow("ten writes") << 9989 << 10;
    }

    void trimAtLimit()
    {
        QFETCH(int, existing);
        QFETCH(int, writes);

        const QStringList before = writeFilledLog(existing);
        QCOMPARE(before.size(), existing);
        logger()->init(kFileName);
        // This loop makes writes - 1 writes, leaving the last one to trigger the trim.
        for (int i = 1; i < writes; ++i)
            logger()->logUserAction(QStringLiteral("w%1").arg(i), QString(), QString());
        if (writes > 0) {
            QCOMPARE(lineCount(), 9999);
            QCOMPARE(readLines(logPath()).size(), 9999);
            logger()->logUserAction(QStringLiteral("last"), QString(), QString());
        }

        QCOMPARE(lineCount(), 8999);
        QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), 8999);
        QCOMPARE(lines.mid(0, 5), before.mid(0, 5));
        QCOMPARE(lines[5], before[1006]); // old line 1007
        // Starting from 9998 lines, old 1007 to old 9998 is 8992 lines; with 5 header lines, the
        // opening line and "last" that makes 8999.
        QCOMPARE(lines.mid(5, existing - 1006), before.mid(1006));
        QCOMPARE(tailOf(lines.last()),
                 writes > 0 ? QStringLiteral("[ДП]|last||") : QStringLiteral("[С]|Программа открыта||"));
        // No temporary copy remains after a trim that succeeds.
        QVERIFY(!QFileInfo::exists(tmpPath()));

        // Writes keep going to the rewritten file, the next trim comes at 10,000 again.
        const QString sixth = lines[1006];
        for (int i = 0; i < 1000; ++i)
            logger()->logConnection(QStringLiteral("n%1").arg(i), QString(), QString());
        QCOMPARE(lineCount(), 9999);
        QCOMPARE(readLines(logPath()).size(), 9999);
        logger()->logConnection(QStringLiteral("again"), QString(), QString());
        QCOMPARE(lineCount(), 8999);
        lines = readLines(logPath());
        QCOMPARE(lines.size(), 8999);
        QCOMPARE(lines.mid(0, 5), before.mid(0, 5));
        QCOMPARE(lines[5], sixth);
        QCOMPARE(tailOf(lines.last()), QStringLiteral("[П]|again||"));
    }

    void trimFailureKeepsLines_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("folder at temporary path") << QStringLiteral("dir");
        QTest::newRow("temporary copy cannot be written") << QStringLiteral("full");
    }

    void trimFailureKeepsLines()
    {
        QFETCH(QString, obstacle);
        if (obstacle == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(tmpPath()));
        } else {
            // Linking the temporary path to /dev/full makes writes to the copy fail for lack of
            // space; systems without that device skip this row.
            if (!QFileInfo::exists(QStringLiteral("/dev/full")))
                QSKIP("no /dev/full here");
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), tmpPath()));
        }

        const QStringList before = writeFilledLog(9998);
        logger()->init(kFileName);
        // 9998 lines plus the opening line make 9999.
        QCOMPARE(lineCount(), 9999);
        logger()->logUserAction(QStringLiteral("trigger"), QString(), QString());

        QVERIFY(isOpen());
        // The counter drops to 8999 even though the trim failed.
        QCOMPARE(lineCount(), 8999);
        const QFileInfo info(logPath());
        // The log file is untouched and is not replaced by the link; it holds all 10,000 lines,
        // and the logger stays open.
        QVERIFY(info.isFile() && !info.isSymLink());
        QStringList lines = readLines(logPath());
        QCOMPARE(lines.size(), 10000);
        QCOMPARE(lines.mid(0, 9998), before);
        QCOMPARE(tailOf(lines.last()), QStringLiteral("[ДП]|trigger||"));

        // Reopened for appending.
        logger()->logUserAction(QStringLiteral("after"), QString(), QString());
        // The counter goes from 8999 to 9000 while the file grows to 10,001 lines.
        QCOMPARE(lineCount(), 9000);
        lines = readLines(logPath());
        QCOMPARE(lines.size(), 10001);
        QCOMPARE(tailOf(lines.last()), QStringLiteral("[ДП]|after||"));

        // With the obstacle gone the next trim comes 1,001 lines later.
        removePath(tmpPath());
        for (int i = 0; i < 999; ++i)
            logger()->logUserAction(QStringLiteral("n%1").arg(i), QString(), QString());
        QCOMPARE(lineCount(), 9999);
        // The counter is at 9999 while the file holds 11,000 lines.
        QCOMPARE(readLines(logPath()).size(), 11000);
        logger()->logUserAction(QStringLiteral("again"), QString(), QString());
        QCOMPARE(lineCount(), 8999);
        lines = readLines(logPath());
        // The trim removes a fixed 1001 lines rather than cutting down to 8999: 11,001 - 1,001 =
        // 10,000.
        QCOMPARE(lines.size(), 10000);
        QCOMPARE(lines.mid(0, 5), before.mid(0, 5));
        QCOMPARE(lines[5], before[1006]);
        QVERIFY(!QFileInfo::exists(tmpPath()));
    }
};

// No GUI is needed, but an application object must exist for applicationDirPath.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
