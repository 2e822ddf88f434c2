// The main of a benchmark program: Qt's application object of the given kind
// (offscreen unless a platform is named), then Google Benchmark.
#pragma once

#include <QByteArray>

#include <benchmark/benchmark.h>

template <class Application> int runBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
