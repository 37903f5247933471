#include "app/command_line.h"
#include "core/history/csv_export.h"
#include "core/history/history_export_state.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace history;

namespace {

const QString kCode = QStringLiteral("10458");
// 2026-12-15T10:00:00Z: two hours of raw samples from here; the day before, two hours of
// minutes; ten days before, a day of quarters.
const qint64 t0 = 1797328800;
const QTimeZone kZone(3600);

QDateTime at(qint64 offset) {
    return QDateTime::fromSecsSinceEpoch(t0 + offset, kZone);
}

Aggregate bucket(qint64 time, double soc) {
    Aggregate a;
    a.time = time;
    a.count = 15;
    a.min = {soc - 1, 52.9, -3, -160, 20, 21, 30, 3.29, 3.30};
    a.mean = {soc, 53.0, -2, -106, 20.5, 21.5, 30.5, 3.30, 3.31};
    a.max = {soc + 1, 53.1, -1, -53, 21, 22, 31, 3.31, 3.32};
    return a;
}

} // namespace

// The export dialog's state: the span and tier chosen, which tiers hold data for the span, why
// an export cannot run, and the file it writes (the command line's for the same arguments).
class TestHistoryExport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path;

private Q_SLOTS:
    void initTestCase() {
        path = dir.filePath(QStringLiteral("history.sqlite"));
        HistoryStore store;
        QVERIFY(store.open(path));
        QList<Sample> raw;
        for (qint64 t = 0; t < 7200; t += 4)
            raw.append(Sample{kCode, t0 + t, {80 + t / 720.0, 53.2, 1.5, 79.8, 21, 22, 30, 3.3, 3.31}});
        QVERIFY(store.write(raw));
        QList<Aggregate> minutes, quarters;
        for (qint64 m = 0; m < 120; ++m)
            minutes.append(bucket(t0 - 86400 + m * 60, 60 + m / 10.0));
        for (qint64 q = 0; q < 96; ++q)
            quarters.append(bucket(t0 - 10 * 86400 + q * 900, 40 + q / 10.0));
        QVERIFY(store.writeTier(kCode, Tier::minute, minutes));
        QVERIFY(store.writeTier(kCode, Tier::quarter, quarters));
        // The days of those readings, in the export's zone: 5, 14 and 15 December.
        QList<StoredDay> days;
        for (int d : {5, 14, 15}) {
            insights::DaySummary summary;
            summary.day = QDate(2026, 12, d);
            summary.chargedWh = 1000 * d;
            summary.dischargedWh = 500 * d;
            summary.chargedAh = 20;
            summary.dischargedAh = 10;
            summary.coveredSeconds = 7200;
            summary.capacityAh = 280;
            days.append({kCode, summary});
        }
        QVERIFY(store.write({}, days));
    }

    // Which tiers hold data, the tier the dialog starts at, and what stops an export.
    void spansAndTiers_data() {
        struct Row {
            const char* name;
            QString code;
            qint64 from, to;
            Tier chartTier;
            std::array<qint64, 3> rows;
            Tier startTier;
            QString problem;
            qint64 dailyRows; // 5 to 15 December: days without a summary between are rows
        };
        const Row rows[] = {
            // Raw samples grouped per minute and per quarter.
            {"the chart's tier holds the span", kCode, 0, 3600, Tier::raw, {900, 60, 4}, Tier::raw, {}, 1},
            {"an empty chart tier gives way to the finest with data",
             kCode,
             -86400,
             -86400 + 3600,
             Tier::raw,
             {0, 60, 4},
             Tier::minute,
             {},
             1},
            // Minutes: 120 from raw, 120 kept, 96 quarters kept; quarters: 8 + 8 + 96.
            {"a span over every tier keeps the chart's",
             kCode,
             -11 * 86400,
             7200,
             Tier::minute,
             {1800, 336, 112},
             Tier::minute,
             {},
             11},
            {"the end is left out",
             kCode,
             -10 * 86400,
             -10 * 86400 + 900,
             Tier::quarter,
             {0, 1, 1},
             Tier::quarter,
             {},
             1},
            {"nothing recorded",
             kCode,
             -30 * 86400,
             -20 * 86400,
             Tier::raw,
             {0, 0, 0},
             Tier::raw,
             QStringLiteral("Nothing is recorded for this battery in this span."),
             0},
            {"another battery",
             QStringLiteral("99999"),
             -11 * 86400,
             7200,
             Tier::raw,
             {0, 0, 0},
             Tier::raw,
             QStringLiteral("Nothing is recorded for this battery in this span."),
             0},
            {"start after end",
             kCode,
             3600,
             0,
             Tier::raw,
             {0, 0, 0},
             Tier::raw,
             QStringLiteral("The start must lie before the end."),
             0},
        };
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<int>("chartTier");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<int>("startTier");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<qint64>("dailyRows");
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.code << r.from << r.to << int(r.chartTier)
                                  << QList<qint64>{r.rows[0], r.rows[1], r.rows[2]} << int(r.startTier)
                                  << r.problem << r.dailyRows;
    }

    void spansAndTiers() {
        QFETCH(QString, code);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(int, chartTier);
        QFETCH(QList<qint64>, counts);
        QFETCH(int, startTier);
        QFETCH(QString, problem);
        QFETCH(qint64, dailyRows);
        HistoryExportState state(path, code, at(from), at(to), Tier(chartTier), kZone);
        QCOMPARE(
            (QList<qint64>{state.rowsIn(Tier::raw), state.rowsIn(Tier::minute), state.rowsIn(Tier::quarter)}),
            counts);
        QCOMPARE(state.dailyRows(), dailyRows);
        QCOMPARE(state.content(), ExportContent::readings);
        QCOMPARE(state.rowsToWrite(), state.rowsIn(state.tier()));
        QCOMPARE(int(state.tier()), startTier);
        QCOMPARE(state.problem(), problem);
        QCOMPARE(state.canExport(), problem.isEmpty());
        if (!problem.isEmpty()) {
            const QString target = dir.filePath(QStringLiteral("refused.csv"));
            const Result<qint64> written = state.exportTo(target);
            QVERIFY(!written);
            QCOMPARE(written.error(), problem);
            QVERIFY(!QFile::exists(target));
        }
    }

    // Moving the span counts again and says so; a tier without data for the span is refused
    // with a pointer to one that has it.
    void changesRecount() {
        HistoryExportState state(path, kCode, at(0), at(3600), Tier::raw, kZone);
        QSignalSpy changed(&state, &HistoryExportState::changed);
        QCOMPARE(state.tierLabel(Tier::raw), QStringLiteral("Raw samples — 900 rows"));
        QCOMPARE(state.tierLabel(Tier::minute), QStringLiteral("Per minute (min/mean/max) — 60 rows"));
        state.setFrom(at(-86400));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state.rowsIn(Tier::minute), 180);
        QCOMPARE(state.tierLabel(Tier::raw), QStringLiteral("Raw samples — 900 rows"));
        state.setTo(at(-86400 + 60));
        QCOMPARE(state.tierLabel(Tier::minute), QStringLiteral("Per minute (min/mean/max) — 1 row"));
        QCOMPARE(state.problem(),
                 QStringLiteral(
                     "Nothing is recorded for this span at this resolution; choose one that holds data."));
        state.setTier(Tier::minute);
        QCOMPARE(changed.size(), 3);
        QVERIFY(state.canExport());
        state.setTier(Tier::minute);
        QCOMPARE(changed.size(), 3); // no change, no signal
        QCOMPARE(state.suggestedPath(QStringLiteral("/home/me")),
                 QStringLiteral("/home/me/10458-20261214-1100-20261214-1101-minute.csv"));
        // Days kept per quarter only say so for the minutes. Both ends at once: one change.
        state.setSpan(at(-10 * 86400), at(-10 * 86400 + 3600));
        QCOMPARE(changed.size(), 4);
        QCOMPARE(state.tierLabel(Tier::minute),
                 QStringLiteral("Per minute (min/mean/max) — 4 rows, kept per 15 minutes only"));
        QCOMPARE(state.tierLabel(Tier::quarter), QStringLiteral("Per 15 minutes (min/mean/max) — 4 rows"));
        QCOMPARE(state.tierLabel(Tier::raw), QStringLiteral("Raw samples — no data"));
    }

    // The file is byte for byte the command line's for the same battery, span and tier, or for
    // --daily.
    void fileIsTheCommandLines_data() {
        QTest::addColumn<int>("tier");
        QTest::addColumn<QString>("tierName"); // empty: the daily table
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("raw") << int(Tier::raw) << "raw" << QByteArray("time,");
        QTest::newRow("minute") << int(Tier::minute) << "minute" << QByteArray("time,");
        QTest::newRow("quarter") << int(Tier::quarter) << "quarter" << QByteArray("time,");
        QTest::newRow("daily") << int(Tier::minute) << "" << QByteArray("date,battery,");
    }

    void fileIsTheCommandLines() {
        QFETCH(int, tier);
        QFETCH(QString, tierName);
        QFETCH(QByteArray, header);
        const bool daily = tierName.isEmpty();
        const QDateTime from = at(-11 * 86400), to = at(5000);
        HistoryExportState state(path, kCode, from, to, Tier(tier), kZone);
        if (daily)
            state.setContent(ExportContent::daily);
        const QString target = dir.filePath(QStringLiteral("export-%1.csv").arg(daily ? "daily" : tierName));
        const Result<qint64> written = state.exportTo(target);
        QVERIFY2(written, qPrintable(written ? QString() : written.error()));
        QCOMPARE(*written, daily ? state.dailyRows() : state.rowsIn(Tier(tier)));
        QCOMPARE(*written, state.rowsToWrite());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        QStringList args{
            "--export-csv",   kCode, "--from", from.toString(Qt::ISODate), "--to", to.toString(Qt::ISODate),
            "--history-file", path};
        args += daily ? QStringList{"--daily"} : QStringList{"--tier", tierName};
        QCOMPARE(
            app::runExportCommandLine(QStringList{"zelvion-bms-monitor"} + args, QString(), kZone, out, err),
            0);
        QCOMPARE(bytes, out.data());
        QCOMPARE(bytes.count('\n'), *written + 1);
        QVERIFY(bytes.startsWith(header));
    }

    // The daily table as the other choice: its count and label, what stops it, its file name;
    // switching says so once and leaves the tier as it was.
    void dailyContent() {
        HistoryExportState state(path, kCode, at(-86400), at(7200), Tier::raw, kZone);
        QSignalSpy changed(&state, &HistoryExportState::changed);
        QCOMPARE(state.contentLabel(ExportContent::readings), QStringLiteral("Readings"));
        QCOMPARE(state.contentLabel(ExportContent::daily),
                 QStringLiteral("Daily energy (kWh, Ah, cycles) — 2 days"));
        state.setContent(ExportContent::daily);
        state.setContent(ExportContent::daily);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state.rowsToWrite(), 2);
        QCOMPARE(state.tier(), Tier::raw);
        QVERIFY(state.canExport());
        QCOMPARE(state.suggestedPath(QStringLiteral("/home/me")),
                 QStringLiteral("/home/me/10458-20261214-20261215-daily.csv"));

        // An end at midnight leaves that day out; a day between two summaries is a row.
        state.setSpan(QDateTime(QDate(2026, 12, 5), QTime(0, 0), kZone),
                      QDateTime(QDate(2026, 12, 15), QTime(0, 0), kZone));
        QCOMPARE(state.dailyRows(), 10);
        QCOMPARE(state.suggestedPath(QStringLiteral("/home/me")),
                 QStringLiteral("/home/me/10458-20261205-20261214-daily.csv"));
        QCOMPARE(state.contentLabel(ExportContent::daily),
                 QStringLiteral("Daily energy (kWh, Ah, cycles) — 10 days"));

        // Readings without day summaries (recorded before the days were kept): no daily rows.
        state.setSpan(QDateTime(QDate(2026, 12, 6), QTime(0, 0), kZone),
                      QDateTime(QDate(2026, 12, 7), QTime(0, 0), kZone));
        QCOMPARE(state.dailyRows(), 0);
        QCOMPARE(state.contentLabel(ExportContent::daily),
                 QStringLiteral("Daily energy (kWh, Ah, cycles) — no data"));
        QCOMPARE(state.problem(),
                 QStringLiteral("No daily energy is recorded for this battery on these days."));
        const QString target = dir.filePath(QStringLiteral("no-days.csv"));
        QVERIFY(!state.exportTo(target));
        QVERIFY(!QFile::exists(target));
        state.setContent(ExportContent::readings);
        QCOMPARE(state.rowsIn(Tier::quarter), 44); // the quarters kept from midnight to 11:00
        state.setTier(Tier::quarter);
        QVERIFY(state.canExport());
    }

    // A file that cannot be written says so and leaves whatever was there; no history file yet
    // says that rather than "nothing in range".
    void failures() {
        HistoryExportState state(path, kCode, at(0), at(3600), Tier::raw, kZone);
        const QString missing = dir.filePath(QStringLiteral("no/such/folder/x.csv"));
        Result<qint64> written = state.exportTo(missing);
        QVERIFY(!written);
        QVERIFY2(written.error().startsWith(QStringLiteral("Cannot write ") + missing),
                 qPrintable(written.error()));

        const QString folder = dir.filePath(QStringLiteral("a-folder.csv"));
        QVERIFY(QDir().mkpath(folder));
        written = state.exportTo(folder);
        QVERIFY(!written);
        QVERIFY(QFileInfo(folder).isDir());

        HistoryExportState none(dir.filePath(QStringLiteral("never-recorded.sqlite")), kCode, at(0), at(3600),
                                Tier::raw, kZone);
        QCOMPARE(none.problem(), QStringLiteral("No history has been recorded yet."));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("never-recorded.sqlite"))));
    }
};

QTEST_GUILESS_MAIN(TestHistoryExport)
#include "test_history_export.moc"
