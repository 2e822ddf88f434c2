#include "alarmsoundplayer.h"

#include "alarmsound.h"

#include <QDeadlineTimer>
#include <QtConcurrent/QtConcurrentRun>

AlarmSoundPlayer::AlarmSoundPlayer(QObject *parent) : QObject(parent), sound(AlarmSound::current())
{
    pool.setMaxThreadCount(1);
}

AlarmSoundPlayer::~AlarmSoundPlayer()
{
    stopAlarm();
    future.waitForFinished();
}

void AlarmSoundPlayer::startAlarm()
{
    if (playing.load())
        return;
    // A loop of the last alarm may still be leaving its wait; it must see the
    // cleared flag and end before the flag is set again.
    future.waitForFinished();
    playing.store(true);
    future = QtConcurrent::run(&pool, [this] { loop(); });
}

void AlarmSoundPlayer::stopAlarm()
{
    if (!playing.load())
        return;
    {
        QMutexLocker lock(&mutex);
        playing.store(false);
        wakeUp.wakeAll();
    }
    sound->stop();
}

void AlarmSoundPlayer::loop()
{
    for (;;) {
        QMutexLocker lock(&mutex);
        if (!playing.load())
            return;
        sound->play();
        // Until the next pass is due or the stop wakes it.
        QDeadlineTimer due(RepeatMs);
        while (playing.load()) {
            if (!wakeUp.wait(&mutex, due))
                break;
        }
    }
}
