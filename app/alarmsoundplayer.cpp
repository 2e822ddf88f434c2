#include "alarmsoundplayer.h"

AlarmSoundPlayer::AlarmSoundPlayer(QObject *parent) : QObject(parent)
{
}

AlarmSoundPlayer::~AlarmSoundPlayer()
{
    stopAlarm();
}

void AlarmSoundPlayer::startAlarm()
{
    playing = true;
}

void AlarmSoundPlayer::stopAlarm()
{
    playing = false;
}
