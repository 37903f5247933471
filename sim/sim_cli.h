#pragma once

#include "sim/sim_config.h"

#include <QString>
#include <QStringList>
#include <tl/expected.hpp>

namespace zsim {

// What the zelvion-sim command line asks for: a run with a SimConfig, or a text to show.
struct CliCommand {
    enum class Action { run, showText };
    Action action = Action::run;
    SimConfig config;   // for run
    QString text;       // the help or version text for showText
    bool quiet = false; // --quiet: no line per request
};

// Parses the command line (arguments[0] is the program name); on error returns the message.
// Kept in the library so that the option contract scripts rely on is tested.
tl::expected<CliCommand, QString> parseCommandLine(const QStringList& arguments);

} // namespace zsim
