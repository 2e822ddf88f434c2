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
            QMetaObject::invokeMethod(app, [] { QApplication::beep(); }, Qt::QueuedConnection);
    }
    void stop() override {}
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
