/*
 * Measures elapsed and CPU time for start-up marks, against one timer started during static
 * initialisation.
 */
#include "app/startup_trace.h"

#include <QElapsedTimer>
#include <QtGlobal>
#include <cstdio>
#include <sys/resource.h>

namespace app {
namespace {

// Started while the program's static objects are made, before main().
const QElapsedTimer sinceStart = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
}();

} // namespace

double msSinceProgramStart() {
    return double(sinceStart.nsecsElapsed()) / 1e6;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are added: 1 s 200000 µs plus 0 s 300000 µs gives 1000 + 500 = 1500 ms.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void markStartup(const char* step) {
    // The environment is read at the first call only.
    static const bool tracing = qEnvironmentVariableIsSet("ZELVION_STARTUP_TRACE");
    if (!tracing)
        return;
    std::fprintf(stderr, "startup_ms %s main=%.1f cpu=%.1f\n", step, msSinceProgramStart(), processCpuMs());
}

} // namespace app
