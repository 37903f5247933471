// Every fault the simulator can inject, on every endpoint it applies to, over real HTTP.
#include "sim/sim_server.h"
#include "sim_test_http.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

using simtest::fetch;
using simtest::Fetched;
using simtest::withQuery;

namespace {
// These names are used twice: fault() looks them up in the simulator, and hit() compares them as
// text to choose a request. A name added here needs its own branch in hit(), or it is sent to the
// setup page.
const QStringList kAllEndpoints{"cloud-data",  "cloud-para", "module-data", "module-upgrade", "validate",
                                "delete-rule", "ota",        "echo",        "setup"};
// The endpoints whose replies carry battery figures. cloud-data nests them in a `sensor` object,
// while the two module endpoints put them at the top level, so the tests unwrap `sensor` when it
// is there.
const QStringList kFigureEndpoints{"cloud-data", "module-data", "module-upgrade"};
} // namespace

// Qt Test runs each private slot as a test, once per row of its `_data` partner. A typical test
// files one fault on a fresh simulator, sends one request through hit(), and checks both what the
// client received and what the simulator wrote in its request log. Because the log is read through
// last(), the request under test must be the latest one sent.
class TestSimFaults : public QObject {
    Q_OBJECT

private:
    // Replaced before every row by init() and destroyed by cleanup(), so filed faults, clock
    // changes and log entries never carry over from one row to the next.
    std::unique_ptr<zsim::SimServer> sim;
    QNetworkAccessManager nam;

    // Both names must be known to the simulator, because the lookups are dereferenced directly. An
    // empty `value` selects the kind's default, and an empty `code` makes the fault apply to every
    // battery.
    zsim::Fault fault(const QString& endpoint, const QString& kind, const QString& value = {},
                      const QString& code = {}) {
        return zsim::Fault(*zsim::endpointFromName(endpoint), *zsim::faultKindFromName(kind), value, code);
    }

    // One request of the kind the app sends to `endpoint`, for battery `code`.
    Fetched hit(const QString& endpoint, int timeoutMs = 2000,
                const QString& code = QStringLiteral("10458")) {
        // The token is read from the running simulator on each call, so hit() still works after a
        // test has replaced `sim`.
        const QString tok = QStringLiteral("token=") + sim->token();
        // Only the two module endpoints use `m`. They pick the battery by the address of its
        // module, where the cloud requests name it by `code` in the query. An unknown code falls
        // back to the first module.
        const zsim::ModuleInfo m = sim->module(sim->batteryIndex(code).value_or(0));
        if (endpoint == QLatin1String("cloud-data"))
            return fetch(nam,
                         withQuery(sim->cloudUrl(), "/data.php", tok + "&unique_code=" + code + "&refresh=1"),
                         "GET", {}, {}, timeoutMs);
        if (endpoint == QLatin1String("cloud-para"))
            return fetch(nam, withQuery(sim->cloudUrl(), "/para.php", tok + "&unique_code=" + code), "GET",
                         {}, {}, timeoutMs);
        if (endpoint == QLatin1String("module-data"))
            return fetch(nam, withQuery(m.dataUrl(), "/data", "refresh=1"), "GET", {}, {}, timeoutMs);
        if (endpoint == QLatin1String("module-upgrade")) {
            QUrl url = m.dataUrl();
            // The upgrade server answers the same path on the same host as the data server, so
            // only the port changes.
            url.setPort(m.upgradePort);
            return fetch(nam, withQuery(url, "/data", "refresh=1"), "GET", {}, {}, timeoutMs);
        }
        if (endpoint == QLatin1String("validate"))
            return fetch(nam, withQuery(sim->cloudUrl(), "/validate_code.php", tok + "&code=" + code), "GET",
                         {}, {}, timeoutMs);
        // From here on `code` plays no part: the remaining requests concern no single battery.
        if (endpoint == QLatin1String("delete-rule"))
            return fetch(nam, withQuery(sim->cloudUrl(), "/api/delete_rule.php", tok), "POST",
                         R"({"ruleId":5})", "application/json", timeoutMs);
        if (endpoint == QLatin1String("ota"))
            return fetch(nam, withQuery(sim->cloudUrl(), "/ota/manifest.json"), "GET", {}, {}, timeoutMs);
        if (endpoint == QLatin1String("echo"))
            return fetch(nam, sim->echoUrl(), "GET", {}, {}, timeoutMs);
        // The fallthrough case: any name not matched above ends up here, not just "setup".
        return fetch(nam, withQuery(sim->setupUrl(), "/wifi_save"), "POST", "ssid=Home&password=pw",
                     "application/x-www-form-urlencoded", timeoutMs);
    }

