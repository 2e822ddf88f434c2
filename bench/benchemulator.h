// The emulator on a port in the bench's own folder, which the program lists
// beside the system's ports.
#pragma once

#include "simcontroller.h"

#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

inline QString listedPort(const QTemporaryDir &dir)
{
    const QString port = dir.path() + QStringLiteral("/ttyBENCH0");
    qputenv("ORVENK_EXTRA_PORTS", port.toUtf8());
    return port;
}

// For a bench with a main of its own, before the application: offscreen
// unless a platform is chosen, and the emulator's port listed.
inline QString prepareStandaloneBench(const QTemporaryDir &dir)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return listedPort(dir);
}

// false (and the bench skipped) when the emulator cannot start
inline bool startEmulator(orvenksim::SimController &sim, const QString &port, benchmark::State &state)
{
    if (sim.start(port))
        return true;
    state.SkipWithError("emulator did not start");
    return false;
}
