/*
 * Turns the program's arguments into a CliCommand: either a SimConfig to run with or a text to
 * show. parseCommandLine() starts from SimConfig's defaults, declares the options, lets
 * QCommandLineParser split the arguments, and then overwrites just the fields whose option was
 * given. Addresses and ports go through readOptions() with a small parse function each; the other
 * values are converted in place. The first problem found ends the parse with a message, and a
 * request for help or version returns before any value is read. SimConfig::validate() comes last,
 * on the finished configuration.
 */
#include "sim/sim_cli.h"

#include <QCommandLineParser>
#include <QTimeZone>

namespace zsim {

namespace {
// Decoded with QString::fromLatin1() below, so keep it to plain ASCII: a UTF-8 character would
// show up as several wrong ones. The fault grammar is described here by hand while parseFault()
// does the reading, so a change to one needs a change to the other.
constexpr char kDescription[] =
    "Zelvion device simulator: the cloud server, one ESP32 module per battery, a public IP echo\n"
    "service and a setup-mode module, all on loopback addresses, with LiFePO4 batteries that charge\n"
    "by day and discharge at night, and faults that can be switched on per endpoint.\n"
    "\n"
    "Ports below 1024 (the modules' default port 80) need root; as another user pass e.g.\n"
    "--module-port 8080. Every address must be a loopback address (127.0.0.0/8 or ::1).\n"
    "Port 0 lets the system choose; the start-up line lists the addresses in use.\n"
    "\n"
    "Fault rules (--fault, repeatable): endpoint:kind[=value][@code][*times]\n"
    "  endpoints: cloud-data cloud-para module-data module-upgrade validate delete-rule ota echo setup\n"
    "  kinds: status=CODE delay=MS hang drop not-json nan=KEYS latin1 missing=KEYS absent=KEYS\n"
    "         ts-stale=SECONDS ts-future=SECONDS ts-integer ts-absent empty-sensor\n"
    "         cell-drift=CELL:MV_PER_DAY (default 1:-5; from the time it is added, on every figure\n"
    "         endpoint of the battery, until cleared)\n"
    "  e.g. --fault cloud-data:delay=12000@10458  --fault module-data:nan  --fault echo:status=503*2\n"
    "       --fault module-data:cell-drift=7:-5@10458\n"
    "Run-time control without token: GET /_sim on the cloud port lists the routes;\n"
    "GET /_sim/energy?code=C gives a battery's true charged and discharged Wh and Ah, per day and in total.";

tl::expected<quint16, QString> parsePort(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    // The range check has to come before the narrowing cast: 65536 is a valid uint but would wrap
    // to 0, which means "let the system choose". 0 itself passes. Empty text, a minus sign or
    // trailing letters clear ok.
    if (!ok || value > 65535)
        return tl::make_unexpected(QStringLiteral("'%1' is not a port number").arg(text));
    return static_cast<quint16>(value);
}

// Takes numeric addresses plus the one name "localhost", which stands for the IPv4 loopback
// address. setAddress() does no name lookup, so other host names are errors. Whether the address
// is a loopback one is not checked here.
tl::expected<QHostAddress, QString> parseAddress(const QString& text) {
    if (text == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(text))
        return tl::make_unexpected(QStringLiteral("'%1' is not an address").arg(text));
    return address;
}

// Sets the target of each option given on the command line to its value as `parse` reads it;
// the first value it cannot read is the error.
template <typename T>
tl::expected<void, QString>
readOptions(const QCommandLineParser& parser,
            std::initializer_list<std::pair<const QCommandLineOption*, T*>> options,
            tl::expected<T, QString> (*parse)(const QString&)) {
    // Options are tried in the order of the list, not of the command line, so with two bad values
    // the list decides which is reported. Targets set before the error keep their new values; the
    // caller then drops the whole command.
    for (const auto& [option, target] : options) {
        // Skipping an absent option is what keeps the default already in its target; parsing its
        // empty value would be an error instead.
        if (!parser.isSet(*option))
            continue;
        // value() gives the last occurrence when an option is repeated. With --cloud-port 70000,
        // parsePort() refuses the text and the message becomes "--cloud-port: '70000' is not a
        // port number".
        const tl::expected<T, QString> value = parse(parser.value(*option));
        if (!value)
            return tl::make_unexpected(
                QStringLiteral("--%1: %2").arg(option->names().first(), value.error()));
        *target = *value;
    }
    return {};
}
} // namespace

tl::expected<CliCommand, QString> parseCommandLine(const QStringList& arguments) {
    CliCommand command;
    // An alias into the returned command: defaults shown in the help are read through it, and
    // later assignments land directly in the result.
    SimConfig& c = command.config;
    // Replaces SimConfig's own default of UTC, so a run from the command line follows the
    // machine's zone unless --timezone overrides it below.
    c.siteZone = QTimeZone::systemTimeZone();

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    // The default goes into the help text only and is not registered with the parser, so value()
    // is empty for an option left out and each read below must check isSet() first. Defaults
    // written as literals, such as 8480, repeat those in SimConfig and must be changed together
    // with them.
    auto opt = [](const QString& name, const QString& text, const QString& valueName,
                  const QString& def = {}) {
        QCommandLineOption o(name, def.isEmpty() ? text : text + QStringLiteral(" Default: %1.").arg(def),
                             valueName);
        return o;
    };
    const QCommandLineOption cloudAddress =
        opt(QStringLiteral("cloud-address"), QStringLiteral("Cloud server address."), QStringLiteral("A"),
            QStringLiteral("127.0.0.1"));
    const QCommandLineOption cloudPort =
        opt(QStringLiteral("cloud-port"), QStringLiteral("Cloud server port."), QStringLiteral("N"),
            QStringLiteral("8480"));
    const QCommandLineOption token =
        opt(QStringLiteral("token"), QStringLiteral("Server access token the .php endpoints require."),
            QStringLiteral("T"), c.token);
    const QCommandLineOption moduleBase =
        opt(QStringLiteral("module-base"),
            QStringLiteral("First module's address; the next modules take the following addresses."),
            QStringLiteral("A"), QStringLiteral("127.0.0.2"));
    const QCommandLineOption modulePort =
        opt(QStringLiteral("module-port"),
            QStringLiteral("Modules' data port (GET /data); below 1024 needs root."), QStringLiteral("N"),
            QStringLiteral("80"));
    const QCommandLineOption upgradePort = opt(
        QStringLiteral("upgrade-port"), QStringLiteral("Modules' upgrade port (GET /data, raw POST /ota)."),
        QStringLiteral("N"), QStringLiteral("7000"));
    // Here the default is taken from the configuration itself, so the help shows 8 * 1024 * 1024
    // as 8388608 and follows any change to it.
    const QCommandLineOption maxUpload =
        opt(QStringLiteral("max-upload"), QStringLiteral("Largest firmware upload accepted, in bytes."),
            QStringLiteral("BYTES"), QString::number(c.maxUploadBytes));
    const QCommandLineOption echoAddress =
        opt(QStringLiteral("echo-address"), QStringLiteral("Public IP echo service address."),
            QStringLiteral("A"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption echoPort =
        opt(QStringLiteral("echo-port"), QStringLiteral("Public IP echo service port."), QStringLiteral("N"),
            QStringLiteral("8481"));
    const QCommandLineOption echoIp =
        opt(QStringLiteral("echo-ip"),
            QStringLiteral("Address the echo service reports; also the first battery's cloud ip_address."),
            QStringLiteral("IP"), c.echoIp);
    const QCommandLineOption setupAddress =
        opt(QStringLiteral("setup-address"), QStringLiteral("Setup-mode module address."),
            QStringLiteral("A"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption setupPort =
        opt(QStringLiteral("setup-port"), QStringLiteral("Setup-mode module port."), QStringLiteral("N"),
            QStringLiteral("8482"));
    const QCommandLineOption batteries =
        opt(QStringLiteral("batteries"),
            QStringLiteral("Number of batteries: 10458, 20231187, 20231188, then 20231189, ..."),
            QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption cells =
        opt(QStringLiteral("cells"), QStringLiteral("Cells in series of every battery (1 to 32)."),
            QStringLiteral("N"), QStringLiteral("16"));
    const QCommandLineOption seed =
        opt(QStringLiteral("seed"), QStringLiteral("Seed of every random-looking figure."),
            QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption speed =
        opt(QStringLiteral("speed"), QStringLiteral("Simulated seconds per real second."),
            QStringLiteral("X"), QStringLiteral("1"));
    // Left out, startTime stays invalid, which SimConfig defines as the current time. The word
    // "now" is help wording for that case, not a value the option accepts.
    const QCommandLineOption start =
        opt(QStringLiteral("start-time"),
            QStringLiteral("Simulated time at start, ISO 8601 (e.g. 2024-05-01T06:00:00Z)."),
            QStringLiteral("TIME"), QStringLiteral("now"));
    const QCommandLineOption zone =
        opt(QStringLiteral("timezone"), QStringLiteral("The batteries' local time zone (IANA id)."),
            QStringLiteral("ZONE"), QStringLiteral("the system's"));
    const QCommandLineOption moduleFirmware =
        opt(QStringLiteral("module-firmware"), QStringLiteral("Firmware version the modules run at start."),
            QStringLiteral("V"), c.moduleFirmwareVersion);
    const QCommandLineOption published =
        opt(QStringLiteral("published-firmware"), QStringLiteral("Firmware version the manifest publishes."),
            QStringLiteral("V"), c.publishedFirmwareVersion);
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("A fault in force from the start (repeatable; see above)."),
                                   QStringLiteral("RULE"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Do not print a line per request."));
    // Declaring an option is not enough: one missing from this list is rejected as unknown when
    // used. The help prints the options in this order.
    parser.addOptions({help,         version,        cloudAddress, cloudPort,   token,    moduleBase,
                       modulePort,   upgradePort,    maxUpload,    echoAddress, echoPort, echoIp,
                       setupAddress, setupPort,      batteries,    seed,        speed,    start,
                       zone,         moduleFirmware, published,    fault,       quiet,    cells});

    auto error = [](const QString& message) { return tl::make_unexpected(message); };
    // parse() reports failure through its result, whereas process() would print and exit the
    // program itself, which a test or another caller could not survive.
    if (!parser.parse(arguments))
        return error(parser.errorText());
    // Catches stray words, including a value after a flag that takes none: in "--quiet 8080" the
    // 8080 ends up here.
    if (!parser.positionalArguments().isEmpty())
        return error(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // Checked before the values are read, so --help works even beside a bad port number. Given
    // both, help wins over version.
    if (parser.isSet(help) || parser.isSet(version)) {
        command.action = CliCommand::Action::showText;
        command.text = parser.isSet(help) ? parser.helpText() : QStringLiteral("zelvion-sim 1.0.0\n");
        return command;
    }

    const auto addresses = readOptions<QHostAddress>(parser,
                                                     {{&cloudAddress, &c.cloudAddress},
                                                      {&moduleBase, &c.moduleBase},
                                                      {&echoAddress, &c.echoAddress},
                                                      {&setupAddress, &c.setupAddress}},
                                                     parseAddress);
    if (!addresses)
        return error(addresses.error());
    const auto ports = readOptions<quint16>(parser,
                                            {{&cloudPort, &c.cloudPort},
                                             {&modulePort, &c.modulePort},
                                             {&upgradePort, &c.upgradePort},
                                             {&echoPort, &c.echoPort},
                                             {&setupPort, &c.setupPort}},
                                            parsePort);
    if (!ports)
        return error(ports.error());

    bool ok = true;
    if (parser.isSet(token))
        c.token = parser.value(token);
    // Parsed to check it and to store it in QHostAddress's normal spelling. This does not go
    // through parseAddress(), so "localhost" is refused here.
    if (parser.isSet(echoIp)) {
        QHostAddress ip;
        if (!ip.setAddress(parser.value(echoIp)))
            return error(QStringLiteral("--echo-ip: '%1' is not an address").arg(parser.value(echoIp)));
        c.echoIp = ip.toString();
    }
    // The comma expression stores the converted number first and then tests ok; when the option is
    // absent, && skips both and the default stays. The conversions below follow the same pattern.
    // Ranges are not checked: --cells 40 converts and is stored, leaving validate() to judge it.
    if (parser.isSet(batteries) && (c.batteries = parser.value(batteries).toInt(&ok), !ok))
        return error(QStringLiteral("--batteries needs a number"));
    if (parser.isSet(cells) && (c.cellCount = parser.value(cells).toInt(&ok), !ok))
        return error(QStringLiteral("--cells needs a number"));
    if (parser.isSet(seed) && (c.seed = parser.value(seed).toULongLong(&ok), !ok))
        return error(QStringLiteral("--seed needs a non-negative whole number"));
    if (parser.isSet(speed) && (c.speed = parser.value(speed).toDouble(&ok), !ok))
        return error(QStringLiteral("--speed needs a number"));
    if (parser.isSet(maxUpload) && (c.maxUploadBytes = parser.value(maxUpload).toLongLong(&ok), !ok))
        return error(QStringLiteral("--max-upload needs a number of bytes"));
    if (parser.isSet(start)) {
        // A time without Z or an offset is read in the machine's local time, not in the zone given
        // with --timezone.
        c.startTime = QDateTime::fromString(parser.value(start), Qt::ISODateWithMs);
        if (!c.startTime.isValid())
            return error(QStringLiteral("--start-time needs an ISO 8601 time such as 2024-05-01T06:00:00Z"));
    }
    if (parser.isSet(zone)) {
        // An unknown id produces an invalid QTimeZone rather than a failure, hence the check that
        // follows.
        c.siteZone = QTimeZone(parser.value(zone).toUtf8());
        if (!c.siteZone.isValid())
            return error(QStringLiteral("--timezone: unknown time zone '%1'").arg(parser.value(zone)));
    }
    if (parser.isSet(moduleFirmware))
        c.moduleFirmwareVersion = parser.value(moduleFirmware);
    if (parser.isSet(published))
        c.publishedFirmwareVersion = parser.value(published);
    // values() returns every occurrence in the order given, where value() would keep just the
    // last. Thus --fault echo:status=503*2 --fault module-data:nan appends two faults in that
    // order.
    for (const QString& rule : parser.values(fault)) {
        const tl::expected<Fault, QString> f = parseFault(rule);
        if (!f)
            return error(QStringLiteral("--fault %1: %2").arg(rule, f.error()));
        c.faults.append(*f);
    }
    command.quiet = parser.isSet(quiet);

    // Must stay after all assignments, so that it sees defaults and options merged, including
    // values that depend on each other such as the first module address and the number of
    // batteries.
    if (auto valid = c.validate(); !valid)
        return error(valid.error());
    return command;
}

} // namespace zsim
