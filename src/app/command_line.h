#pragma once

#include "core/history/csv_export.h"

#include <QString>
#include <QStringList>

class QIODevice;
class QTimeZone;

namespace app {

// What a command line asks of a program. Parsed with QCommandLineParser before anything needs a
// display or touches the store, so `--help`, `--version` and a wrong option start nothing.
struct Command {
    enum class Kind {
        run,       // start the program
        help,      // print `text` (the usage) and exit 0
        version,   // print `text` and exit 0
        headless,  // the window program hands over to the background service
        exportCsv, // write the history as CSV (window program only)
        invalid,   // print `text` (what is wrong, then a hint) and exit 2
    };
    Kind kind = Kind::run;
    QString text;
    history::ExportRequest exportRequest; // for exportCsv
    QStringList arguments;                // the whole command line, for a running window to take
    bool startHidden = false;             // run: the window starts hidden (--hidden)
};

// zelvion-bms-monitor: [--headless] [--hidden] [--export-csv CODE --from DATE --to DATE [--tier T]
// [--history-file PATH]] [--export-csv CODE [--export-csv CODE ...] --daily --from DATE --to DATE
// [--history-file PATH]] [--help] [--version]. arguments: with the program's name first.
Command parseWindowCommandLine(const QStringList& arguments);
// zelvion-bms-monitor-headless: [--help] [--version] (`--headless` is taken and ignored).
Command parseServiceCommandLine(const QStringList& arguments);

// Prints a help, version or invalid command (standard output for the first two, standard error
// for the last) and returns the exit code: 0, or 2 for an invalid command line.
int printCommand(const Command& command);

// The export as main() runs it, for tests with their own output: parses `arguments` (with the
// program first) like the window program and writes the CSV or the complaint; returns the exit
// code (0 done, 1 the history could not be read, 2 a wrong command line).
int runExportCommandLine(const QStringList& arguments, const QString& defaultHistoryPath,
                         const QTimeZone& zone, QIODevice& out, QIODevice& err);

} // namespace app