    // Every reply of battery `code` that carries cell voltages serves the cells of `plain` (the
    // model's figures now) moved by `shifts` (volts per cell number) to the millivolt, a cell
    // summary of the served cells, and the pack figures of `plain`; the log names the drift when
    // one is `inForce`.
    void checkCells(const QString& code, const QJsonObject& plain, const QMap<int, double>& shifts,
                    bool inForce) {
        // The Qt Test macros return only from this helper when they fail, so a caller that goes on
        // to more work has to ask QTest::currentTestFailed(). `plain` must be taken at the same
        // simulated time as these requests, since the figures are compared directly.
        for (const QString& endpoint : kFigureEndpoints) {
            const Fetched f = hit(endpoint, 2000, code);
            QCOMPARE(f.status, 200);
            QJsonObject o = f.json();
            if (o.contains(QStringLiteral("sensor")))
                o = o.value(QStringLiteral("sensor")).toObject();
            const int cells = o.value(QStringLiteral("cell_count")).toInt();
            QCOMPARE(cells, 16);
            // The starting bounds lie outside any plausible cell voltage, so cell 1 sets both. The
            // strict comparisons below keep the lowest-numbered cell on a tie, and the served
            // `min_voltage_cell` and `max_voltage_cell` must follow the same rule.
            double lo = 10, hi = 0, sum = 0;
            int loCell = 0, hiCell = 0;
            for (int c = 1; c <= cells; ++c) {
                const QString key = QStringLiteral("cell_voltage_%1").arg(c);
                const double v = o.value(key).toDouble();
                // QMap::value() gives 0.0 for a cell that is not in `shifts`, so cells without a
                // drift must match the model unchanged.
                const double expected = plain.value(key).toDouble() + shifts.value(c);
                // Served voltages are rounded to the millivolt, so they may be half a millivolt
                // off. The extra 1e-9 absorbs floating-point error at exact halves: 3.300 V moved
                // by 7.5 mV is 3.3075 V, and either 3.307 or 3.308 must pass.
                QVERIFY2(qAbs(v - expected) <= 0.0005 + 1e-9,
                         qPrintable(QStringLiteral("%1 cell %2: %3, expected %4")
                                        .arg(endpoint)
                                        .arg(c)
                                        .arg(v)
                                        .arg(expected)));
                sum += v;
                if (v < lo) {
                    lo = v;
                    loCell = c;
                }
                if (v > hi) {
                    hi = v;
                    hiCell = c;
                }
            }
            // The summary is compared with the extremes of the served, already rounded cells, not
            // with the model's own summary, which would be wrong as soon as a drifting cell became
            // the lowest or highest.
            QCOMPARE(o.value(QStringLiteral("min_cell_voltage")).toDouble(), lo);
            QCOMPARE(o.value(QStringLiteral("max_cell_voltage")).toDouble(), hi);
            QCOMPARE(o.value(QStringLiteral("min_voltage_cell")).toInt(), loCell);
            QCOMPARE(o.value(QStringLiteral("max_voltage_cell")).toInt(), hiCell);
            QVERIFY(qAbs(o.value(QStringLiteral("delta_cell_voltage")).toDouble() - (hi - lo)) < 1e-9);
            // The average is itself rounded to the millivolt, hence the same tolerance as for a
            // single cell. The delta above is a difference of two served values and needs no such
            // allowance.
            QVERIFY(qAbs(o.value(QStringLiteral("average_cell_voltage")).toDouble() - sum / cells) <=
                    0.0005 + 1e-9);
            // A drift changes the cells but not the pack, so `total_voltage` stays the model's
            // even when the served cells no longer add up to it.
            for (const char* key : {"total_voltage", "current", "power", "state_of_charge"})
                QCOMPARE(o.value(QLatin1String(key)), plain.value(QLatin1String(key)));
            // Each pass of the loop sends exactly one request, so the last log entry belongs to
            // this endpoint.
            QCOMPARE(sim->requestLog().last().faults.contains(QStringLiteral("cell-drift")), inForce);
        }
    }

