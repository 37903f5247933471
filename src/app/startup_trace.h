#pragma once

namespace app {

// Milliseconds since the program's static start-up (before main()).
double msSinceProgramStart();
// The process's CPU time so far, all threads, in milliseconds.
double processCpuMs();

// With ZELVION_STARTUP_TRACE set, prints `startup_ms <step> main=… cpu=…` to standard error: a
// timeline of the start-up for the measurements (bench/README.md). Without it, does nothing.
void markStartup(const char* step);

} // namespace app
