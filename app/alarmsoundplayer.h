#pragma once

#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QWaitCondition>
#include <atomic>

class AlarmSound;

// Plays the system alarm sound repeatedly while an alarm is on.
class AlarmSoundPlayer : public QObject
{
    Q_OBJECT
public:
    explicit AlarmSoundPlayer(QObject *parent = nullptr);
    ~AlarmSoundPlayer() override;

    bool isPlaying() const { return playing.load(); }

    static constexpr int RepeatMs = 2000;

public slots:
    void startAlarm();
    void stopAlarm();

private:
    void loop();

    std::atomic<bool> playing{false};
    // The loop holds its thread while the alarm is on: a pool of its own keeps
    // the global one free for Qt's short jobs.
    QThreadPool pool;
    QFuture<void> future;
    QWaitCondition wakeUp;
    QMutex mutex;
    AlarmSound *sound = nullptr;

    friend class AlarmSoundPlayerProbe;
};
