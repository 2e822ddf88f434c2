#pragma once

#include "serialwork.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QTest>

#include <cstdio>

// Each timeout and answer is stamped in the worker's thread as it is emitted,
// so the whole of the next frame lies between two stamps; the emulator's
// arrival times would lose its own scheduling delays. It must outlive the
// worker's thread: the worker may stamp until it ends.
class WorkerStamps
{
public:
    WorkerStamps() { clock.start(); }
    void timeouts(SerialWork *work)
    {
        QObject::connect(
            work, &SerialWork::timeout, work, [this](QString, SSOI_CMD_t_m cmd) { add(quint8(cmd)); },
            Qt::DirectConnection);
    }
    void responses(SerialWork *work)
    {
        QObject::connect(
            work, &SerialWork::response, work, [this] { add(0); }, Qt::DirectConnection);
    }
    QList<QPair<quint8, qint64>> all() const
    {
        QMutexLocker locker(&lock);
        QList<QPair<quint8, qint64>> out;
        for (const Stamp &s : stamps)
            out.append({s.cmd, s.atNs / 1000000});
        return out;
    }
    qint64 gap(int from) const
    {
        const auto s = all();
        return s.at(from + 1).second - s.at(from).second;
    }
    // Gaps between two stamps in a row of this command.
    QList<qint64> intervals(quint8 cmd) const
    {
        const auto s = all();
        QList<qint64> out;
        for (int i = 1; i < s.size(); ++i) {
            if (s.at(i).first == cmd && s.at(i - 1).first == cmd)
                out << s.at(i).second - s.at(i - 1).second;
        }
        return out;
    }
    // The worker's own time between each two stamps in a row, in ms: the gap
    // less the time its thread was ready to run but had no CPU (the thread's
    // run delay, from Linux's schedstat; taken as none elsewhere). Its waits,
    // sleeps and work are in it; a loaded machine adds nothing to it.
    QList<qint64> ownGaps() const
    {
        QMutexLocker locker(&lock);
        QList<qint64> out;
        for (int i = 1; i < stamps.size(); ++i)
            out << (stamps.at(i).ownNs() - stamps.at(i - 1).ownNs()) / 1000000;
        return out;
    }
    bool wait(int n, int ms) const
    {
        return QTest::qWaitFor([&] { return all().size() >= n; }, ms);
    }

private:
    struct Stamp {
        quint8 cmd;
        qint64 atNs;
        qint64 runDelayNs;
        qint64 ownNs() const { return atNs - runDelayNs; }
    };
    // Of the calling thread, since it started.
    static qint64 runDelayNs()
    {
        unsigned long long running = 0, waiting = 0;
        FILE *f = std::fopen("/proc/thread-self/schedstat", "r");
        if (!f)
            return 0;
        const bool read = std::fscanf(f, "%llu %llu", &running, &waiting) == 2;
        std::fclose(f);
        return read ? qint64(waiting) : 0;
    }
    // The clock is read again when the run delay grew around it: the thread
    // was put off the CPU in between.
    void add(quint8 cmd)
    {
        qint64 delay = runDelayNs();
        qint64 at = clock.nsecsElapsed();
        for (qint64 again = runDelayNs(); again != delay; again = runDelayNs()) {
            delay = again;
            at = clock.nsecsElapsed();
        }
        QMutexLocker locker(&lock);
        stamps.append({cmd, at, delay});
    }
    mutable QMutex lock;
    QElapsedTimer clock;
    QList<Stamp> stamps;
};
