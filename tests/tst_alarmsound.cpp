/*
 * Drives AlarmSoundPlayer against the recording sound installed for the whole run and cleared
 * before each case, and checks from the logged calls and their times how the loop starts, repeats
 * about every two seconds, ignores a second start and ends on stop or destruction. The probe hands
 * out the player's future so a case can wait on the loop's task itself.
 */
#include "alarmsoundplayer.h"
#include "recordingalarmsound.h"

#include <QElapsedTimer>
#include <QTest>

class AlarmSoundPlayerProbe
{
public:
    // Returns the player's current future; taken right after a start it is the task of that
    // start's loop.
    static QFuture<void> task(AlarmSoundPlayer &player) { return player.future; }
};

class TestAlarmSound : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void startPlaysAtOnceAndRepeats();
    void secondStartRunsNoSecondLoop();
    void stopWhileOffMakesNoCall();
    void stopEndsTheWaitAtOnce();
    void stopThenStartRunsOneNewLoop();
    void rapidStopStartNeverHangs();
    void destructionEndsTheTask();

private:
    RecordingAlarmSound sound;
};

void TestAlarmSound::initTestCase()
{
    AlarmSound::install(&sound);
}

void TestAlarmSound::init()
{
    sound.clear();
}

void TestAlarmSound::cleanupTestCase()
{
    AlarmSound::install(nullptr);
}

void TestAlarmSound::startPlaysAtOnceAndRepeats()
{
    AlarmSoundPlayer player;
    player.startAlarm();
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 2, 4000);
    const auto calls = sound.calls();
    // The first play comes within a second of the start and the second 1.9 to 3.5 s after it, so
    // one loop repeats roughly every two seconds.
    const qint64 gap = calls.at(1).atMs - calls.at(0).atMs;
    QVERIFY2(gap >= 1900 && gap < 3500, qPrintable(QString::number(gap)));
    player.stopAlarm();
}

void TestAlarmSound::secondStartRunsNoSecondLoop()
{
    AlarmSoundPlayer player;
    player.startAlarm();
    player.startAlarm();
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    // 2500 ms after the first play leaves room for exactly one repeat of one loop; a second loop
    // would have played more than twice by now.
    QTest::qWait(2500);
    QCOMPARE(sound.count(RecordingAlarmSound::Play), 2);
    player.stopAlarm();
    QCOMPARE(sound.count(RecordingAlarmSound::Stop), 1);
}

void TestAlarmSound::stopWhileOffMakesNoCall()
{
    AlarmSoundPlayer player;
    // Stopping a player that never started must log no stop, so only the stop after the real start
    // counts.
    player.stopAlarm();
    player.startAlarm();
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    player.stopAlarm();
    player.stopAlarm();
    QCOMPARE(sound.count(RecordingAlarmSound::Stop), 1);
    QVERIFY(!player.isPlaying());
}

void TestAlarmSound::stopEndsTheWaitAtOnce()
{
    AlarmSoundPlayer player;
    player.startAlarm();
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    QFuture<void> task = AlarmSoundPlayerProbe::task(player);
    QElapsedTimer clock;
    clock.start();
    player.stopAlarm();
    // The wait ends within a second, so stop wakes the loop out of its pause between plays instead
    // of letting it sleep out the interval.
    task.waitForFinished();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sound.calls().last().event, RecordingAlarmSound::Stop);
    // Covers the moment a second play would have come had the loop survived the stop.
    QTest::qWait(2300);
    QCOMPARE(sound.count(RecordingAlarmSound::Play), 1);
}

void TestAlarmSound::stopThenStartRunsOneNewLoop()
{
    AlarmSoundPlayer player;
    player.startAlarm();
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
    QFuture<void> first = AlarmSoundPlayerProbe::task(player);
    player.stopAlarm();
    player.startAlarm();
    // The old loop ended before the new one was started.
    QVERIFY(first.isFinished());
    QVERIFY(player.isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 2, 1000);
    QTest::qWait(2500);
    QCOMPARE(sound.count(RecordingAlarmSound::Play), 3);
    player.stopAlarm();
}

void TestAlarmSound::rapidStopStartNeverHangs()
{
    AlarmSoundPlayer player;
    for (int i = 0; i < 200; ++i) {
        player.startAlarm();
        player.stopAlarm();
    }
    player.startAlarm();
    QFuture<void> task = AlarmSoundPlayerProbe::task(player);
    QVERIFY(task.isRunning() || task.isStarted());
    player.stopAlarm();
    task.waitForFinished();
    // 200 start-stop pairs and the last pair give 201 stop calls: one per start, even when its
    // loop had barely begun.
    QCOMPARE(sound.count(RecordingAlarmSound::Stop), 201);
}

void TestAlarmSound::destructionEndsTheTask()
{
    QFuture<void> task;
    {
        AlarmSoundPlayer player;
        player.startAlarm();
        QTRY_COMPARE_WITH_TIMEOUT(sound.count(RecordingAlarmSound::Play), 1, 1000);
        task = AlarmSoundPlayerProbe::task(player);
    }
    // The destructor must finish the task, and the last call it makes is a stop.
    QVERIFY(task.isFinished());
    QCOMPARE(sound.calls().last().event, RecordingAlarmSound::Stop);
}

QTEST_GUILESS_MAIN(TestAlarmSound)
#include "tst_alarmsound.moc"
