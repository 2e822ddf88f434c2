/*
 * Keeps a mutex-guarded log of play and stop calls, each stamped with milliseconds since
 * construction; play and stop append to it, calls copies it, count tallies one event and clear
 * empties it.
 */
#include "recordingalarmsound.h"

RecordingAlarmSound::RecordingAlarmSound()
{
    clock.start();
}

void RecordingAlarmSound::play()
{
    QMutexLocker lock(&mutex);
    log.append({Play, clock.elapsed()});
}

void RecordingAlarmSound::stop()
{
    QMutexLocker lock(&mutex);
    log.append({Stop, clock.elapsed()});
}

QList<RecordingAlarmSound::Call> RecordingAlarmSound::calls() const
{
    QMutexLocker lock(&mutex);
    return log;
}

int RecordingAlarmSound::count(Event event) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const Call &call : log)
        n += call.event == event ? 1 : 0;
    return n;
}

void RecordingAlarmSound::clear()
{
    QMutexLocker lock(&mutex);
    log.clear();
}
