// The simulator's pure parts: the command line contract, fault rules, the request reader,
// token masking and the firmware helpers.
#include "sim/firmware.h"
#include "sim/http_wire.h"
#include "sim/request_log.h"
#include "sim/sim_cli.h"
#include "support/result_checks.h"
#include "support/text_rows.h"

#include <QTest>

using zsim::CliCommand;

namespace {
// Puts a program name in front of the arguments, so a test lists just what a user types after it.
// parse({}) therefore hands over a list of one element, not an empty list.
tl::expected<CliCommand, QString> parse(const QStringList& args) {
    return zsim::parseCommandLine(QStringList{QStringLiteral("zelvion-sim")} + args);
}
} // namespace

// The slots share no fields and work on values in memory, so each can run alone and in any order.
// A slot ending in _data fills the table for the slot of the same name without that ending, which
// Qt Test then runs once for each row. QFETCH finds a column by its name and type, so renaming or
// retyping a column means changing both slots.
class TestSimUnits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty command line is valid and must yield a complete configuration. The expected values
    // are spelled out here rather than read from a default SimConfig, so changing a default fails
    // this test until the new value is entered here too.
    void defaults() {
        const tl::expected<CliCommand, QString> r = parse({});
        QVERIFY_RESULT(r);
        QCOMPARE(r->action, CliCommand::Action::run);
        const zsim::SimConfig& c = r->config;
        QCOMPARE(c.cloudAddress, QHostAddress(QStringLiteral("127.0.0.1")));
        // QCOMPARE is strict about types, so a literal is cast to the type of the field it is
        // compared with.
        QCOMPARE(c.cloudPort, quint16(8480));
        QCOMPARE(c.token, QStringLiteral("zlvn-demo-0001"));
        // Four letters, a hyphen, four letters, a hyphen and four digits make 14 characters. The
        // token in options() has the same length.
        QCOMPARE(c.token.size(), 14);
        QCOMPARE(c.moduleBase, QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(c.modulePort, quint16(80));
        QCOMPARE(c.upgradePort, quint16(7000));
        QCOMPARE(c.echoAddress, QHostAddress(QStringLiteral("127.0.0.1")));
        // The cloud, echo and setup servers share one default address, so their ports have to
        // differ: 8480, 8481 and 8482.
        QCOMPARE(c.echoPort, quint16(8481));
        QCOMPARE(c.setupAddress, QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(c.setupPort, quint16(8482));
        QCOMPARE(c.echoIp, QStringLiteral("203.0.113.7"));
        QCOMPARE(c.batteries, 3);
        QCOMPARE(c.seed, quint64(1));
        QCOMPARE(c.speed, 1.0);
        QCOMPARE(c.maxUploadBytes, qint64(8 * 1024 * 1024));
        QVERIFY(!c.frozenClock);
        QVERIFY(c.faults.isEmpty());
        QVERIFY(!r->quiet);
    }

    // The settings checked both here and in defaults() get values other than their defaults, so an
    // option that is accepted but not stored fails the comparison. Giving all the options in one
    // call also shows that they can be combined.
    void options() {
        const tl::expected<CliCommand, QString> r = parse({"--cloud-port",
                                                           "9000",
                                                           "--token",
                                                           "abcdefghijklmn",
                                                           "--module-base",
                                                           "127.0.1.10",
                                                           "--module-port",
                                                           "8080",
                                                           "--upgrade-port",
                                                           "0",
                                                           "--seed",
                                                           "7",
                                                           "--speed",
                                                           "600",
                                                           "--batteries",
                                                           "6",
                                                           "--echo-address",
                                                           "127.0.0.9",
                                                           "--echo-port",
                                                           "9001",
                                                           "--echo-ip",
                                                           "198.51.100.2",
                                                           "--setup-address",
                                                           "::1",
                                                           "--setup-port",
                                                           "9002",
                                                           "--start-time",
                                                           "2024-05-01T06:00:00Z",
                                                           "--timezone",
                                                           "UTC",
                                                           "--max-upload",
                                                           "1000",
                                                           "--module-firmware",
                                                           "1.0.0",
                                                           "--published-firmware",
                                                           "2.0.0",
                                                           "--fault",
                                                           "cloud-data:delay=12000@10458",
                                                           "--fault",
                                                           "echo:status=503*2",
                                                           "--quiet"});
        QVERIFY_RESULT(r);
        QCOMPARE(r->action, CliCommand::Action::run);
        const zsim::SimConfig& c = r->config;
        QCOMPARE(c.cloudPort, quint16(9000));
        QCOMPARE(c.token, QStringLiteral("abcdefghijklmn"));
        QCOMPARE(c.moduleAddress(5), QHostAddress(QStringLiteral("127.0.1.15")));
        QCOMPARE(c.modulePort, quint16(8080));
        // Zero is accepted for this port and kept as given, although the default is 7000.
        QCOMPARE(c.upgradePort, quint16(0));
        QCOMPARE(c.seed, quint64(7));
        QCOMPARE(c.speed, 600.0);
        QCOMPARE(c.batteries, 6);
        QCOMPARE(c.echoAddress, QHostAddress(QStringLiteral("127.0.0.9")));
        QCOMPARE(c.echoPort, quint16(9001));
        QCOMPARE(c.echoIp, QStringLiteral("198.51.100.2"));
        // The loopback rule also admits IPv6 for this server: the text ::1 must parse to the same
        // address as Qt's own constant.
        QCOMPARE(c.setupAddress, QHostAddress(QHostAddress::LocalHostIPv6));
        QCOMPARE(c.setupPort, quint16(9002));
        // The trailing Z in the argument means UTC. QDateTime equality compares the moment and not
        // the zone, so this pins 06:00 UTC however the result is expressed.
        QCOMPARE(c.startTime, QDateTime(QDate(2024, 5, 1), QTime(6, 0), QTimeZone::utc()));
        QCOMPARE(c.maxUploadBytes, qint64(1000));
        QCOMPARE(c.moduleFirmwareVersion, QStringLiteral("1.0.0"));
        QCOMPARE(c.publishedFirmwareVersion, QStringLiteral("2.0.0"));
        // Repeating --fault adds a rule instead of replacing the one before, and the rules keep
        // the order of the command line.
        QCOMPARE(c.faults.size(), 2);
        QCOMPARE(c.faults[0].endpoint, zsim::Endpoint::cloudData);
        QCOMPARE(c.faults[0].kind, zsim::FaultKind::delay);
        // In cloud-data:delay=12000@10458 the value stands between the equals sign and the at
        // sign. It stays text, because other kinds carry names or pairs there instead of a number.
        QCOMPARE(c.faults[0].value, QStringLiteral("12000"));
        QCOMPARE(c.faults[0].code, QStringLiteral("10458"));
        // The 2 comes from the *2 at the end of echo:status=503*2. A rule without a count gets -1,
        // as the rows of faultRules_data() show.
        QCOMPARE(c.faults[1].times, 2);
        QVERIFY(r->quiet);
    }

    // Asking for help or the version is a success with the action showText, not an error, so the
    // caller can tell it from a bad command line.
    void helpAndVersion() {
        const tl::expected<CliCommand, QString> help = parse({"--help"});
        QVERIFY(help.has_value());
        QCOMPARE(help->action, CliCommand::Action::showText);
        // The text being looked for doubles as the failure message, so a failed run names what the
        // help lacks. The last entry is a phrase from the help, not an option.
        for (const char* option : {"--cloud-port", "--token", "--module-base", "--module-port",
                                   "--upgrade-port", "--seed", "--speed", "--batteries", "--echo-address",
                                   "--echo-port", "--setup-address", "--setup-port", "--fault", "need root"})
            QVERIFY2(help->text.contains(QLatin1String(option)), option);
        const tl::expected<CliCommand, QString> version = parse({"--version"});
        QVERIFY(version.has_value());
        QCOMPARE(version->action, CliCommand::Action::showText);
    }

    // The message column holds a fragment that the error must contain, not the whole text, so the
    // wording around it can change freely.
    void badCommandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // The misspelling is intended. The error has to repeat the name as typed, so that the user
        // can spot the slip.
        QTest::newRow("unknown option") << QStringList{"--colud-port", "1"} << "colud-port";
        // A port has 16 bits and ends at 65535. Without a range check, narrowing 70000 to quint16
        // would quietly give 4464.
        QTest::newRow("port too large") << QStringList{"--cloud-port", "70000"} << "port number";
        QTest::newRow("port not a number") << QStringList{"--module-port", "eighty"} << "port number";
        QTest::newRow("any address") << QStringList{"--cloud-address", "0.0.0.0"} << "loopback";
        QTest::newRow("LAN module") << QStringList{"--module-base", "192.168.4.1"} << "loopback";
        QTest::newRow("not an address") << QStringList{"--echo-address", "echo.example"} << "not an address";
        QTest::newRow("too many modules")
            << QStringList{"--module-base", "127.255.255.250", "--batteries", "10"} << "127.0.0.0/8";
        QTest::newRow("no batteries") << QStringList{"--batteries", "0"} << "batteries";
        QTest::newRow("bad speed") << QStringList{"--speed", "0"} << "speed";
        QTest::newRow("bad time") << QStringList{"--start-time", "tomorrow"} << "ISO 8601";
        QTest::newRow("bad fault endpoint") << QStringList{"--fault", "cloud:hang"} << "unknown endpoint";
        QTest::newRow("bad fault kind") << QStringList{"--fault", "cloud-data:sleep"} << "unknown fault kind";
        QTest::newRow("bad fault value")
            << QStringList{"--fault", "echo:delay=soon"} << "non-negative number";
        // A drift value has two parts, a cell number and a rate, joined by a colon. A lone 7 gives
        // no rate and must not be read as a cell with some default rate.
        QTest::newRow("cell drift without a rate")
            << QStringList{"--fault", "module-data:cell-drift=7"} << "<cell>:<mV per day>";
        QTest::newRow("cell drift in words")
            << QStringList{"--fault", "module-data:cell-drift=seven:-5"} << "<cell>:<mV per day>";
        QTest::newRow("cell drift at an infinite rate")
            << QStringList{"--fault", "cloud-data:cell-drift=7:inf"} << "finite";
        QTest::newRow("cell drift at a rate that is not a number")
            << QStringList{"--fault", "cloud-data:cell-drift=7:nan"} << "finite";
        // Cell numbers start at 1, so 0 is refused rather than taken as the first cell.
        QTest::newRow("cell drift of cell 0")
            << QStringList{"--fault", "cloud-data:cell-drift=0:-5"} << "cells count from 1, not 0";
        // The upper limit follows --cells: with 8 cells, cell 9 is refused and the error names 1
        // to 8. The next row gives no --cells, and there cell 33 is refused with the range 1 to
        // 32.
        QTest::newRow("cell drift beyond the pack")
            << QStringList{"--cells", "8", "--fault", "module-upgrade:cell-drift=9:-5@10458"}
            << "not one of the cells 1 to 8";
        QTest::newRow("cell drift beyond any pack")
            << QStringList{"--fault", "module-data:cell-drift=33:-5"} << "not one of the cells 1 to 32";
        // A count is valid syntax for other kinds, as in setup:drop*3, but a drift rule must
        // refuse it instead of ignoring it.
        QTest::newRow("cell drift for a few requests")
            << QStringList{"--fault", "module-data:cell-drift=7:-5*3"} << "takes no times";
        // The kind is valid and so is the endpoint; only the pair is wrong. faultRules_data() has
        // drift rules for module-data, module-upgrade and cloud-data that do parse.
        QTest::newRow("cell drift where no cells are served")
            << QStringList{"--fault", "cloud-para:cell-drift"} << "where cell voltages are served";
        // 7000 is the default upgrade port, so this one option is enough to make the two module
        // ports collide. The check must therefore run on the final values, defaults included.
        QTest::newRow("same module ports") << QStringList{"--module-port", "7000"} << "must differ";
        QTest::newRow("stray argument") << QStringList{"extra"} << "unexpected argument";
    }
    void badCommandLines() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const tl::expected<CliCommand, QString> r = parse(args);
        // This has to come first: error() may be read only when the result holds no value, and a
        // failed QVERIFY leaves the slot.
        QVERIFY(!r.has_value());
        QVERIFY2(r.error().contains(message), qPrintable(r.error()));
    }

    // Lists rule texts with the parts they must split into. An empty value or code means the rule
    // gave none, and times is -1 when there is no count.
    void faultRules_data() {
        struct Row {
            const char* name;
            QString rule;
            QString endpoint;
            QString kind;
            QString value;
            QString code;
            int times;
        };
        // The value in module-data:cell-drift=7:-5@10458 has a colon of its own, so only the first
        // colon parts the endpoint from the kind, and 7:-5 comes through whole. A comma list such
        // as power,current also stays one string. The code * yields an empty code, the same as
        // leaving it out. The query form names its parts and must give the same fields as the
        // short form.
        const Row rows[] = {
            {"short", "module-data:hang", "module-data", "hang", "", "", -1},
            {"short, value, code", "cloud-data:status=500@20231187", "cloud-data", "status", "500",
             "20231187", -1},
            {"short, key list", "module-upgrade:nan=power,current", "module-upgrade", "nan", "power,current",
             "", -1},
            {"short, count", "setup:drop*3", "setup", "drop", "", "", 3},
            {"wildcard code", "ota:not-json@*", "ota", "not-json", "", "", -1},
            {"query form", "endpoint=cloud-para&kind=missing&value=cell_count&code=10458&times=1",
             "cloud-para", "missing", "cell_count", "10458", 1},
            {"cell drift", "module-data:cell-drift=7:-5@10458", "module-data", "cell-drift", "7:-5", "10458",
             -1},
            {"cell drift, default", "module-upgrade:cell-drift", "module-upgrade", "cell-drift", "", "", -1},
            {"cell drift, query form", "endpoint=cloud-data&kind=cell-drift&value=16:2.5", "cloud-data",
             "cell-drift", "16:2.5", "", -1},
        };
        // Values are streamed into a row by position, so the order and types of these columns must
        // match the << chain below.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("times");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.rule << row.endpoint << row.kind << row.value << row.code
                                    << row.times;
    }
    void faultRules() {
        QFETCH(QString, rule);
        QFETCH(QString, endpoint);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, code);
        QFETCH(int, times);
        const tl::expected<zsim::Fault, QString> f = zsim::parseFault(rule);
        QVERIFY_RESULT(f);
        // Turning the parsed enum back into its name keeps the table in plain text and tests the
        // name lookup along with the parser.
        QCOMPARE(zsim::endpointName(f->endpoint), endpoint);
        QCOMPARE(zsim::faultKindName(f->kind), kind);
        QCOMPARE(f->value, value);
        QCOMPARE(f->code, code);
        QCOMPARE(f->times, times);
    }

    // Sends each name through its enum value and back, which fails if the two directions disagree.
    // The fixed counts make a new endpoint or kind show up here, and they keep the loops from
    // passing on an empty list.
    void everyEndpointAndKindHasAName() {
        QCOMPARE(zsim::allEndpointNames().size(), 9);
        QCOMPARE(zsim::allFaultKindNames().size(), 15);
        for (const QString& name : zsim::allEndpointNames())
            QCOMPARE(zsim::endpointName(*zsim::endpointFromName(name)), name);
        for (const QString& name : zsim::allFaultKindNames())
            QCOMPARE(zsim::faultKindName(*zsim::faultKindFromName(name)), name);
    }

    // One byte per call splits the request at every possible place, even inside a line ending or a
    // header name, so the parser must carry its state from call to call.
    void requestReaderTakesBytesOneByOne() {
        // The body {"ruleId":42} is 13 bytes, as Content-Length says. The text after it lies
        // beyond the request and must not end up in the body.
        const QByteArray bytes =
            "POST /api/delete_rule.php?token=zlvn-demo-0001&x=a+b%21 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n"
            "{\"ruleId\":42}TRAILING";
        // The first argument caps the head at 16 KiB and the second caps the body at 1024 bytes;
        // requestReaderCaps() goes over both.
        zsim::RequestParser parser(16 * 1024, 1024);
        zsim::RequestParser::Status status = zsim::RequestParser::Status::needMore;
        qsizetype fed = 0;
        // The loop stops at the first status other than needMore, and fed then equals the number
        // of bytes handed over. The size check ends it if the parser never finishes.
        while (status == zsim::RequestParser::Status::needMore && fed < bytes.size())
            status = parser.feed(bytes.mid(fed++, 1));
        QCOMPARE(status, zsim::RequestParser::Status::complete);
        QCOMPARE(fed, bytes.indexOf("TRAILING")); // complete exactly at the body's last byte
        const zsim::HttpRequest& r = parser.request();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/api/delete_rule.php"));
        // Reading a value decodes it: the plus becomes a space and %21 becomes an exclamation
        // mark.
        QCOMPARE(r.queryValue(QStringLiteral("x")), QStringLiteral("a b!"));
        // The header was sent as Content-Type, so the lookup must ignore case.
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.body, QByteArray("{\"ruleId\":42}"));
        // Only the token's value is replaced. The rest keeps its raw spelling, unlike
        // queryValue(), which decodes.
        QCOMPARE(r.maskedQuery(), QStringLiteral("token=***&x=a+b%21"));
        // Feeding a finished parser changes nothing: it stays complete and the body keeps its 13
        // bytes.
        QCOMPARE(parser.feed("more"), zsim::RequestParser::Status::complete);
        QCOMPARE(r.body.size(), 13);
    }

    // The status column is the HTTP status the parser rejects with, and 0 stands for a request it
    // accepts.
    void requestReaderCaps_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        // The announced length is one byte over the cap of 1024. No body follows, so the refusal
        // must come from the header alone.
        QTest::newRow("body over the cap")
            << QByteArray("POST /ota HTTP/1.1\r\nContent-Length: 1025\r\n\r\n") << 413;
        // Twenty nines do not fit in 64 bits, so this counts as a malformed number (400) and not
        // as a body that is too large (413).
        QTest::newRow("huge length")
            << QByteArray("POST /ota HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n") << 400;
        // 17408 bytes without a single line ending: the parser must give up once past 16384
        // instead of waiting for the head to end.
        QTest::newRow("head over the cap") << QByteArray(17 * 1024, 'x') << 431;
        QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400;
        // A target may be a whole URL. The scheme and host are dropped, and the path must come out
        // as /data.
        QTest::newRow("absolute target")
            << QByteArray("GET http://127.0.0.2/data?fields=x HTTP/1.1\r\n\r\n") << 0;
    }
    void requestReaderCaps() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        zsim::RequestParser parser(16 * 1024, 1024);
        const auto result = parser.feed(bytes);
        QCOMPARE(parser.request().rejectStatus, status);
        QCOMPARE(result,
                 status == 0 ? zsim::RequestParser::Status::complete : zsim::RequestParser::Status::rejected);
        if (status == 0)
            QCOMPARE(parser.request().path, QStringLiteral("/data"));
    }

    void tokenMasking_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("masked");
        QTest::newRow("first") << QByteArray("token=secret&unique_code=1") << "token=***&unique_code=1";
        QTest::newRow("last") << QByteArray("code=1&token=secret") << "code=1&token=***";
        QTest::newRow("empty value") << QByteArray("token=&code=1") << "token=***&code=1";
        // %74 is an encoded t, so keys are compared after decoding, while the output keeps the key
        // as it was written.
        QTest::newRow("encoded key") << QByteArray("%74oken=secret") << "%74oken=***";
        QTest::newRow("twice") << QByteArray("token=a&token=b") << "token=***&token=***";
        // The whole key has to match; containing the word token is not enough.
        QTest::newRow("lookalike kept") << QByteArray("tokens=a&my_token=b") << "tokens=a&my_token=b";
    }
    void tokenMasking() {
        QFETCH(QByteArray, query);
        QFETCH(QString, masked);
        QCOMPARE(zsim::maskTokenInQuery(query), masked);
    }

    // Each row is a name, a version and the version after bumpPatch(). The last number grows as an
    // integer, so 2.9 becomes 2.10 and not 3.0. When the last part is not a plain number, as in
    // 1.5.0-rc1, .1 is appended, and an empty version starts at 0.0.1.
    void firmwareHelpers_data() {
        const QStringList rows[] = {
            {"semantic", "1.4.2", "1.4.3"},
            {"two parts", "2.9", "2.10"},
            {"suffix", "1.5.0-rc1", "1.5.0-rc1.1"},
            {"empty", "", "0.0.1"},
        };
        addTextRows({"version", "bumped"}, rows);
    }
    void firmwareHelpers() {
        QFETCH(QString, version);
        QFETCH(QString, bumped);
        QCOMPARE(zsim::bumpPatch(version), bumped);
        // The empty version is there for bumpPatch() alone; the image checks below need a version
        // to find again.
        if (version.isEmpty())
            return;
        const QByteArray image = zsim::makeFirmwareImage(version);
        // char may be signed, in which case a byte above 127 reads as negative, so it is cast
        // before the comparison.
        QCOMPARE(static_cast<unsigned char>(image.at(0)), zsim::kEsp32ImageMagic);
        QCOMPARE(image.size(), 48 * 1024);
        QCOMPARE(zsim::versionInImage(image), version);
        QCOMPARE(zsim::makeFirmwareImage(version), image); // deterministic
        // This buffer has the first byte of an ESP32 image but only zeros after it.
        // versionInImage() must look further than that byte and return an empty string.
        QByteArray plain(4096, '\0');
        plain[0] = '\xE9';
        QCOMPARE(zsim::versionInImage(plain), QString());
        // Forty bytes cut from a real image are too few to reach the version, which must give an
        // empty string too.
        QCOMPARE(zsim::versionInImage(image.left(40)), QString());
    }

    // The query goes into the record already masked, and toLine() prints it as it stands.
    void requestLine() {
        zsim::RequestRecord r;
        r.server = zsim::ServerKind::cloud;
        r.method = "GET";
        r.path = QStringLiteral("/data.php");
        r.query = QStringLiteral("token=***&unique_code=10458");
        r.localAddress = QStringLiteral("127.0.0.1");
        r.localPort = 8480;
        r.status = 200;
        QCOMPARE(r.toLine(),
                 QStringLiteral("cloud 127.0.0.1:8480 GET /data.php?token=***&unique_code=10458 -> 200"));
        // The same record is used again: status 0 turns the number into the words no reply, and
        // the fault is added in brackets.
        r.status = 0;
        r.faults = QStringList{"hang"};
        QCOMPARE(
            r.toLine(),
            QStringLiteral(
                "cloud 127.0.0.1:8480 GET /data.php?token=***&unique_code=10458 -> no reply [fault hang]"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSimUnits)
#include "test_sim_units.moc"
