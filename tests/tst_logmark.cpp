#include "mainwindow.h"
#include "mainwindowprobe.h"
#include "programversion.h"
#include "testhelpers.h"

#include <QFile>
#include <QTest>

// The test kit finds the lines a step wrote even when the event log trims
// its oldest lines in the middle of the step.
class TestLogMark : public QObject
{
    Q_OBJECT

private slots:
    void stepLinesSurviveTrim_data();
    void stepLinesSurviveTrim();
};

namespace {

// Lines of an earlier session, each one different.
void prefillLog(int count)
{
    QFile::remove(logPath());
    if (count == 0)
        return;
    QFile file(logPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "2026-01-01|00:00:00.000|[С]|Прежняя запись|" + QByteArray::number(i) + "|\n";
    QCOMPARE(file.write(text), qint64(text.size()));
}

} // namespace

void TestLogMark::stepLinesSurviveTrim_data()
{
    QTest::addColumn<int>("prefill");
    QTest::addColumn<bool>("trims");
    QTest::newRow("new log") << 0 << false;
    QTest::newRow("short log") << 500 << false;
    QTest::newRow("trim during the step") << 9990 << true;
    QTest::newRow("trim on the step's first line") << 9997 << true;
}

void TestLogMark::stepLinesSurviveTrim()
{
    QFETCH(int, prefill);
    QFETCH(bool, trims);
    prefillLog(prefill);
    MainWindow window;
    MainWindowProbe probe(&window);

    const LogMark before;
    // Every input, the light sensor and the case reported for the first time.
    probe.answer(answerFrame(CMD_GET_INPUTS, {1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1}));
    QStringList want;
    for (int input : {1, 3, 4, 5, 6, 7, 8})
        want << QStringLiteral("Получено состояние тревожного входа|Вход %1: НОРМА|").arg(input);
    want << QStringLiteral("Получено состояние датчика освещения|Датчик: ВКЛ|")
         << QStringLiteral("Изменилось состояние датчика вскрытия корпуса|Корпус закрыт|");
    QCOMPARE(before.entries(), want);
    // A trim leaves fewer lines than the mark saw, so reading by index finds nothing.
    QCOMPARE(int(logLines().size()) < prefill, trims);
}

QTEST_MAIN(TestLogMark)
#include "tst_logmark.moc"
