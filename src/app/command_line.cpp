/*
 * Turns the command lines of the window program and the background service into a Command, without
 * printing or exiting while it parses. Both parsers let parseCommon() answer first and look at
 * their own options only when it returns none. A mistake comes back as a Command of kind invalid
 * that carries its message. printCommand() then picks the stream and the exit code from the kind,
 * while runExportCommandLine() parses for itself and passes the request on to the history code.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimeZone>
#include <cstdio>
#include <optional>

namespace app {

namespace {

const QString kDescription =
    QStringLiteral("Zelvion-BMS Monitor: a live dashboard of lithium battery banks read by JK BMS modules.");

QString versionText(const QString& program) {
    return QStringLiteral("%1 %2\n").arg(program, QStringLiteral(ZELVION_VERSION));
}

Command invalid(const QString& why, const QString& program) {
    Command c;
    c.kind = Command::Kind::invalid;
    // %1 stands twice and gets the program's name both times: "app" and "bad value" give "app: bad
    // value", then "Try 'app --help'". Both texts go in with one arg() call, so a percent sign in
    // the reason is not taken for a placeholder.
    c.text = QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(program, why);
    return c;
}

// What both programs answer alike: a command line that does not parse, --help, --version and a
// stray argument. None: the program's own options decide.
std::optional<Command> parseCommon(QCommandLineParser& parser, const QCommandLineOption& help,
                                   const QCommandLineOption& version, const QStringList& arguments,
                                   const QString& program) {
    Command command;
    command.arguments = arguments;
    // parse() reports a mistake and returns, where process() would end the program. It comes
    // before the help, so --help next to an unknown option is still an error.
    if (!parser.parse(arguments))
        return invalid(parser.errorText(), program);
    // Help wins over the version when both are given, in either order, and both win over a stray
    // argument.
    if (parser.isSet(help)) {
        command.kind = Command::Kind::help;
        // Fills in the program's name where the help text carries this placeholder; a text without
        // it stays as it is.
        command.text = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
        return command;
    }
    if (parser.isSet(version)) {
        command.kind = Command::Kind::version;
        command.text = versionText(program);
        return command;
    }
    // Neither program takes bare arguments, so the first one found is enough to refuse the line.
    if (!parser.positionalArguments().isEmpty())
        return invalid(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()),
                       program);
    return std::nullopt;
}

QString programName(const QStringList& arguments, const char* fallback) {
    // Keeps what follows the last slash: "/usr/bin/app" gives "app", and a name without a slash
    // stays whole. The fallback serves only an empty list.
    return arguments.isEmpty() ? QString::fromLatin1(fallback)
                               : arguments.first().section(QLatin1Char('/'), -1);
}

} // namespace

Command parseWindowCommandLine(const QStringList& arguments) {
    const QString program = programName(arguments, "zelvion-bms-monitor");
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    // A single dash then counts like two: -headless is read as --headless, not as a row of short
    // options that begins with -h.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Runs the polling, the notification rules and the outputs without a window."));
    const QCommandLineOption exportCsv(QStringLiteral("export-csv"),
                                       QStringLiteral("Writes the history of the battery CODE as CSV to "
                                                      "standard output (with --from and --to); with --daily "
                                                      "it may be given for several batteries."),
                                       QStringLiteral("CODE"));
    const QCommandLineOption daily(
        QStringLiteral("daily"),
        QStringLiteral("Exports the daily energy table instead of the readings: one row per battery and "
                       "day (kWh, Ah, covered hours, gaps, equivalent cycles), with the bank's sums for "
                       "several batteries."));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Start of the export: 2026-12-01 or 2026-12-01T10:00:00."),
                                  QStringLiteral("DATE"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("End of the export; a bare date takes that whole day."),
                                QStringLiteral("DATE"));
    // The default makes value() return "raw" when the option is missing, while isSet() stays
    // false. The checks below rely on that: they object only to a tier that was typed.
    const QCommandLineOption tier(QStringLiteral("tier"), QStringLiteral("raw, minute or quarter (raw)."),
                                  QStringLiteral("TIER"), QStringLiteral("raw"));
    const QCommandLineOption historyFile(QStringLiteral("history-file"),
                                         QStringLiteral("Exports from this history file instead of yours."),
                                         QStringLiteral("PATH"));
    const QCommandLineOption hidden(
        QStringLiteral("hidden"),
        QStringLiteral("Starts with the window hidden, as when it was closed to the "
                       "tray: the tray icon or starting the program again shows it."));
    parser.addOptions({help, version, headless, hidden, exportCsv, daily, from, to, tier, historyFile});

    // Has to come before the checks on combinations, so that --help answers even beside options
    // that do not go together.
    if (std::optional<Command> early = parseCommon(parser, help, version, arguments, program))
        return *early;
    Command command;
    command.arguments = arguments;
    const bool exporting = parser.isSet(exportCsv);
    // These options mean something only for an export. Without one, the first found in this order
    // is named by its first name: --to and --from together give "--from belongs to --export-csv".
    for (const QCommandLineOption* option : {&daily, &from, &to, &tier, &historyFile})
        if (!exporting && parser.isSet(*option))
            return invalid(QStringLiteral("--%1 belongs to --export-csv").arg(option->names().constFirst()),
                           program);
    if (exporting && parser.isSet(headless))
        return invalid(QStringLiteral("--export-csv and --headless cannot be combined"), program);
    // Asks isSet(), not the value, because the tier is never empty.
    if (exporting && parser.isSet(daily) && parser.isSet(tier))
        return invalid(QStringLiteral("--daily and --tier cannot be combined: the daily table has one row "
                                      "per day"),
                       program);
    if (exporting) {
        command.kind = Command::Kind::exportCsv;
        // values() collects each occurrence in the order given: --export-csv A --export-csv B
        // gives the codes A and B. The options read with value() keep only the last occurrence.
        // Dates and tier are passed on as typed, without being interpreted here.
        command.exportRequest.codes = parser.values(exportCsv);
        command.exportRequest.daily = parser.isSet(daily);
        command.exportRequest.from = parser.value(from);
        command.exportRequest.to = parser.value(to);
        command.exportRequest.tier = parser.value(tier);
        command.exportRequest.historyFile = parser.value(historyFile);
        return command;
    }
    // --headless and --hidden may be combined; the command then carries both the headless kind and
    // startHidden.
    command.kind = parser.isSet(headless) ? Command::Kind::headless : Command::Kind::run;
    command.startHidden = parser.isSet(hidden);
    return command;
}

Command parseServiceCommandLine(const QStringList& arguments) {
    const QString program = programName(arguments, "zelvion-bms-monitor-headless");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        kDescription +
        QStringLiteral("\nThe background service: polls every configured battery, evaluates the "
                       "notification rules, records the history and runs the outputs, without "
                       "a window. SIGTERM or SIGINT end it."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    // Declared so that the parser does not refuse it as unknown. Its value is never looked up, so
    // the command is the same with and without it, apart from the recorded arguments.
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Accepted; the service "
                                                                                 "never has a window."));
    parser.addOptions({help, version, headless});
    if (std::optional<Command> early = parseCommon(parser, help, version, arguments, program))
        return *early;
    Command command;
    command.arguments = arguments;
    return command;
}

int printCommand(const Command& command) {
    // The text goes to a terminal, so it is converted to the locale's encoding;
    // runExportCommandLine() writes its messages as UTF-8 instead.
    const QByteArray text = command.text.toLocal8Bit();
    // Only a mistake goes to the error stream. Help and version are what the user asked for, so
    // they can be piped.
    std::FILE* stream = command.kind == Command::Kind::invalid ? stderr : stdout;
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    // Empties the stream's buffer before the exit code is handed back, so the text does not depend
    // on how the process ends.
    std::fflush(stream);
    return command.kind == Command::Kind::invalid ? 2 : 0;
}

// Uses the window program's parser, the one that knows the export options. Output and messages go
// to the devices passed in, and the return value is meant as an exit code: 2 for a command line
// that cannot be used, otherwise what the export returns.
int runExportCommandLine(const QStringList& arguments, const QString& defaultHistoryPath,
                         const QTimeZone& zone, QIODevice& out, QIODevice& err) {
    const Command command = parseWindowCommandLine(arguments);
    if (command.kind == Command::Kind::invalid) {
        err.write(command.text.toUtf8());
        return 2;
    }
    // Everything valid that is not an export ends here, --help and --version included, even when
    // --export-csv stands beside them, because parseCommon() answers those first.
    if (command.kind != Command::Kind::exportCsv) {
        err.write(QByteArrayLiteral("not an export command line\n") + history::exportUsage());
        return 2;
    }
    // The default path goes along with the request, whose own historyFile is empty unless
    // --history-file was given.
    return history::exportCommand(command.exportRequest, defaultHistoryPath, zone, out, err);
}

} // namespace app