    // Makes one row per endpoint, named after it, so a single case can be run from the command
    // line as, for example, `status:ota`. The column name must match the QFETCH in the tests.
    static void addEndpointRows(const QStringList& endpoints) {
        QTest::addColumn<QString>("endpoint");
        for (const QString& e : endpoints)
            QTest::newRow(qPrintable(e)) << e;
    }

private Q_SLOTS:
    // Qt Test calls this before every row. The fixed UTC start time is what lets the timestamp and
    // drift tests compare against literal dates.
    void init() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.startTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        sim = std::make_unique<zsim::SimServer>(config);
        QVERIFY(sim->start().has_value());
    }
    void cleanup() { sim.reset(); }

    void withoutFaultsEveryEndpointAnswers_data() { addEndpointRows(kAllEndpoints); }
    void withoutFaultsEveryEndpointAnswers() {
        QFETCH(QString, endpoint);
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 200);
        // The setup page is exempt from the JSON check; the other endpoints must all answer with
        // JSON when no fault is filed.
        QVERIFY(f.isJson() || endpoint == QLatin1String("setup"));
        QVERIFY(sim->requestLog().last().faults.isEmpty());
    }

    void status_data() { addEndpointRows(kAllEndpoints); }
    void status() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "status", "503"));
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 503);
        // The log must agree with what the client saw, and must name only this fault.
        QCOMPARE(sim->requestLog().last().status, 503);
        QCOMPARE(sim->requestLog().last().faults, QStringList{"status"});
    }

    void delay_data() { addEndpointRows(kAllEndpoints); }
    void delay() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "delay", "200"));
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 200);
        // The lower bound is 10 ms short of the delay to allow for timer granularity. The log,
        // checked next, holds the exact figure asked for.
        QVERIFY2(f.elapsedMs >= 190, qPrintable(QString::number(f.elapsedMs)));
        QCOMPARE(sim->requestLog().last().delayMs, 200);
    }

    void hang_data() { addEndpointRows(kAllEndpoints); }
    void hang() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "hang"));
        const Fetched f = hit(endpoint, 200); // the client gives up after 200 ms
        QVERIFY(f.finished);
        // Status 0 means that no HTTP status line arrived. The log below uses the same value for a
        // request that was never answered.
        QCOMPARE(f.status, 0);
        QVERIFY(f.error != QNetworkReply::NoError);
        QVERIFY(f.elapsedMs >= 190);
        QCOMPARE(sim->requestLog().last().status, 0);
        QCOMPARE(sim->requestLog().last().faults, QStringList{"hang"});
    }

    void drop_data() { addEndpointRows(kAllEndpoints); }
    void drop() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "drop"));
        const Fetched f = hit(endpoint);
        QVERIFY(f.finished);
        QCOMPARE(f.status, 0);
        QVERIFY(f.body.isEmpty());
        // How a dropped connection is reported can vary, so either error is accepted.
        QVERIFY2(f.error == QNetworkReply::RemoteHostClosedError ||
                     f.error == QNetworkReply::ConnectionRefusedError,
                 qPrintable(QString::number(f.error)));
        // The bound sits below hit()'s default timeout of 2000 ms, so a client that merely gave up
        // waiting cannot pass for a dropped connection.
        QVERIFY(f.elapsedMs < 1500);
    }

    void notJson_data() { addEndpointRows(kAllEndpoints); }
    void notJson() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "not-json"));
        const Fetched f = hit(endpoint);
        // The status stays 200, so a client can notice this fault only by looking at the body.
        QCOMPARE(f.status, 200);
        QVERIFY(!f.isJson());
        QVERIFY(f.body.contains("<html>"));
    }

    void bareNan_data() { addEndpointRows(kFigureEndpoints); }
    void bareNan() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "nan"));
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 200);
        QVERIFY(!f.isJson());
        // JSON has no token for NaN in any spelling. The fault writes two spellings, which is why
        // the replacement below has to ignore case.
        QVERIFY2(f.body.contains(R"("power":nan)"), f.body.constData());
        QVERIFY2(f.body.contains(R"("current":NaN)"), f.body.constData());
        // After the app's whole-word replacement the body is JSON again, with both figures 0.
        QString text = QString::fromUtf8(f.body);
        // The word boundaries limit the replacement to a standalone token: `"power":nan` becomes
        // `"power":0`, while a longer word that contains those letters is left alone.
        text.replace(
            QRegularExpression(QStringLiteral("\\bnan\\b"), QRegularExpression::CaseInsensitiveOption),
            QStringLiteral("0"));
        QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        if (o.contains(QStringLiteral("sensor")))
            o = o.value(QStringLiteral("sensor")).toObject();
        QCOMPARE(o.value(QStringLiteral("power")).toDouble(-1), 0.0);
        QCOMPARE(o.value(QStringLiteral("current")).toDouble(-1), 0.0);
        QVERIFY(o.value(QStringLiteral("state_of_charge")).toDouble() > 0);
    }

    void nanOnChosenKeys() {
        // The value names the keys to spoil, which also lets the fault work on an endpoint outside
        // kFigureEndpoints.
        sim->addFault(fault("cloud-para", "nan", "max_charge_current"));
        const Fetched f = hit("cloud-para");
        QVERIFY(f.body.contains(R"("max_charge_current":nan)"));
        QVERIFY(!f.body.contains("NaN"));
    }

    void latin1_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("figureText");
        for (const QString& e : kFigureEndpoints)
            QTest::newRow(qPrintable(e)) << e << true;
        // The validate reply has no figures; its accented text is in `message`, so the test needs
        // the flag to know where to look.
        QTest::newRow("validate") << QStringLiteral("validate") << false;
    }
    void latin1() {
        QFETCH(QString, endpoint);
        QFETCH(bool, figureText);
        sim->addFault(fault(endpoint, "latin1"));
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 200);
        QVERIFY2(f.contentType.contains("charset=iso-8859-1"), f.contentType.constData());
        QVERIFY(f.body.contains('\xe9')); // é as one Latin-1 byte
        auto utf8 = QStringDecoder(QStringDecoder::Utf8);
        // The result has to be a QString, not `auto`: the decoder's call operator returns a lazy
        // object, and the bytes are decoded only on conversion. Until then hasError() would report
        // nothing.
        const QString asUtf8 = utf8(f.body);
        QVERIFY(utf8.hasError()); // not valid UTF-8
        // fromLatin1() maps every byte to the character of the same number. The text is then
        // encoded again as UTF-8, because QJsonDocument parses nothing else.
        const QJsonObject o = QJsonDocument::fromJson(QString::fromLatin1(f.body).toUtf8()).object();
        if (figureText) {
            const QJsonObject figures =
                o.contains(QStringLiteral("sensor")) ? o.value(QStringLiteral("sensor")).toObject() : o;
            QCOMPARE(figures.value(QStringLiteral("device_name")).toString(),
                     QStringLiteral("Chaufferie Süd, 23 °C, été"));
            QVERIFY(figures.value(QStringLiteral("total_voltage")).toDouble() > 40);
        } else {
            QVERIFY(o.value(QStringLiteral("message")).toString().contains(QStringLiteral("vérifié")));
        }
    }

    void missingFigure_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("keys");
        for (const QString& e : kFigureEndpoints)
            QTest::newRow(qPrintable(e + " default"))
                << e << QString() << QStringList{"state_of_charge", "current"};
        // A comma-separated value replaces the default pair of keys.
        QTest::newRow("cloud-data chosen")
            << "cloud-data"
            << "power,temperature_sensor_2" << QStringList{"power", "temperature_sensor_2"};
    }
    void missingFigure() {
        QFETCH(QString, endpoint);
        QFETCH(QString, value);
        QFETCH(QStringList, keys);
        sim->addFault(fault(endpoint, "missing", value));
        const Fetched f = hit(endpoint);
        QJsonObject o = f.json();
        if (o.contains(QStringLiteral("sensor")))
            o = o.value(QStringLiteral("sensor")).toObject();
        for (const QString& key : keys) {
            // The raw text is checked as well as the parsed number, because parsing alone would
            // also accept an exponent form. The key stays in the reply here, unlike with the
            // "absent" fault.
            QVERIFY(f.body.contains('"' + key.toLatin1() + "\":2147483647"));
            QCOMPARE(o.value(key).toInteger(), 2147483647);
        }
        QVERIFY(o.value(QStringLiteral("total_voltage")).toDouble() > 40);
    }

    // The key itself is gone, not replaced: the rest of the figure map is what the same request
    // without the fault gets.
    void absentFigure_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("keys");
        for (const QString& e : kFigureEndpoints)
            QTest::newRow(qPrintable(e + " default")) << e << QString() << QStringList{"current"};
        // The space after the comma is part of the case: both keys must still be recognised.
        QTest::newRow("cloud-data chosen")
            << "cloud-data"
            << "state_of_charge, total_voltage" << QStringList{"state_of_charge", "total_voltage"};
        QTest::newRow("module-upgrade chosen") << "module-upgrade"
                                               << "power" << QStringList{"power"};
    }
    void absentFigure() {
        QFETCH(QString, endpoint);
        QFETCH(QString, value);
        QFETCH(QStringList, keys);
        auto figuresOf = [](const Fetched& f) {
            const QJsonObject o = f.json();
            return o.contains(QStringLiteral("sensor")) ? o.value(QStringLiteral("sensor")).toObject() : o;
        };
        // The reference reply is fetched before the fault is filed. Removing the keys from it by
        // hand gives exactly what the faulty reply must contain, so an unrelated figure that
        // changed or vanished is caught too.
        QJsonObject expected = figuresOf(hit(endpoint));
        for (const QString& key : keys) {
            // Without this check, a key the endpoint never serves would make the test pass without
            // proving anything.
            QVERIFY(expected.contains(key));
            expected.remove(key);
        }
        sim->addFault(fault(endpoint, "absent", value));
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 200);
        QVERIFY(f.isJson());
        // Searching with both quotes matches whole keys only: `"current"` is not found inside
        // `"max_charge_current"`.
        for (const QString& key : keys)
            QVERIFY2(!f.body.contains('"' + key.toLatin1() + '"'), f.body.constData());
        QCOMPARE(figuresOf(f), expected);
        QCOMPARE(sim->requestLog().last().faults, QStringList{"absent"});
    }

    // A figure both absent and missing or nan stays absent, and the body stays JSON.
    void absentWinsOverOtherFigureFaults() {
        sim->addFault(fault("cloud-data", "missing", "current"));
        sim->addFault(fault("cloud-data", "nan", "current,power"));
        // With no value, this fault drops `current`, the key that the two faults before it also
        // claim. `power` is claimed by the nan fault alone and must still come out as a bare nan.
        sim->addFault(fault("cloud-data", "absent"));
        const Fetched f = hit("cloud-data");
        QVERIFY2(!f.body.contains("\"current\""), f.body.constData());
        QVERIFY2(f.body.contains(R"("power":nan)"), f.body.constData());
    }

    void timestamps_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QJsonValue>("ts"); // Undefined: no ts member
        for (const QString& e : kFigureEndpoints) {
            QTest::addRow("%s normal", qPrintable(e))
                << e << QString() << QString() << QJsonValue("2024-05-01 12:00:00");
            // The default offsets differ: stale goes back two hours from the 12:00 start, future
            // goes ahead one hour.
            QTest::addRow("%s stale", qPrintable(e))
                << e << "ts-stale" << QString() << QJsonValue("2024-05-01 10:00:00");
            QTest::addRow("%s future", qPrintable(e))
                << e << "ts-future" << QString() << QJsonValue("2024-05-01 13:00:00");
            // 1714564800 is 2024-05-01 12:00:00 UTC in seconds since the epoch, the same instant
            // as in the normal row.
            QTest::addRow("%s integer", qPrintable(e))
                << e << "ts-integer" << QString() << QJsonValue(1714564800);
            QTest::addRow("%s absent", qPrintable(e))
                << e << "ts-absent" << QString() << QJsonValue(QJsonValue::Undefined);
        }
        // The value is an offset in seconds: 86400 moves the time by one day, and 60 in the next
        // row by one minute.
        QTest::newRow("stale by a day") << "cloud-data"
                                        << "ts-stale"
                                        << "86400" << QJsonValue("2024-04-30 12:00:00");
        QTest::newRow("future by a minute") << "module-data"
                                            << "ts-future"
                                            << "60" << QJsonValue("2024-05-01 12:01:00");
    }
    void timestamps() {
        QFETCH(QString, endpoint);
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QJsonValue, ts);
        // The normal rows leave `kind` empty and must skip this, since fault() needs a known kind.
        if (!kind.isEmpty())
            sim->addFault(fault(endpoint, kind, value));
        const Fetched f = hit(endpoint);
        QCOMPARE(f.status, 200);
        const QJsonObject o = f.json();
        QCOMPARE(o.contains(QStringLiteral("ts")), !ts.isUndefined());
        // QJsonObject::value() returns Undefined for a key that is not there, so this one
        // comparison also covers the absent rows.
        QCOMPARE(o.value(QStringLiteral("ts")), ts);
        if (ts.isDouble())
            QVERIFY(f.body.contains("\"ts\":1714564800")); // an integer, not 1.7e9
    }

    void emptySensor_data() { addEndpointRows(kFigureEndpoints); }
    void emptySensor() {
        QFETCH(QString, endpoint);
        sim->addFault(fault(endpoint, "empty-sensor"));
        const QJsonObject o = hit(endpoint).json();
        // The cloud reply keeps its `sensor` object, now empty. A module reply has no such
        // wrapper, so removing its figures leaves `ts` as the only key.
        if (endpoint == QLatin1String("cloud-data")) {
            QVERIFY(o.value(QStringLiteral("sensor")).isObject());
            QVERIFY(o.value(QStringLiteral("sensor")).toObject().isEmpty());
            QVERIFY(o.contains(QStringLiteral("ts")));
        } else {
            QCOMPARE(o.keys(), QStringList{"ts"});
        }
    }

    void faultsCombine() {
        sim->addFault(fault("module-data", "delay", "200"));
        sim->addFault(fault("module-data", "nan"));
        sim->addFault(fault("module-data", "ts-absent"));
        const Fetched f = hit("module-data");
        QVERIFY(f.elapsedMs >= 190);
        QVERIFY(f.body.contains(R"("power":nan)"));
        QVERIFY(!f.body.contains("\"ts\""));
        // List equality depends on order, so the log must name all three faults in this sequence.
        QCOMPARE(sim->requestLog().last().faults, (QStringList{"delay", "nan", "ts-absent"}));
    }

    void scopeAndCount() {
        // A battery's own fault wins over the every-battery fault of the same kind.
        sim->addFault(fault("cloud-data", "status", "500"));
        // The two faults share endpoint and kind but differ in battery, so the second is kept
        // beside the first instead of replacing it.
        sim->addFault(fault("cloud-data", "status", "502", "10458"));
        QCOMPARE(hit("cloud-data", 2000, "10458").status, 502);
        QCOMPARE(hit("cloud-data", 2000, "20231187").status, 500);
        // Clears only the fault filed for this battery and returns how many were removed. The
        // general fault remains, so the same battery now gets 500 instead of 502.
        QCOMPARE(sim->clearFaults(zsim::Endpoint::cloudData, "10458"), 1);
        QCOMPARE(hit("cloud-data", 2000, "10458").status, 500);
        QCOMPARE(sim->clearFaults(), 1);

        // A fault for one battery leaves the others alone, on the cloud and on the modules.
        sim->addFault(fault("module-data", "status", "404", "20231187"));
        QCOMPARE(hit("module-data", 2000, "20231187").status, 404);
        QCOMPARE(hit("module-data", 2000, "10458").status, 200);

        // `times` counts down and then the fault is gone.
        zsim::Fault twice = fault("echo", "status", "503");
        // Each matching request uses up one count, hence 503 twice and then 200.
        twice.times = 2;
        sim->addFault(twice);
        QCOMPARE(hit("echo").status, 503);
        QCOMPARE(hit("echo").status, 503);
        QCOMPARE(hit("echo").status, 200);
    }

    // A drifting cell: from the time the fault is added, that cell of the battery (or of every
    // battery) sits rate × days away from where it would be, in every reply that carries cell
    // voltages, whichever of them the fault was filed under; the cell summary follows the served
    // cells and the pack figures stay the model's.
    void cellDrift_data() {
        struct Row {
            const char* name;
            const char* filedUnder;
            const char* value;
            const char* code;
            int cell;
            double millivoltsPerDay;
            int hours;
        };
        // The last row tests a fraction of a day and a value with spaces around its parts: -8 mV ×
        // 36 h / 24 is a shift of -12 mV.
        const Row rows[] = {
            {"cell 7 falls 5 mV a day, for three days", "module-data", "7:-5", "10458", 7, -5, 72},
            {"default: cell 1 falls 5 mV a day", "cloud-data", "", "10458", 1, -5, 48},
            {"every battery: cell 16 rises 2.5 mV a day", "module-upgrade", "16:2.5", "", 16, 2.5, 72},
            {"a day and a half at 8 mV", "cloud-data", " 4 : -8 ", "10458", 4, -8, 36},
        };
        QTest::addColumn<QString>("filedUnder");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("cell");
        QTest::addColumn<double>("millivoltsPerDay");
        QTest::addColumn<int>("hours");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.filedUnder << row.value << row.code << row.cell
                                    << row.millivoltsPerDay << row.hours;
    }
    void cellDrift() {
        QFETCH(QString, filedUnder);
        QFETCH(QString, value);
        QFETCH(QString, code);
        QFETCH(int, cell);
        QFETCH(double, millivoltsPerDay);
        QFETCH(int, hours);
        // Moves the clock a day before filing. If the drift counted from the simulator's start,
        // the first row would show four days, -20 mV, instead of the expected -15 mV.
        sim->advanceClock(86'400'000); // the drift counts from the fault, not from the start
        sim->addFault(fault(filedUnder, "cell-drift", value, code));
        checkCells("10458", sim->figures(0), {}, true); // nothing moved yet

        sim->advanceClock(qint64(hours) * 3'600'000);
        // Converts mV per day over some hours into volts: -5 × 72 / 24 / 1000 = -0.015 V.
        const double shift = millivoltsPerDay * hours / 24.0 / 1000.0;
        // The second battery is the control. When the fault names only the first, the second must
        // keep the model's cells and its log entries must not mention the drift.
        for (const QString& battery : {QStringLiteral("10458"), QStringLiteral("20231187")}) {
            const bool drifts = code.isEmpty() || code == battery;
            const QJsonObject plain = sim->figures(*sim->batteryIndex(battery));
            checkCells(battery, plain, drifts ? QMap<int, double>{{cell, shift}} : QMap<int, double>{},
                       drifts);
            // A failed check inside checkCells() returns only from that helper, so the loop has to
            // stop itself.
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(sim->faults().size(), 1); // still in force after all those requests
    }

    // Through the control API: added, replaced per cell, alongside another cell, refused when
    // wrong, and gone when cleared.
    void cellDriftThroughTheControlApi() {
        // The control API is served at the cloud address and takes its arguments from the query;
        // the POST has no body.
        auto post = [this](const QString& path, const QString& query) {
            return fetch(nam, withQuery(sim->cloudUrl(), path, query), "POST");
        };
        // Ends in `value=` so that each call can append its own cell and rate.
        const QString drift = QStringLiteral("endpoint=module-data&kind=cell-drift&code=10458&value=");
        const auto added = post(QStringLiteral("/_sim/fault"), drift + QStringLiteral("3:-10"));
        QCOMPARE(added.status, 200);
        // The clock has not moved since init(), so the drift's start is the configured start time.
        QCOMPARE(added.json()[QStringLiteral("fault")][QStringLiteral("since")].toString(),
                 QStringLiteral("2024-05-01T12:00:00.000Z"));
        sim->advanceClock(86'400'000);
        checkCells("10458", sim->figures(0), {{3, -0.010}}, true);

        // The same cell again, filed elsewhere: replaces the drift, which starts afresh.
        QCOMPARE(post(QStringLiteral("/_sim/fault"),
                      QStringLiteral("endpoint=cloud-data&kind=cell-drift&code=10458&value=3:-20"))
                     .status,
                 200);
        // Still one fault: a drift is identified by battery and cell, not by the endpoint it was
        // filed under. The accumulated -10 mV is dropped along with the old drift, so the cells
        // are back at the model's figures.
        QCOMPARE(sim->faults().size(), 1);
        checkCells("10458", sim->figures(0), {}, true);
        QCOMPARE(post(QStringLiteral("/_sim/fault"), drift + QStringLiteral("5:4")).status, 200);
        QCOMPARE(sim->faults().size(), 2);
        // Both drifts run for these two days: cell 3 moves 2 × -20 = -40 mV and cell 5 moves 2 × 4
        // = 8 mV.
        sim->advanceClock(2 * 86'400'000);
        checkCells("10458", sim->figures(0), {{3, -0.040}, {5, 0.008}}, true);

        struct Bad {
            const char* query;
            const char* error;
        };
        // Each query breaks one rule, and the paired text must appear in the error, so a refusal
        // for some other reason does not count.
        const Bad bads[] = {
            {"endpoint=module-data&kind=cell-drift&value=17:-5", "cells 1 to 16"},
            {"endpoint=module-data&kind=cell-drift&value=0:-5", "cells count from 1"},
            {"endpoint=module-data&kind=cell-drift&value=3:-5&times=2", "no times"},
            {"endpoint=module-data&kind=cell-drift&value=3", "<cell>:<mV per day>"},
            {"endpoint=module-data&kind=cell-drift&value=3:inf", "finite"},
            {"endpoint=echo&kind=cell-drift", "cell voltages"},
        };
        for (const Bad& bad : bads) {
            const Fetched refused = post(QStringLiteral("/_sim/fault"), QLatin1String(bad.query));
            QCOMPARE(refused.status, 400);
            QVERIFY2(
                refused.json().value(QStringLiteral("error")).toString().contains(QLatin1String(bad.error)),
                refused.body.constData());
        }
        // A refused request must leave the drifts already in force as they were.
        QCOMPARE(sim->faults().size(), 2);

        // Clearing by battery removes both drifts although they were filed under different
        // endpoints.
        QCOMPARE(post(QStringLiteral("/_sim/clear"), QStringLiteral("code=10458"))
                     .json()
                     .value(QStringLiteral("cleared"))
                     .toInt(),
                 2);
        checkCells("10458", sim->figures(0), {}, false);
    }

    void faultsFromTheCommandLineForm() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        // parseFault() accepts two notations: the short `endpoint:kind=value@battery`, and the
        // same key=value pairs as the control API.
        config.faults.append(zsim::parseFault(QStringLiteral("cloud-para:status=418@20231188")).value());
        config.faults.append(zsim::parseFault(QStringLiteral("endpoint=echo&kind=not-json&times=1")).value());
        // Replaces the simulator that init() started. The assignment destroys the old one before
        // start() is called on the new one.
        sim = std::make_unique<zsim::SimServer>(config);
        QVERIFY(sim->start().has_value());
        QCOMPARE(hit("cloud-para", 2000, "20231188").status, 418);
        QCOMPARE(hit("cloud-para", 2000, "10458").status, 200);
        // The order of these two requests matters: `times=1` lets the fault spoil only the first.
        QVERIFY(!hit("echo").isJson());
        QVERIFY(hit("echo").isJson());
    }

    void failedUploadKeepsTheFirmware_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        // The expected 500 is the status fault's default, since the test passes no value. A 0
        // stands for a connection closed without any reply.
        QTest::newRow("status") << "status" << 500;
        QTest::newRow("drop") << "drop" << 0;
    }
    void failedUploadKeepsTheFirmware() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        sim->addFault(fault("module-upgrade", kind, {}, "10458"));
        const zsim::ModuleInfo m = sim->module(0);
        // The upload goes over a raw socket so that the test can see the exact bytes returned,
        // including none at all, and whether the server closed the connection.
        const auto ex = simtest::rawExchange(
            m.address, m.upgradePort,
            simtest::uploadRequest(m.address.toString(), m.upgradePort, sim->publishedImage()));
        QVERIFY(ex.closedByServer);
        if (status == 0)
            QVERIFY(ex.received.isEmpty());
        else
            QVERIFY(ex.received.startsWith("HTTP/1.1 " + QByteArray::number(status)));
        // The module must still report its earlier version, although a complete image was sent to
        // it.
        QCOMPARE(sim->firmwareVersion(0), QStringLiteral("1.4.2"));
    }
};

// Creates a QCoreApplication, which the network classes need for their event loop, but no GUI, so
// the test runs without a display.
QTEST_GUILESS_MAIN(TestSimFaults)
#include "test_sim_faults.moc"
