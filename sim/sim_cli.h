#pragma once

#include "sim/sim_config.h"

#include <QString>
#include <QStringList>

namespace zsim {

// The zelvion-sim command line, parsed into a SimConfig. Kept in the library so that the
// option contract scripts rely on is tested.
struct CliResult {
    enum class Outcome { run, showText, error };
    Outcome outcome = Outcome::run;
    SimConfig config;   // for Run
    QString text;       // the help or version text for ShowText, the message for Error
    bool quiet = false; // --quiet: no line per request
};

CliResult parseCommandLine(const QStringList& arguments); // arguments[0] is the program name

} // namespace zsim
