#pragma once
// What the benchmarks with windows share: the event loop run for a while
// as the program runs it, and a main that makes the QApplication first
// (offscreen unless a platform is set; discovery off unless targets are).
#include "CpuTime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

inline void ProcessFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The share of one core the process used while the loop ran for ms.
inline double CorePercentWhileProcessing(int ms) {
    const double cpu = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    ProcessFor(ms);
    return 100.0 * (ProcessCpuSeconds() - cpu) / (double(wall.elapsed()) / 1000.0);
}

inline int RunQtBenchmarks(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!getenv("GRV_DISCOVERY_TARGETS")) setenv("GRV_DISCOVERY_TARGETS", "none", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
