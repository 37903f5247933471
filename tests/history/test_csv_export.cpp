#include "app/command_line.h"
#include "core/history/csv_export.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace history;

namespace {

const double kNaN = std::nan("");

Sample sample(qint64 time, std::vector<double> values) {
    return Sample{QStringLiteral("10458"), time, std::move(values)};
}

} // namespace

class TestCsvExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The whole file for a small fixture, compared byte for byte: header, offsets, empty fields
    // for missing values and cells, rows in time order, only the asked range.
    void rawAndMinuteFiles() {
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        // 2026-12-15T10:00:00Z and on.
        const qint64 t0 = 1797328800;
        QVERIFY(store.write({
            sample(t0 + 4, {80.5, 53.125, -12.5, -664.06, 21.4, kNaN, 30, 3.301, 3.305}),
            sample(t0, {80.6, 53.2, -0.0, 0, 21.5, 22, 30.5, 3.3, 3.31, 3.299}),
            sample(t0 + 61, {80.4, 53.1, 2, 106.2, 21, 21, 30, 3.302}),
            sample(t0 + 3600, {1, 1, 1, 1, 1, 1, 1}), // outside the range
        }));
        QBuffer raw;
        raw.open(QIODevice::WriteOnly);
        QVERIFY(exportCsv(store, QStringLiteral("10458"), t0, t0 + 600, Tier::raw, QTimeZone(3600), raw));
        QCOMPARE(
            raw.data(),
            QByteArray("time,state_of_charge_pct,voltage_v,current_a,power_w,temperature_1_c,temperature_2_c,"
                       "mos_temperature_c,cell_1_v,cell_2_v,cell_3_v\r\n"
                       "2026-12-15T11:00:00+01:00,80.6,53.200,0.000,0.0,21.5,22.0,30.5,3.300,3.310,3.299\r\n"
                       "2026-12-15T11:00:04+01:00,80.5,53.125,-12.500,-664.1,21.4,,30.0,3.301,3.305,\r\n"
                       "2026-12-15T11:01:01+01:00,80.4,53.100,2.000,106.2,21.0,21.0,30.0,3.302,,\r\n"));

        QBuffer minute;
        minute.open(QIODevice::WriteOnly);
        QVERIFY(exportCsv(store, QStringLiteral("10458"), t0, t0 + 600, Tier::minute,
                          QTimeZone(-5 * 3600 - 1800), minute));
        const QList<QByteArray> lines = minute.data().split('\n');
        QCOMPARE(lines.size(), 4); // header, two minutes, the empty tail
        QCOMPARE(lines[0].left(88),
                 QByteArray("time,samples,state_of_charge_pct_min,state_of_charge_pct_mean,"
                            "state_of_charge_pct_max,vo"));
        QVERIFY(lines[0].endsWith("cell_3_v_min,cell_3_v_mean,cell_3_v_max\r"));
        QCOMPARE(lines[1].left(70),
                 QByteArray("2026-12-15T04:30:00-05:30,2,80.5,80.5,80.6,53.125,53.163,53.200,-12.50"));
        QVERIFY(lines[1].endsWith(",3.299,3.299,3.299\r")); // only one sample had the third cell
        QCOMPARE(lines[2],
                 QByteArray("2026-12-15T04:31:00-05:30,1,80.4,80.4,80.4,53.100,53.100,53.100,2.000,2.000,"
                            "2.000,106.2,106.2,106.2,21.0,21.0,21.0,21.0,21.0,21.0,30.0,30.0,30.0,"
                            "3.302,3.302,3.302,,,,,,\r"));
    }

    void emptyRangeGivesTheHeaderOnly() {
        QCOMPARE(
            csvText({}, Tier::raw, QTimeZone::utc()),
            QByteArray("time,state_of_charge_pct,voltage_v,current_a,power_w,temperature_1_c,temperature_2_c,"
                       "mos_temperature_c\r\n"));
    }

    // The command line: wrong input is refused with the usage and code 2, a good one writes
    // exactly what the export function writes.
    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("errStart");
        const QStringList base{"--export-csv", "10458", "--from", "2026-12-15", "--to", "2026-12-15"};
        QTest::newRow("good") << base << 0 << QByteArray();
        QTest::newRow("minute tier") << (base + QStringList{"--tier", "minute"}) << 0 << QByteArray();
        QTest::newRow("unknown tier")
            << (base + QStringList{"--tier", "hour"}) << 2 << QByteArray("Unknown tier");
        QTest::newRow("bad date") << QStringList{"--export-csv", "10458", "--from", "x", "--to", "2026-12-15"}
                                  << 2 << QByteArray("Not a date: x");
        QTest::newRow("no range") << QStringList{"--export-csv", "10458"} << 2
                                  << QByteArray("--export-csv, --from");
        QTest::newRow("value missing")
            << QStringList{"--export-csv"} << 2
            << QByteArray("zelvion-bms-monitor: Missing value after '--export-csv'.");
        QTest::newRow("unknown option") << (base + QStringList{"--colour"}) << 2
                                        << QByteArray("zelvion-bms-monitor: Unknown option 'colour'.");
        QTest::newRow("stray argument")
            << (base + QStringList{"--headless"}) << 2
            << QByteArray("zelvion-bms-monitor: --export-csv and --headless cannot be "
                          "combined");
        QTest::newRow("export option alone")
            << QStringList{"--from", "2026-12-15"} << 2
            << QByteArray("zelvion-bms-monitor: --from belongs to --export-csv");
        QTest::newRow("no file") << (base + QStringList{"--history-file", "/nonexistent/h.sqlite"}) << 1
                                 << QByteArray("No history file");
    }

    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, errStart);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite");
        const qint64 t0 = 1797328800;
        {
            HistoryStore store;
            QVERIFY(store.open(path));
            QVERIFY(store.write({sample(t0, {80.6, 53.2, 1, 53.2, 21.5, 22, 30.5, 3.3}),
                                 sample(t0 + 86400, {1, 1, 1, 1, 1, 1, 1})}));
        }
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        QCOMPARE(app::runExportCommandLine(QStringList{"zelvion-bms-monitor"} + args, path, QTimeZone::utc(),
                                           out, err),
                 code);
        if (code != 0) {
            QVERIFY2(err.data().startsWith(errStart), err.data().constData());
            QVERIFY(out.data().isEmpty());
            return;
        }
        QVERIFY(err.data().isEmpty());
        const Tier tier = args.contains("minute") ? Tier::minute : Tier::raw;
        QList<Aggregate> rows{Aggregate::of(sample(t0, {80.6, 53.2, 1, 53.2, 21.5, 22, 30.5, 3.3}))};
        QCOMPARE(out.data(), csvText(rows, tier, QTimeZone::utc()));
    }

    void dateArguments_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("endOfDay");
        QTest::addColumn<QString>("expected"); // UTC ISO text, empty when refused
        QTest::newRow("a day starts at local midnight") << "2026-12-01" << false << "2026-11-30T23:00:00Z";
        QTest::newRow("a day as the end takes the whole day")
            << "2026-12-01" << true << "2026-12-01T23:00:00Z";
        QTest::newRow("time without offset is local")
            << "2026-12-01T10:00:00" << false << "2026-12-01T09:00:00Z";
        QTest::newRow("time with offset") << "2026-12-01T10:00:00+03:00" << true << "2026-12-01T07:00:00Z";
        QTest::newRow("not a date") << "yesterday" << false << "";
        QTest::newRow("impossible day") << "2026-02-30" << false << "";
    }

    void dateArguments() {
        QFETCH(QString, text);
        QFETCH(bool, endOfDay);
        QFETCH(QString, expected);
        const auto parsed = parseDateArgument(text, endOfDay, QTimeZone(3600));
        QCOMPARE(parsed ? parsed->toUTC().toString(Qt::ISODate) : QString(), expected);
    }
};

QTEST_GUILESS_MAIN(TestCsvExport)
#include "test_csv_export.moc"
