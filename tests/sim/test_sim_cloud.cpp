// The simulated cloud server over real HTTP on 127.0.0.1: reply shapes, the token check,
// unknown codes, firmware files, the /_sim control API and the request log.
#include "sim/sim_server.h"
#include "sim_test_http.h"
#include "support/result_checks.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using simtest::fetch;
using simtest::withQuery;

// One of the configuration's listening addresses.
using AddressField = QHostAddress zsim::SimConfig::*;
// Starts a SimServer before each test, sends it real HTTP requests and compares the replies with
// what the server object itself reports. init() fixes the simulated start at noon, so time stamps
// can be compared as text, and cleanup() destroys the server so that faults, log entries and clock
// changes do not carry over. Tests alter the server through its methods or the /_sim routes. Those
// that need another configuration start a server of their own. The declaration here lets a pointer
// to a configuration field travel in a QTest data column.
Q_DECLARE_METATYPE(AddressField)

class TestSimCloud : public QObject {
    Q_OBJECT

private:
    // Null outside a running test, including while the _data slots fill their tables.
    // controlEnergy swaps in a server with another configuration.
    std::unique_ptr<zsim::SimServer> sim;
    // Shared by all tests and outlives the servers; requests are waited for inside fetch().
    QNetworkAccessManager nam;

