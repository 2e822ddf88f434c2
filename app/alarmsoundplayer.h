#pragma once

#include <QObject>

// Plays the system alarm sound repeatedly while an alarm is on.
class AlarmSoundPlayer : public QObject
{
    Q_OBJECT
public:
    explicit AlarmSoundPlayer(QObject *parent = nullptr);
    ~AlarmSoundPlayer() override;

    bool isPlaying() const { return playing; }

public slots:
    void startAlarm();
    void stopAlarm();

private:
    bool playing = false;
};
