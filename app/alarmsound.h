#pragma once

// The system's alarm sound: start it without blocking, stop what plays.
// play() may be called from a pool thread, stop() from the GUI thread.
class AlarmSound
{
public:
    virtual ~AlarmSound();
    virtual void play() = 0;
    virtual void stop() = 0;

    // The sound a player takes when it is constructed: the platform's own
    // unless another was installed (nullptr restores the platform's).
    static AlarmSound *current();
    static void install(AlarmSound *sound);
    static AlarmSound *platformDefault();
};
