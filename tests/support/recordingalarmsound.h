#pragma once

#include "alarmsound.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>

// Records the calls instead of sounding; for tests and measurements.
class RecordingAlarmSound : public AlarmSound
{
public:
    enum Event { Play, Stop };
    struct Call {
        Event event;
        qint64 atMs; // since construction
    };

    RecordingAlarmSound();
    void play() override;
    void stop() override;

    QList<Call> calls() const;
    int count(Event event) const;
    void clear();

private:
    mutable QMutex mutex;
    QElapsedTimer clock;
    QList<Call> log;
};