    // Reads the base URL on each call, because every test has a new server.
    QUrl cloud(const QString& path, const QString& query = {}) const {
        return withQuery(sim->cloudUrl(), path, query);
    }
    // Holds the first query parameter without a trailing separator, so callers add the ampersand
    // themselves.
    QString tok() const { return QStringLiteral("token=") + sim->token(); }

private Q_SLOTS:
    // QTest calls this before each test function and again before each data row. A failed check
    // here keeps that test from running.
    void init() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.startTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        sim = std::make_unique<zsim::SimServer>(config);
        // A failed start carries its reason as text, which is kept in a variable for the check to
        // use.
        const tl::expected<void, QString> started = sim->start();
        QVERIFY_RESULT(started);
    }
    // Also runs after a failed test, so the listening sockets are released before the next init().
    void cleanup() { sim.reset(); }

    // Checks types and names of the reply to a valid request, at the unmoved start time.
    void dataReplyShape() {
        const auto f = fetch(
            nam, cloud(QStringLiteral("/data.php"), tok() + QStringLiteral("&unique_code=10458&refresh=1")));
        QCOMPARE(f.status, 200);
        QVERIFY(f.contentType.startsWith("application/json"));
        const QJsonObject o = f.json();
        QCOMPARE(o.value(QStringLiteral("ts")).toString(), QStringLiteral("2024-05-01 12:00:00"));
        QVERIFY(o.value(QStringLiteral("timezone")).isString());
        QVERIFY(!o.value(QStringLiteral("last_update")).toString().isEmpty());
        // local_ip is the module's own loopback address, while ip_address is the configured
        // outside address; battery 0 is the one that has the latter.
        QCOMPARE(o.value(QStringLiteral("local_ip")).toString(), sim->module(0).address.toString());
        QCOMPARE(o.value(QStringLiteral("ip_address")).toString(), sim->config().echoIp);

        const QJsonObject s = o.value(QStringLiteral("sensor")).toObject();
        // isDouble() accepts any JSON number, whole or not, and rejects text, so "52.8" in quotes
        // would fail.
        const QStringList keys{"state_of_charge",
                               "total_voltage",
                               "current",
                               "power",
                               "charging_power",
                               "discharging_power",
                               "total_battery_capacity_setting",
                               "capacity_remaining",
                               "cell_count",
                               "min_cell_voltage",
                               "max_cell_voltage",
                               "min_voltage_cell",
                               "max_voltage_cell",
                               "delta_cell_voltage",
                               "average_cell_voltage",
                               "balancing",
                               "balancing_current",
                               "temperature_sensor_1",
                               "temperature_sensor_2",
                               "power_tube_temperature",
                               "environment_temperature",
                               "errors_bitmask",
                               "charging_cycles",
                               "cycle_count",
                               "total_runtime"};
        for (const QString& key : keys)
            QVERIFY2(s.value(key).isDouble(), qPrintable(key));
        QCOMPARE(s.value(QStringLiteral("cell_count")).toInt(), 16);
        for (int c = 1; c <= 16; ++c)
            QVERIFY(s.value(QStringLiteral("cell_voltage_%1").arg(c)).isDouble());
        QCOMPARE(s.value(QStringLiteral("firmware_version")).toString(), QStringLiteral("1.4.2"));
        // The module still runs 1.4.2 while a newer release is offered, so both versions appear in
        // one reply.
        QCOMPARE(s.value(QStringLiteral("latest_firmware_version")).toString(), sim->publishedVersion());
        QCOMPARE(s.value(QStringLiteral("latest_firmware_file")).toString(), sim->publishedFile());
        QCOMPARE(s.value(QStringLiteral("ip_address")).toString(), sim->config().echoIp);
    }

    // The time stamp is the last 5 s upload mark, not the moment of the request.
    void dataTimeIsLastUpload() {
        // advanceClock() takes milliseconds, unlike the control route, which takes seconds.
        sim->advanceClock(7'300); // 12:00:07.3 -> the modules last uploaded at 12:00:05
        const auto f =
            fetch(nam, cloud(QStringLiteral("/data.php"), tok() + QStringLiteral("&unique_code=20231187")));
        QCOMPARE(f.json().value(QStringLiteral("ts")).toString(), QStringLiteral("2024-05-01 12:00:05"));
    }

    void runningClockStampsWallTime() {
        // A fast running clock ages the batteries quickly, but the data stays fresh for the app.
        zsim::SimConfig config = zsim::SimConfig::forTests();
        // Both settings are needed: a frozen clock would ignore the speed, and at 3600 one real
        // second is a simulated hour.
        config.frozenClock = false;
        config.speed = 3600;
        config.startTime = QDateTime(QDate(2024, 5, 1), QTime(6, 0), QTimeZone::utc());
        zsim::SimServer running(config);
        QVERIFY(running.start().has_value());
        // The token comes from the fixture's server. It is accepted because both configurations
        // start from forTests().
        const QUrl url = withQuery(running.cloudUrl(), QStringLiteral("/data.php"),
                                   tok() + QStringLiteral("&unique_code=10458"));
        const auto first = fetch(nam, url);
        // The served text names no zone. The added Z and the t in the format make it parse as UTC;
        // otherwise it would be read as local time.
        const QDateTime ts =
            QDateTime::fromString(first.json().value(QStringLiteral("ts")).toString() + QStringLiteral("Z"),
                                  QStringLiteral("yyyy-MM-dd HH:mm:sst"));
        QVERIFY(ts.isValid());
        // 10 s covers the upload interval plus the time the request takes.
        QVERIFY(qAbs(ts.secsTo(QDateTime::currentDateTimeUtc())) <= 10);
        const qint64 runtime =
            first.json()[QStringLiteral("sensor")][QStringLiteral("total_runtime")].toInteger();
        // Each retry sends a new request. 600 simulated seconds pass in a sixth of a real second,
        // so one of the first retries should succeed.
        QTRY_VERIFY(
            fetch(nam, url).json()[QStringLiteral("sensor")][QStringLiteral("total_runtime")].toInteger() >=
            runtime + 600);
    }

    // Starts at 1, because battery 0 is the one whose outside address equals echoIp.
    void otherBatteriesSitBehindOtherAddresses() {
        for (int i = 1; i < sim->batteryCount(); ++i) {
            const auto f =
                fetch(nam, cloud(QStringLiteral("/data.php"),
                                 tok() + QStringLiteral("&unique_code=") + sim->batteryCodes().at(i)));
            QCOMPARE(f.status, 200);
            QVERIFY(f.json().value(QStringLiteral("ip_address")).toString() != sim->config().echoIp);
            QCOMPARE(f.json().value(QStringLiteral("local_ip")).toString(),
                     sim->module(i).address.toString());
        }
    }

    // Asks for the third battery, whose 100 Ah tells its reply apart from those of the first two.
    void parameterReply() {
        const auto f = fetch(nam, cloud(QStringLiteral("/para.php"),
                                        tok() + QStringLiteral("&unique_code=20231188&refresh=5")));
        QCOMPARE(f.status, 200);
        const QJsonObject p = f.json().value(QStringLiteral("sensor")).toObject();
        const QStringList keys{"cell_count",
                               "total_battery_capacity_setting",
                               "balance_trigger_voltage",
                               "total_battery_capacity",
                               "balance_starting_voltage",
                               "cell_voltage_overvoltage_protection",
                               "cell_voltage_overvoltage_recovery",
                               "cell_voltage_undervoltage_protection",
                               "cell_voltage_undervoltage_recovery",
                               "voltage_calibration",
                               "current_calibration",
                               "power_off_voltage",
                               "max_balance_current",
                               "max_charge_current",
                               "max_discharge_current",
                               "charge_overcurrent_protection_delay",
                               "charge_overcurrent_protection_recovery_time",
                               "discharge_overcurrent_protection_delay",
                               "discharge_overcurrent_protection_recovery_time",
                               "short_circuit_protection_delay",
                               "short_circuit_protection_recovery_time",
                               "charge_overtemperature_protection",
                               "charge_overtemperature_protection_recovery",
                               "discharge_overtemperature_protection",
                               "discharge_overtemperature_protection_recovery",
                               "charge_undertemperature_protection",
                               "charge_undertemperature_protection_recovery",
                               "power_tube_overtemperature_protection",
                               "power_tube_overtemperature_protection_recovery"};
        // Fails when a key is dropped from the list above, which would otherwise quietly check
        // less.
        QCOMPARE(keys.size(), 29);
        for (const QString& key : keys)
            QVERIFY2(p.value(key).isDouble(), qPrintable(key));
        QCOMPARE(p.value(QStringLiteral("total_battery_capacity_setting")).toDouble(),
                 100.0); // third battery
        for (int c = 1; c <= 16; ++c) {
            // A key that is not there gives -1 and fails the lower bound, where the usual default
            // would read as a resistance of zero.
            const double r = p.value(QStringLiteral("cell_resistance_%1").arg(c)).toDouble(-1);
            QVERIFY(r > 0.0 && r < 1.0);
        }
        QVERIFY(!p.contains(QStringLiteral("cell_resistance_17")));
    }

    // Four endpoints with four token variants each, plus five single cases, give 21 rows.
    void tokenIsChecked_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        // Written out because the _data slot runs before init(): sim is still null here, so tok()
        // would dereference it.
        const QString good = QStringLiteral("token=zlvn-demo-0001");
        const QList<std::tuple<QByteArray, QString, QString>> endpoints{
            {"GET", "/data.php", "unique_code=10458"},
            {"GET", "/para.php", "unique_code=10458"},
            {"GET", "/validate_code.php", "code=10458"},
            {"POST", "/api/delete_rule.php", ""},
        };
        for (const auto& [method, path, rest] : endpoints) {
            // The delete endpoint has no further parameters, so it gets no dangling ampersand.
            const QString sep = rest.isEmpty() ? QString() : QStringLiteral("&") + rest;
            QTest::addRow("%s good", qPrintable(path)) << method << path << good + sep << 200;
            QTest::addRow("%s wrong", qPrintable(path))
                << method << path << QStringLiteral("token=zlvn-demo-0002") + sep << 403;
            QTest::addRow("%s empty", qPrintable(path))
                << method << path << QStringLiteral("token=") + sep << 403;
            // Sends the remaining parameters alone, so an absent token has to be refused just like
            // an empty or wrong one.
            QTest::addRow("%s missing", qPrintable(path)) << method << path << rest << 403;
        }
        // Firmware files and the control API answer without a token; the rows from here on pin
        // that exception.
        QTest::newRow("manifest without token") << QByteArray("GET") << "/ota/manifest.json"
                                                << "" << 200;
        QTest::newRow("image without token") << QByteArray("GET") << "/ota/zelvion-esp32-1.5.0.bin"
                                             << "" << 200;
        QTest::newRow("control without token") << QByteArray("GET") << "/_sim/batteries"
                                               << "" << 200;
        // Even a valid token gives 404 on a path the server does not have.
        QTest::newRow("unknown path") << QByteArray("GET") << "/nothing.php" << good << 404;
        // A known path with the wrong method is told apart from an unknown one: 405, not 404.
        QTest::newRow("data by POST")
            << QByteArray("POST") << "/data.php" << good + "&unique_code=10458" << 405;
    }
    void tokenIsChecked() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, status);
        // Every request carries the same JSON body, including the GET ones. The delete endpoint
        // needs the ruleId in it to reach 200 in its good row.
        const auto f = fetch(nam, cloud(path, query), method, R"({"ruleId": 7})", "application/json");
        QCOMPARE(f.status, status);
        // The error text belongs to token failures alone; rows with 404 or 405 are checked by
        // status.
        if (status == 403)
            QCOMPARE(f.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid token"));
    }

    // A request without any code is expected to fail in the same way as one with an unknown code.
    void unknownCodes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("data") << "/data.php"
                              << "unique_code=99999" << 404;
        QTest::newRow("parameters") << "/para.php"
                                    << "unique_code=99999" << 404;
        QTest::newRow("data without code") << "/data.php"
                                           << "" << 404;
    }
    void unknownCodes() {
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(int, status);
        // The token is valid in each row, so the refusal can only come from the code. An empty
        // query leaves a trailing ampersand, which the server has to tolerate.
        const auto f = fetch(nam, cloud(path, tok() + QLatin1Char('&') + query));
        QCOMPARE(f.status, status);
        QCOMPARE(f.json().value(QStringLiteral("error")).toString(), QStringLiteral("unknown unique_code"));
    }

    void validateCode_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("valid");
        QTest::newRow("5 digits") << "10458" << true;
        QTest::newRow("8 digits") << "20231187" << true;
        QTest::newRow("8 digits, second") << "20231188" << true;
        // This code would belong to a fourth battery, but the test configuration simulates three,
        // so a well-formed code alone is not enough.
        QTest::newRow("not simulated") << "20231189" << false;
        QTest::newRow("empty") << "" << false;
        // Begins with a valid code, so a comparison by prefix or a lenient number parse would
        // accept it wrongly.
        QTest::newRow("with blank") << "10458 x" << false;
    }
    void validateCode() {
        QFETCH(QString, code);
        QFETCH(bool, valid);
        // Encodes the blank as %20, so "10458 x" reaches the server whole and does not break the
        // query.
        const QString query =
            tok() + QStringLiteral("&code=") + QString::fromLatin1(QUrl::toPercentEncoding(code));
        const auto f = fetch(nam, cloud(QStringLiteral("/validate_code.php"), query));
        // An invalid code is a normal answer: the status stays 200 and the verdict is in the body.
        QCOMPARE(f.status, 200);
        // Comparing JSON values also checks the type, so 1 or the text "true" would not pass for
        // true.
        QCOMPARE(f.json().value(QStringLiteral("valid")), QJsonValue(valid));
        QVERIFY(!f.json().value(QStringLiteral("message")).toString().isEmpty());
    }

    void deleteRule_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        // The id is larger than a 32-bit integer can hold, so it must be kept in 64 bits on the
        // whole way.
        QTest::newRow("integer id") << QByteArray(R"({"ruleId": 1714560000123})") << 200 << true;
        // Zero is a valid id and must not be mistaken for one that is absent.
        QTest::newRow("zero") << QByteArray(R"({"ruleId": 0})") << 200 << true;
        // A number with a fraction is refused, not cut down to 1.
        QTest::newRow("fraction") << QByteArray(R"({"ruleId": 1.5})") << 400 << false;
        QTest::newRow("text id") << QByteArray(R"({"ruleId": "12"})") << 400 << false;
        QTest::newRow("no id") << QByteArray(R"({"id": 12})") << 400 << false;
        QTest::newRow("not json") << QByteArray("ruleId=12") << 400 << false;
        QTest::newRow("empty") << QByteArray() << 400 << false;
    }
    // Checks the reply and the server's record together, so a refused request may not leave an id
    // behind.
    void deleteRule() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, success);
        const auto f = fetch(nam, cloud(QStringLiteral("/api/delete_rule.php"), tok()), "POST", body,
                             "application/json");
        QCOMPARE(f.status, status);
        QCOMPARE(f.json().value(QStringLiteral("success")), QJsonValue(success));
        // The server is new for each row, so the list starts empty and one accepted request makes
        // one entry.
        QCOMPARE(sim->deletedRuleIds().size(), success ? 1 : 0);
        if (success)
            QCOMPARE(sim->deletedRuleIds().first(), QJsonDocument::fromJson(body)["ruleId"].toInteger());
    }

    // Follows the path an updating client takes: read the manifest, then fetch the image under the
    // name given there.
    void firmwareFiles() {
        const auto manifest = fetch(nam, cloud(QStringLiteral("/ota/manifest.json")));
        QCOMPARE(manifest.status, 200);
        const QString version = manifest.json().value(QStringLiteral("version")).toString();
        const QString bin = manifest.json().value(QStringLiteral("bin")).toString();
        QCOMPARE(version, QStringLiteral("1.5.0"));
        QCOMPARE(bin, sim->publishedFile());

        const auto image = fetch(nam, cloud(QStringLiteral("/ota/") + bin));
        QCOMPARE(image.status, 200);
        QCOMPARE(image.contentType, QByteArray("application/octet-stream"));
        // 10 to 100 KiB, both ends allowed. The check has to come before the first byte is read,
        // because at(0) requires a non-empty array.
        QVERIFY(image.body.size() >= 10 * 1024 && image.body.size() <= 100 * 1024);
        // char may be signed, in which case 0xE9 would read as -23; the cast makes the comparison
        // work on every platform.
        QCOMPARE(static_cast<unsigned char>(image.body.at(0)), 0xE9);
        QCOMPARE(image.body, sim->publishedImage());

        // The image is served under its published name only; another name in the same folder gives
        // 404.
        QCOMPARE(fetch(nam, cloud(QStringLiteral("/ota/other.bin"))).status, 404);
    }

    // The list has to follow battery index order, so that entry i describes module i at 127.0.0.(i
    // + 2).
    void controlBatteriesList() {
        const auto f = fetch(nam, cloud(QStringLiteral("/_sim/batteries")));
        QCOMPARE(f.status, 200);
        const QJsonArray list = QJsonDocument::fromJson(f.body).array();
        QCOMPARE(list.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject b = list.at(i).toObject();
            const zsim::ModuleInfo m = sim->module(i);
            QCOMPARE(b.value(QStringLiteral("code")).toString(), m.code);
            QCOMPARE(b.value(QStringLiteral("module")).toString(), QStringLiteral("127.0.0.%1").arg(i + 2));
            // Ports are compared with the running server's own values and not with fixed numbers.
            QCOMPARE(b.value(QStringLiteral("modulePort")).toInt(), m.dataPort);
            QCOMPARE(b.value(QStringLiteral("upgradePort")).toInt(), m.upgradePort);
            QCOMPARE(b.value(QStringLiteral("dns")).toString(), m.dnsAddress());
        }
        QCOMPARE(sim->batteryCodes(), (QStringList{"10458", "20231187", "20231188"}));
    }

    // Runs as one sequence in which later steps build on earlier ones: set a fault, see it act,
    // clear it, then move the clock and change a battery.
    void controlFaultsAndClock() {
        // Control commands take their arguments from the query, so the body stays empty.
        auto post = [this](const QString& path, const QString& query) {
            return fetch(nam, cloud(path, query), "POST");
        };
        // The code limits the fault to one battery: 10458 answers 502 while the request for
        // 20231187 below still gets 200.
        QCOMPARE(post(QStringLiteral("/_sim/fault"),
                      QStringLiteral("endpoint=cloud-data&kind=status&value=502&code=10458"))
                     .status,
                 200);
        QCOMPARE(sim->faults().size(), 1);
        const QString data10458 = tok() + QStringLiteral("&unique_code=10458");
        QCOMPARE(fetch(nam, cloud(QStringLiteral("/data.php"), data10458)).status, 502);
        QCOMPARE(
            fetch(nam, cloud(QStringLiteral("/data.php"), tok() + QStringLiteral("&unique_code=20231187")))
                .status,
            200);

        const auto listed = fetch(nam, cloud(QStringLiteral("/_sim/faults")));
        QCOMPARE(QJsonDocument::fromJson(listed.body).array().at(0)[QStringLiteral("kind")].toString(),
                 QStringLiteral("status"));

        // A status fault needs a number as its value, so abc has to be refused.
        const auto bad =
            post(QStringLiteral("/_sim/fault"), QStringLiteral("endpoint=cloud-data&kind=status&value=abc"));
        QCOMPARE(bad.status, 400);
        // The default of true makes a reply without an ok field fail as well.
        QCOMPARE(bad.json().value(QStringLiteral("ok")).toBool(true), false);
        QCOMPARE(post(QStringLiteral("/_sim/fault"), QStringLiteral("endpoint=nowhere&kind=hang")).status,
                 400);

        const auto cleared = post(QStringLiteral("/_sim/clear"), {});
        // A count of one also shows that the two refused requests stored no fault.
        QCOMPARE(cleared.json().value(QStringLiteral("cleared")).toInt(), 1);
        QCOMPARE(fetch(nam, cloud(QStringLiteral("/data.php"), data10458)).status, 200);

        // The route counts in seconds, so 3600 moves noon to 13:00:00.
        QCOMPARE(post(QStringLiteral("/_sim/clock"), QStringLiteral("advance=3600")).status, 200);
        QCOMPARE(fetch(nam, cloud(QStringLiteral("/data.php"), data10458))
                     .json()
                     .value(QStringLiteral("ts"))
                     .toString(),
                 QStringLiteral("2024-05-01 13:00:00"));
        // Takes an absolute ISO time and replaces the earlier advance; text that is no date gives
        // 400 below.
        QCOMPARE(post(QStringLiteral("/_sim/clock"), QStringLiteral("set=2024-05-02T00:00:00Z")).status, 200);
        QCOMPARE(sim->now(), QDateTime(QDate(2024, 5, 2), QTime(0, 0), QTimeZone::utc()));
        QCOMPARE(post(QStringLiteral("/_sim/clock"), QStringLiteral("set=yesterday")).status, 400);

        const auto soc = post(QStringLiteral("/_sim/battery"), QStringLiteral("code=10458&soc=15"));
        QCOMPARE(soc.status, 200);
        // The served figure may differ slightly from the value set, so one percentage point is
        // allowed.
        QVERIFY(qAbs(sim->figures(0).value(QStringLiteral("state_of_charge")).toDouble() - 15.0) < 1.0);
        // A battery the simulator does not know gives 404, while malformed values above gave 400.
        QCOMPARE(post(QStringLiteral("/_sim/battery"), QStringLiteral("code=1&soc=15")).status, 404);
        QCOMPARE(fetch(nam, cloud(QStringLiteral("/_sim/nothing"))).status, 404);
    }

    // GET /_sim/energy serves the battery's true counters, per local day of the site and in total.
    void controlEnergy() {
        // Needs a site zone other than UTC, so it builds its own configuration instead of using
        // the one from init().
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.startTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        config.siteZone = QTimeZone("Europe/Berlin");
        // The assignment destroys the server from init() before the new one starts listening, and
        // cleanup() later releases the replacement.
        sim = std::make_unique<zsim::SimServer>(config);
        QVERIFY(sim->start().has_value());
        // 129600 s are 36 hours, from noon UTC on the 1st to midnight UTC on the 3rd.
        QCOMPARE(
            fetch(nam, cloud(QStringLiteral("/_sim/clock"), QStringLiteral("advance=129600")), "POST").status,
            200);

        const auto f = fetch(nam, cloud(QStringLiteral("/_sim/energy"), QStringLiteral("code=20231187")));
        QCOMPARE(f.status, 200);
        const QJsonObject o = f.json();
        QCOMPARE(o.value(QStringLiteral("code")).toString(), QStringLiteral("20231187"));
        QCOMPARE(o.value(QStringLiteral("zone")).toString(), QStringLiteral("Europe/Berlin"));
        // Absent fields become -1, which no real counter can be, so they cannot pass as a counter
        // of zero.
        auto countersOf = [](const QJsonObject& j) {
            return zsim::EnergyCounters{j.value(QStringLiteral("charged_wh")).toDouble(-1),
                                        j.value(QStringLiteral("discharged_wh")).toDouble(-1),
                                        j.value(QStringLiteral("charged_ah")).toDouble(-1),
                                        j.value(QStringLiteral("discharged_ah")).toDouble(-1)};
        };
        // 14:00 on the 1st to 02:00 on the 3rd, Berlin time.
        const QMap<QDate, zsim::EnergyCounters> expected = sim->energyByDay(1);
        // The 36 hours touch three dates in Berlin, although they end exactly as the 3rd begins in
        // UTC.
        QCOMPARE(expected.keys(), (QList<QDate>{{2024, 5, 1}, {2024, 5, 2}, {2024, 5, 3}}));
        const QJsonArray days = o.value(QStringLiteral("days")).toArray();
        QCOMPARE(days.size(), expected.size());
        double chargedWh = 0;
        // QMap keeps its keys sorted, so the served days must be in ascending date order.
        for (qsizetype i = 0; i < days.size(); ++i) {
            const QJsonObject day = days.at(i).toObject();
            const QDate date = expected.keys().at(i);
            QCOMPARE(day.value(QStringLiteral("date")).toString(), date.toString(Qt::ISODate));
            // Exact equality means the counters must go through the JSON text without being
            // rounded.
            QVERIFY(countersOf(day) == expected.value(date));
            chargedWh += countersOf(day).chargedWh;
        }
        const zsim::EnergyCounters total = countersOf(o.value(QStringLiteral("total")).toObject());
        QVERIFY(total == sim->energyTotal(1));
        // More than 1 kWh each way makes sure that the comparisons are not between zeros.
        QVERIFY(total.chargedWh > 1000 && total.dischargedWh > 1000);
        // Adding up days brings small floating-point errors, so this sum gets a relative
        // tolerance, unlike the values compared directly.
        QVERIFY(qAbs(chargedWh - total.chargedWh) < 1e-6 * total.chargedWh);
        // Listed with the other routes.
        QVERIFY(fetch(nam, cloud(QStringLiteral("/_sim"))).body.contains("GET /_sim/energy?code=C"));

        // Pairs a method with a query, for requests the energy route must refuse.
        struct Bad {
            const char* method;
            const char* query;
        };
        // No code, an unknown code and the wrong method all end in 404; unlike /data.php, this
        // route does not answer a wrong method with 405.
        for (const Bad& bad : {Bad{"GET", ""}, Bad{"GET", "code=1"}, Bad{"POST", "code=20231187"}}) {
            const auto refused =
                fetch(nam, cloud(QStringLiteral("/_sim/energy"), QLatin1String(bad.query)), bad.method);
            QCOMPARE(refused.status, 404);
            QCOMPARE(refused.json().value(QStringLiteral("ok")).toBool(true), false);
        }
    }

    // The token must not show up in the log in any form: not in the stored query, the printed line
    // or the reply of the control API.
    void requestLogMasksToken() {
        // Connected before the request goes out, so that the signal cannot be missed.
        QSignalSpy served(sim.get(), &zsim::SimServer::requestServed);
        // Makes the next request the only entry, so size and first() can be checked exactly.
        sim->clearRequestLog();
        const auto f = fetch(
            nam, cloud(QStringLiteral("/data.php"), tok() + QStringLiteral("&unique_code=10458&refresh=99")));
        QCOMPARE(f.status, 200);
        QCOMPARE(sim->requestLog().size(), 1);
        // A copy, so it stays valid while further requests are added to the log.
        const zsim::RequestRecord r = sim->requestLog().first();
        QCOMPARE(r.server, zsim::ServerKind::cloud);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.path, QStringLiteral("/data.php"));
        // Only the token's value is replaced; the other parameters keep their text and their
        // order.
        QCOMPARE(r.query, QStringLiteral("token=***&unique_code=10458&refresh=99"));
        // The code is taken from the query and resolved to a battery index, so the log can be
        // filtered without parsing it again.
        QCOMPARE(r.code, QStringLiteral("10458"));
        QCOMPARE(r.batteryIndex, 0);
        QCOMPARE(r.status, 200);
        QVERIFY(r.time.isValid());
        QVERIFY(!r.toLine().contains(sim->token()));
        QVERIFY(r.toLine().contains(QStringLiteral("GET /data.php?token=***&unique_code=10458")));
        // The signal may arrive after the client already has its reply, so the test waits for it.
        QTRY_COMPARE(served.size(), 1);
        // The sequence number ties the signal to the stored entry, showing that both describe one
        // request.
        QCOMPARE(served.first().first().value<zsim::RequestRecord>().sequence, r.sequence);

        // The wrong token is masked as well, and the control API's log shows the same.
        fetch(nam, cloud(QStringLiteral("/para.php"), QStringLiteral("unique_code=1&token=secret-value")));
        // Asks for the last few entries, among them the refused request just sent.
        const auto log = fetch(nam, cloud(QStringLiteral("/_sim/requests"), QStringLiteral("limit=5")));
        QVERIFY(!log.body.contains("secret-value"));
        QVERIFY(log.body.contains("token=***"));
        // Refused requests are logged too. Code 1 is unknown as well, so 403 instead of 404 shows
        // that the token is checked first.
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/para.php")).first().status, 403);
    }

    void refusesNonLoopbackAddresses_data() {
        // Each row replaces one address field with an address outside loopback, covering the
        // wildcard in IPv4 and IPv6, a private network and a documentation range.
        struct Row {
            const char* name;
            // A pointer to member selects the field, so one test body serves all four addresses.
            AddressField field;
            QString address;
        };
        const Row rows[] = {
            {"cloud on any", &zsim::SimConfig::cloudAddress, "0.0.0.0"},
            {"modules in a LAN", &zsim::SimConfig::moduleBase, "192.168.4.1"},
            {"echo on a documentation address", &zsim::SimConfig::echoAddress, "203.0.113.7"},
            {"setup on any v6", &zsim::SimConfig::setupAddress, "::"},
        };
        // Works because the pointer type is registered as a metatype at the top of the file.
        QTest::addColumn<AddressField>("field");
        QTest::addColumn<QString>("address");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.field << row.address;
    }
    void refusesNonLoopbackAddresses() {
        QFETCH(AddressField, field);
        QFETCH(QString, address);
        zsim::SimConfig config = zsim::SimConfig::forTests();
        // The other addresses keep their test defaults, so a refusal can only come from this one.
        config.*field = QHostAddress(address);
        zsim::SimServer other(config);
        const tl::expected<void, QString> started = other.start();
        QVERIFY(!started.has_value());
        // The text has to name the loopback rule, which tells this refusal from a failure to open
        // a port.
        QVERIFY2(started.error().contains(QStringLiteral("loopback")), qPrintable(started.error()));
        // A refused start must not leave the server partly running.
        QVERIFY(!other.isRunning());
    }

    void portInUseIsReported() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        // Uses the port the fixture's server is really listening on, so the second start has to
        // collide with it.
        config.cloudPort = sim->cloudPort();
        zsim::SimServer other(config);
        const tl::expected<void, QString> started = other.start();
        QVERIFY(!started.has_value());
        // The message must contain the port number, so that whoever reads it knows which one is
        // taken.
        QVERIFY2(started.error().contains(QString::number(sim->cloudPort())), qPrintable(started.error()));
        // The running one is unaffected.
        QCOMPARE(fetch(nam, cloud(QStringLiteral("/ota/manifest.json"))).status, 200);
    }
};

// Provides the core application whose event loop the network classes and signal spies depend on,
// without a GUI.
QTEST_GUILESS_MAIN(TestSimCloud)
#include "test_sim_cloud.moc"
