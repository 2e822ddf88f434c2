// Windows: the system sound alias "DeviceFail" through the multimedia API.
#include "alarmsound.h"

#include <windows.h>

// after windows.h, which it needs
#include <mmsystem.h>

namespace {
class WindowsAlarmSound : public AlarmSound
{
public:
    void play() override
    {
        // Asynchronous; no default sound when the alias has none.
        PlaySoundW(L"DeviceFail", nullptr, SND_ALIAS | SND_NODEFAULT | SND_ASYNC);
    }
    void stop() override
    {
        // No sound name: stops whatever this process plays.
        PlaySoundW(nullptr, nullptr, 0);
    }
};
} // namespace

AlarmSound *createWindowsAlarmSound()
{
    static WindowsAlarmSound sound;
    return &sound;
}
