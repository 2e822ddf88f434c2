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

// false (and the bench skipped) when the emulator cannot start
inline bool startEmulator(orvenksim::SimController &sim, const QString &port, benchmark::State &state)
{
    if (sim.start(port))
        return true;
    state.SkipWithError("emulator did not start");
    return false;
}
