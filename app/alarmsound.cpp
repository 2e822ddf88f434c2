#include "alarmsound.h"

#include <QApplication>
#include <QMetaObject>
#include <atomic>

namespace {
std::atomic<AlarmSound *> installed{nullptr};

#ifndef Q_OS_WIN
// Desktops without a named alarm sound: the application's alert beep,
// sounded from the GUI thread. A beep ends by itself, so stop has nothing to cut.
class DesktopAlarmSound : public AlarmSound
{
public:
    void play() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { QApplication::beep(); }, Qt::QueuedConnection);
    }
    void stop() override { }
};
#endif
} // namespace

#ifdef Q_OS_WIN
AlarmSound *createWindowsAlarmSound();
#endif

AlarmSound::~AlarmSound() = default;

AlarmSound *AlarmSound::platformDefault()
{
#ifdef Q_OS_WIN
    static AlarmSound *sound = createWindowsAlarmSound();
#else
    static DesktopAlarmSound instance;
    static AlarmSound *sound = &instance;
#endif
    return sound;
}

AlarmSound *AlarmSound::current()
{
    AlarmSound *sound = installed.load();
    return sound ? sound : platformDefault();
}

void AlarmSound::install(AlarmSound *sound)
{
    installed.store(sound);
}
