/*
 * Checks the CSV export byte for byte, from text made directly out of rows to exports read from a
 * store and runs of the command line. Fixtures go into a fresh SQLite file in a temporary folder,
 * are exported into a QBuffer and compared with literal text, so a change in rounding, column
 * order, quoting or line endings fails here. Each data slot fills the table that the slot of the
 * same name without the suffix fetches, one row per run. Column types and names must agree between
 * the two.
 */
#include "app/command_line.h"
#include "core/history/csv_export.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace history;

namespace {

// Stands for a value that was not reported: an empty field for a reading, and empty cycles when it
// is the capacity.
const double kNaN = std::nan("");

// The values follow the column order of the raw file: charge, voltage, current, power, two
// temperatures and the MOS temperature, then one voltage per cell. A list of seven therefore has
// no cells. The battery code is fixed and must match the one the exports ask for.
Sample sample(qint64 time, std::vector<double> values) {
    return Sample{QStringLiteral("10458"), time, std::move(values)};
}

// A day summary: energy in Wh, charge in Ah, covered seconds, gaps and the capacity reported.
insights::DaySummary day(int d, double chargedWh, double dischargedWh, double chargedAh, double dischargedAh,
                         qint64 covered = 86400, int gaps = 0, double capacityAh = 280) {
    // The number d is a day of December 2026, which is why the tables below can give their spans
    // as plain day numbers.
    insights::DaySummary s;
    s.day = QDate(2026, 12, d);
    s.chargedWh = chargedWh;
    s.dischargedWh = dischargedWh;
    s.chargedAh = chargedAh;
    s.dischargedAh = dischargedAh;
    s.coveredSeconds = covered;
    s.gaps = gaps;
    s.capacityAh = capacityAh;
    return s;
}

// Written out in full, not taken from the exporter, so that a renamed or moved column fails the
// comparison. An export without rows must equal this text alone.
const QByteArray kDailyHeader = "date,battery,charged_kwh,discharged_kwh,charged_ah,discharged_ah,covered_"
                                "hours,gaps,equivalent_cycles\r\n";

// Builds the expected daily file: the header, then each line with the CRLF ending added. Lines are
// passed without an ending; a line break inside a quoted code stays a bare \n.
QByteArray crlf(const QList<QByteArray>& lines) {
    QByteArray out = kDailyHeader;
    for (const QByteArray& line : lines)
        out += line + "\r\n";
    return out;
}

} // namespace

// Lets the list travel as a test column through addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand outside the anonymous namespace and before the first use.
Q_DECLARE_METATYPE(QList<history::BatteryDays>)

class TestCsvExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The whole file for a small fixture, compared byte for byte: header, offsets, empty fields
    // for missing values and cells, rows in time order, only the asked range.
    void rawAndMinuteFiles() {
        // Declared before the store and so destroyed after it: the folder is removed only once the
        // store on its file is gone.
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        // 2026-12-15T10:00:00Z and on.
        const qint64 t0 = 1797328800;
        // The sample at t0 + 4 is written before the one at t0, so the expected order proves that
        // the export sorts by time. The samples carry two, three and one cells; the widest decides
        // the number of cell columns and the others leave fields empty.
        QVERIFY(store.write({
            sample(t0 + 4, {80.5, 53.125, -12.5, -664.06, 21.4, kNaN, 30, 3.301, 3.305}),
            sample(t0, {80.6, 53.2, -0.0, 0, 21.5, 22, 30.5, 3.3, 3.31, 3.299}),
            sample(t0 + 61, {80.4, 53.1, 2, 106.2, 21, 21, 30, 3.302}),
            sample(t0 + 3600, {1, 1, 1, 1, 1, 1, 1}), // outside the range
        }));
        // With a zone one hour ahead of UTC, 10:00:00Z must come out as 11:00:00+01:00. The rows
        // also show the decimals: a power of -664.06 becomes -664.1, and a current of -0.0 loses
        // its sign and becomes 0.000.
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
        // An offset with a half hour, -19800 seconds, checks that the minutes of the offset are
        // kept: 10:00Z becomes 04:30:00-05:30.
        QVERIFY(exportCsv(store, QStringLiteral("10458"), t0, t0 + 600, Tier::minute,
                          QTimeZone(-5 * 3600 - 1800), minute));
        // Splitting at \n leaves the \r at the end of each line, hence the \r in the comparisons
        // below.
        const QList<QByteArray> lines = minute.data().split('\n');
        QCOMPARE(lines.size(), 4); // header, two minutes, the empty tail
        QCOMPARE(lines[0].left(88),
                 QByteArray("time,samples,state_of_charge_pct_min,state_of_charge_pct_mean,"
                            "state_of_charge_pct_max,vo"));
        QVERIFY(lines[0].endsWith("cell_3_v_min,cell_3_v_mean,cell_3_v_max\r"));
        // The first minute holds the samples at t0 and t0 + 4. Each figure gives minimum, mean and
        // maximum: for the voltages 53.2 and 53.125 the mean 53.1625 is written as 53.163.
        QCOMPARE(lines[1].left(70),
                 QByteArray("2026-12-15T04:30:00-05:30,2,80.5,80.5,80.6,53.125,53.163,53.200,-12.50"));
        QVERIFY(lines[1].endsWith(",3.299,3.299,3.299\r")); // only one sample had the third cell
        // The only sample of this minute came one second into it, yet the row carries the minute's
        // start. One sample makes minimum, mean and maximum equal. The two cells it lacks leave
        // six empty fields, three for each.
        QCOMPARE(lines[2],
                 QByteArray("2026-12-15T04:31:00-05:30,1,80.4,80.4,80.4,53.100,53.100,53.100,2.000,2.000,"
                            "2.000,106.2,106.2,106.2,21.0,21.0,21.0,21.0,21.0,21.0,30.0,30.0,30.0,"
                            "3.302,3.302,3.302,,,,,,\r"));
    }

    // Without rows no cell count is known, so the header stops after the MOS temperature.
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
        // The same day as start and end still spans 24 hours, because an end given as a date takes
        // in that whole day. The sample at 10:00Z falls inside it.
        const QStringList base{"--export-csv", "10458", "--from", "2026-12-15", "--to", "2026-12-15"};
        // Successful rows leave the error text empty; the test then demands that nothing at all
        // was written to the error output.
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
        // The extra argument is an option that conflicts with the export, so the message names the
        // pair.
        QTest::newRow("stray argument")
            << (base + QStringList{"--headless"}) << 2
            << QByteArray("zelvion-bms-monitor: --export-csv and --headless cannot be "
                          "combined");
        QTest::newRow("export option alone")
            << QStringList{"--from", "2026-12-15"} << 2
            << QByteArray("zelvion-bms-monitor: --from belongs to --export-csv");
        // The option takes precedence over the path handed to the function, where a filled store
        // exists; otherwise this run would succeed. The arguments themselves are in order, so the
        // code is 1 and not 2.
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
            // The inner block ends the store's life before the command line opens the same file.
            HistoryStore store;
            QVERIFY(store.open(path));
            // The second sample lies a day later, past the end of the asked range, and must not
            // show up in the output.
            QVERIFY(store.write({sample(t0, {80.6, 53.2, 1, 53.2, 21.5, 22, 30.5, 3.3}),
                                 sample(t0 + 86400, {1, 1, 1, 1, 1, 1, 1})}));
        }
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        // The program name comes first, as in argv, and the options follow it.
        QCOMPARE(app::runExportCommandLine(QStringList{"zelvion-bms-monitor"} + args, path, QTimeZone::utc(),
                                           out, err),
                 code);
        // A failed run must leave standard output empty, so that a redirected file never holds
        // half an export beside an error.
        if (code != 0) {
            QVERIFY2(err.data().startsWith(errStart), err.data().constData());
            QVERIFY(out.data().isEmpty());
            return;
        }
        QVERIFY(err.data().isEmpty());
        const Tier tier = args.contains("minute") ? Tier::minute : Tier::raw;
        // One expected row serves both tiers: t0 falls on a full minute, so the minute's start
        // equals the sample's time, and a single sample is its own minimum, mean and maximum.
        QList<Aggregate> rows{Aggregate::of(sample(t0, {80.6, 53.2, 1, 53.2, 21.5, 22, 30.5, 3.3}))};
        QCOMPARE(out.data(), csvText(rows, tier, QTimeZone::utc()));
    }

    // The daily table written out: rounding, days without a summary, bank rows and codes that
    // need quoting, each compared whole.
    void dailyTable_data() {
        QTest::addColumn<QList<BatteryDays>>("batteries");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QByteArray>("csv");
        const double nan = kNaN;
        // Traced: 2345.6 Wh gives 2.346 kWh, 44.446 Ah gives 44.45, and 5400 s give 1.50 h. The
        // cycles are discharged charge over capacity, 44.446 / 280 = 0.1587, written as 0.159.
        QTest::newRow("rounding to the Wh, 0.01 Ah, 0.01 h and 0.001 cycle")
            << QList<BatteryDays>{{"10458", {day(3, 1234.4, 2345.6, 24.444, 44.446, 5400, 2, 280)}}} << 1
            << 31 << crlf({"2026-12-03,10458,1.234,2.346,24.44,44.45,1.50,2,0.159"});
        // Tiny negative values round to zero and must not be written as -0.000. A capacity of NaN
        // leaves the cycles empty instead of printing nan.
        QTest::newRow("negative zero and no capacity")
            << QList<BatteryDays>{{"10458", {day(3, -0.0001, 0, -0.001, 0, 86400, 0, nan)}}} << 3 << 3
            << crlf({"2026-12-03,10458,0.000,0.000,0.00,0.00,24.00,0,"});
        // The span asks for days 1 to 6, but rows run only from the first to the last recorded
        // day. Day 3 in between gets a row with empty sums, zero hours and zero gaps, so the hole
        // stays visible.
        QTest::newRow("a day without a summary between two; none outside them")
            << QList<BatteryDays>{{"10458", {day(2, 1000, 500, 20, 10), day(4, 2000, 0, 40, 0, 43200, 1)}}}
            << 1 << 6
            << crlf({"2026-12-02,10458,1.000,0.500,20.00,10.00,24.00,0,0.036", "2026-12-03,10458,,,,,0.00,0,",
                     "2026-12-04,10458,2.000,0.000,40.00,0.00,12.00,1,0.000"});
        // Day 3 is in the span but gets no filler row: the summary of day 2 lies outside the span
        // and does not count as the first recorded day.
        QTest::newRow("days outside the span are left out")
            << QList<BatteryDays>{{"10458", {day(2, 1000, 500, 20, 10), day(4, 2000, 0, 40, 0)}}} << 3 << 4
            << crlf({"2026-12-04,10458,2.000,0.000,40.00,0.00,24.00,0,0.000"});
        // Two batteries would normally bring bank rows too; with no summary in the span there are
        // none.
        QTest::newRow("nothing recorded: the header alone")
            << QList<BatteryDays>{{"10458", {day(2, 1000, 500, 20, 10)}}, {"20231187", {}}} << 5 << 9
            << kDailyHeader;
        // The bank: sums, the hours every battery covers, its cycles over the summed capacity
        // (50 + 30 Ah over 280 + 120 Ah), none when a battery has no summary or no capacity.
        QTest::newRow("bank rows after each day's batteries")
            << QList<BatteryDays>{{"10458",
                                   {day(1, 3000, 2500, 60, 50, 86000, 1, 280), day(2, 100, 0, 2, 0)}},
                                  {"20231187", {day(1, 1500, 1200.6, 30, 30, 80000, 2, 120)}}}
            << 1 << 2
            << crlf({"2026-12-01,10458,3.000,2.500,60.00,50.00,23.89,1,0.179",
                     "2026-12-01,20231187,1.500,1.201,30.00,30.00,22.22,2,0.250",
                     "2026-12-01,bank,4.500,3.701,90.00,80.00,22.22,3,0.200",
                     "2026-12-02,10458,0.100,0.000,2.00,0.00,24.00,0,0.000",
                     "2026-12-02,20231187,,,,,0.00,0,", "2026-12-02,bank,0.100,0.000,2.00,0.00,0.00,0,"});
        // Battery 1 has 20 / 280 = 0.071 cycles, battery 2 none. The bank still adds up energy and
        // charge, but leaves its cycles empty rather than dividing by a partial capacity.
        QTest::newRow("bank cycles need every capacity")
            << QList<BatteryDays>{{"1", {day(1, 0, 1000, 0, 20, 86400, 0, 280)}},
                                  {"2", {day(1, 0, 1000, 0, 20, 86400, 0, nan)}}}
            << 1 << 1
            << crlf({"2026-12-01,1,0.000,1.000,0.00,20.00,24.00,0,0.071",
                     "2026-12-01,2,0.000,1.000,0.00,20.00,24.00,0,",
                     "2026-12-01,bank,0.000,2.000,0.00,40.00,24.00,0,"});
        // Quotes inside a code are doubled, and the bare line break is kept between the quotes
        // while the record itself ends in CRLF.
        QTest::newRow("codes with a separator, a quote or a line break are quoted")
            << QList<BatteryDays>{{"Shed, north", {day(1, 1000, 0, 20, 0)}},
                                  {"say \"hi\"", {day(1, 1000, 0, 20, 0)}},
                                  {"two\nlines", {day(1, 1000, 0, 20, 0)}}}
            << 1 << 1
            << crlf({"2026-12-01,\"Shed, north\",1.000,0.000,20.00,0.00,24.00,0,0.000",
                     "2026-12-01,\"say \"\"hi\"\"\",1.000,0.000,20.00,0.00,24.00,0,0.000",
                     "2026-12-01,\"two\nlines\",1.000,0.000,20.00,0.00,24.00,0,0.000",
                     "2026-12-01,bank,3.000,0.000,60.00,0.00,24.00,0,0.000"});
    }

    void dailyTable() {
        QFETCH(QList<BatteryDays>, batteries);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QByteArray, csv);
        // The namespace is needed: inside this class the plain name finds the test slot, which
        // hides the free function.
        const QList<DailyRow> rows =
            history::dailyTable(batteries, QDate(2026, 12, from), QDate(2026, 12, to));
        QCOMPARE(dailyCsvText(rows), csv);
        // Counts CRLF endings less the header's. The line break inside a quoted code is a lone \n
        // and does not count as a row.
        QCOMPARE(rows.size(), csv.count("\r\n") - 1);

        // Through the store: what readDays gives back is written the same.
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        // Flattens the fixture for the store, one entry per battery and day. The codes are
        // collected apart, so a battery without days is still asked for and the batteries keep
        // their order in the output.
        QList<StoredDay> stored;
        QStringList codes;
        for (const BatteryDays& b : batteries) {
            codes.append(b.uniqueCode);
            for (const insights::DaySummary& d : b.days)
                stored.append({b.uniqueCode, d});
        }
        // No samples are written, only summaries, so the daily export has nothing but the stored
        // days to work from.
        QVERIFY(store.write({}, stored));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        const Result<qint64> written =
            exportDailyCsv(store, codes, QDate(2026, 12, from), QDate(2026, 12, to), out);
        // The result is checked before it is dereferenced below; it holds the number of rows
        // without the header.
        QVERIFY(written);
        QCOMPARE(*written, rows.size());
        QCOMPARE(out.data(), csv);
    }

    // --daily on the command line: one battery or several (with the bank), the days the span
    // touches, and what does not go with it.
    void dailyCommandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("output"); // standard output, or the start of standard error
        const QStringList span{"--from", "2026-12-01", "--to", "2026-12-02"};
        // A single battery gets no bank rows. Day 2 was covered for 43200 s, hence 12.00 hours.
        QTest::newRow("one battery") << QStringList{"--export-csv", "10458", "--daily"} + span << 0
                                     << crlf({"2026-12-01,10458,3.000,2.500,60.00,50.00,24.00,0,0.179",
                                              "2026-12-02,10458,1.000,0.000,20.00,0.00,12.00,1,0.000"});
        // On day 1 the bank has 70 Ah over 560 Ah, 0.125 cycles. On day 2 the second battery has
        // no summary, so the bank's common hours are 0.00 and its cycles empty, though the sums
        // and the gap of the first remain.
        QTest::newRow("two batteries and the bank")
            << QStringList{"--export-csv", "10458", "--export-csv", "20231187", "--daily"} + span << 0
            << crlf({"2026-12-01,10458,3.000,2.500,60.00,50.00,24.00,0,0.179",
                     "2026-12-01,20231187,1.000,1.000,20.00,20.00,24.00,0,0.071",
                     "2026-12-01,bank,4.000,3.500,80.00,70.00,24.00,0,0.125",
                     "2026-12-02,10458,1.000,0.000,20.00,0.00,12.00,1,0.000",
                     "2026-12-02,20231187,,,,,0.00,0,", "2026-12-02,bank,1.000,0.000,20.00,0.00,0.00,1,"});
        // Times: the days touched, the end's own second left out (local time UTC+1).
        QTest::newRow("a span of times takes the days it touches")
            << QStringList{"--export-csv",       "10458", "--daily", "--from", "2026-12-02T23:30:00", "--to",
                           "2026-12-04T00:00:00"}
            << 0
            << crlf({"2026-12-02,10458,1.000,0.000,20.00,0.00,12.00,1,0.000",
                     "2026-12-03,10458,0.500,0.500,10.00,10.00,24.00,0,0.036"});
        QTest::newRow("the end a whole day")
            << QStringList{"--export-csv", "10458", "--daily", "--from", "2026-12-03", "--to", "2026-12-03"}
            << 0 << crlf({"2026-12-03,10458,0.500,0.500,10.00,10.00,24.00,0,0.036"});
        // An unknown code is not an error: the run ends with 0 and writes the header alone.
        QTest::newRow("a battery without days")
            << QStringList{"--export-csv", "99999", "--daily"} + span << 0 << kDailyHeader;
        QTest::newRow("--tier does not go with --daily")
            << QStringList{"--export-csv", "10458", "--daily", "--tier", "raw"} + span << 2
            << QByteArray("zelvion-bms-monitor: --daily and --tier cannot be combined");
        QTest::newRow("--daily alone") << QStringList{"--daily"} + span << 2
                                       << QByteArray("zelvion-bms-monitor: --daily belongs to --export-csv");
        // Only the daily table has a battery column; rows of raw readings would not tell which
        // battery they belong to.
        QTest::newRow("several batteries need --daily")
            << QStringList{"--export-csv", "10458", "--export-csv", "20231187"} + span << 2
            << QByteArray("The readings are exported one battery at a time");
        QTest::newRow("no span") << QStringList{"--export-csv", "10458", "--daily"} << 2
                                 << QByteArray("--export-csv, --from and --to are required");
    }

    void dailyCommandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, output);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite");
        {
            // As above, the store is gone before the command line opens its file. The summaries
            // cover three days for one battery and one day for the other, enough for a missing day
            // in the bank.
            HistoryStore store;
            QVERIFY(store.open(path));
            QVERIFY(store.write({}, {{"10458", day(1, 3000, 2500, 60, 50)},
                                     {"10458", day(2, 1000, 0, 20, 0, 43200, 1)},
                                     {"10458", day(3, 500, 500, 10, 10)},
                                     {"20231187", day(1, 1000, 1000, 20, 20, 86400, 0, 280)}}));
        }
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        QCOMPARE(app::runExportCommandLine(QStringList{"zelvion-bms-monitor"} + args, path, QTimeZone(3600),
                                           out, err),
                 code);
        // For a failed run the output column holds the start of the error text; for a good one it
        // is the whole of standard output.
        if (code != 0) {
            QVERIFY2(err.data().startsWith(output), err.data().constData());
            QVERIFY(out.data().isEmpty());
            return;
        }
        QVERIFY2(err.data().isEmpty(), err.data().constData());
        QCOMPARE(out.data(), output);
    }

    void dateArguments_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("endOfDay");
        QTest::addColumn<QString>("expected"); // UTC ISO text, empty when refused
        // Every row is read in a zone one hour ahead of UTC, so local midnight is 23:00Z of the
        // day before.
        QTest::newRow("a day starts at local midnight") << "2026-12-01" << false << "2026-11-30T23:00:00Z";
        // The end is the next local midnight, 2026-12-02T00:00+01:00, an exclusive bound that
        // includes the day's last second.
        QTest::newRow("a day as the end takes the whole day")
            << "2026-12-01" << true << "2026-12-01T23:00:00Z";
        QTest::newRow("time without offset is local")
            << "2026-12-01T10:00:00" << false << "2026-12-01T09:00:00Z";
        // A stated offset overrides the local zone, and the end flag changes nothing once a time
        // is given.
        QTest::newRow("time with offset") << "2026-12-01T10:00:00+03:00" << true << "2026-12-01T07:00:00Z";
        QTest::newRow("not a date") << "yesterday" << false << "";
        // February 30 is refused, not carried over into March.
        QTest::newRow("impossible day") << "2026-02-30" << false << "";
    }

    void dateArguments() {
        QFETCH(QString, text);
        QFETCH(bool, endOfDay);
        QFETCH(QString, expected);
        const auto parsed = parseDateArgument(text, endOfDay, QTimeZone(3600));
        // A refusal turns into an empty string, so one comparison covers both outcomes and a
        // failure shows the text.
        QCOMPARE(parsed ? parsed->toUTC().toString(Qt::ISODate) : QString(), expected);
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestCsvExport)
#include "test_csv_export.moc"
