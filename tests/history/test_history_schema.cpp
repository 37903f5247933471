/*
 * Writes history files in the layouts of schema 2, 3 and 4 from one fixed set of rows, opens them
 * with HistoryStore and compares what comes back with that same set. Each layout is a list of SQL
 * statements that build() runs in order, so HistoryStore has no part in creating its own input,
 * though the packed blobs of schema 3 and 4 do come from the codec's packRows(). describeFile()
 * looks at a file over a connection of its own, which is why the tests close the store before
 * calling it. Further tests cover stored days, a schema 2 file spelled out by hand and files that
 * open() has to refuse.
 */
#include "core/history/history_store.h"
#include "core/history/sample_codec.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <map>
#include <tuple>

using namespace history;

namespace {

// Expected counts further down rest on this value: the hour starting at kNow - 3600 has just ended
// when rollUp() is given kNow, and kNow lies 28800 s into a 12-hour span, which decides how the
// minute rows fall into blocks. Another value means working those counts out again.
constexpr qint64 kNow = 1'800'000'000; // a whole hour
const double kNaN = std::nan("");

// Rounds down for times before the epoch too, where a plain % would round towards zero:
// floorTo(-1, 900) takes 899 off and gives -900. `step` must be positive.
qint64 floorTo(qint64 t, qint64 step) {
    return t - (((t % step) + step) % step);
}

// One row as a tier keeps it.
struct StoredRow {
    QString code;
    Tier tier;
    Aggregate row;
};

Aggregate sample(qint64 time, std::vector<double> values) {
    Aggregate a;
    a.time = time;
    a.count = 1;
    // Assignment runs from right to left, so max takes the moved vector and mean and min get
    // copies. A single sample is its own minimum, mean and maximum.
    a.min = a.mean = a.max = std::move(values);
    return a;
}

// Column i of the three vectors belongs to the same figure or cell, so they need equal lengths.
// `time` is the start of the bucket.
Aggregate bucket(qint64 time, qint64 count, std::vector<double> min, std::vector<double> mean,
                 std::vector<double> max) {
    Aggregate a;
    a.time = time;
    a.count = count;
    a.min = std::move(min);
    a.mean = std::move(mean);
    a.max = std::move(max);
    return a;
}

// What every layout below holds: raw samples of A (two in an hour that ended, one in the running
// hour), minute rows of B in two blocks and quarter rows in one; values missing here and there,
// cells of both batteries.
const QList<StoredRow>& reference() {
    // Within a battery and tier the rows must stay in ascending time: schema3() compares a row
    // with the last summary entry alone, and sameRows() compares by position. The widths differ on
    // purpose of coverage: seven figures come first, then two cells in the older samples of A and
    // one cell in the other rows.
    static const QList<StoredRow> rows{
        {QStringLiteral("A"), Tier::raw,
         sample(kNow - 7190, {55.5, 53.2, -4.5, -239.4, kNaN, 22.5, 30.1, 3.301, 3.302})},
        {QStringLiteral("A"), Tier::raw,
         sample(kNow - 7186, {55.4, kNaN, -4.5, -239.35, 21, 22.5, 30.1, 3.3, kNaN})},
        {QStringLiteral("A"), Tier::raw,
         sample(kNow - 100, {60, 53.9, 2.25, 121.28, 21.5, kNaN, 29.9, 3.35})},
        {QStringLiteral("B"), Tier::minute,
         bucket(kNow - 2 * 86400 + 120, 3, {70, 54, 5, 270, 25, 26, 27, 3.4},
                {71, 54.1, 6, 324.6, 25, 26, 27, 3.41}, {72, 54.2, 7, 379.4, 25, 26, 27, 3.42})},
        {QStringLiteral("B"), Tier::minute,
         bucket(kNow - 86400, 15, {40, 52, -1, -52, 20, 21, 22, 3.29},
                {45, 52.5, 1, 52, 20.5, 21.5, 22.5, 3.3}, {50, 53, 3, 159, 21, 22, 23, 3.31})},
        {QStringLiteral("B"), Tier::minute,
         bucket(kNow - 86340, 12, {51, 53, 2, 106, 21, 22, kNaN, 3.31},
                {52, 53.1, 2.5, 132.75, 21, 22, kNaN, 3.32}, {53, 53.2, 3, 159.6, 21, 22, kNaN, 3.33})},
        {QStringLiteral("B"), Tier::quarter,
         bucket(kNow - 30 * 86400, 225, {10, 50, -20, -1000, 15, 16, 17, 3.1},
                {30, 51.5, -5, -257.5, 16, 17, 18, 3.2}, {50, 53, 10, 530, 17, 18, 19, 3.3})},
        {QStringLiteral("B"), Tier::quarter,
         bucket(kNow - 30 * 86400 + 900, 200, {50, 52, 0, 0, 17, 18, 19, 3.3},
                {51, 52.2, 1, 52.2, 17, 18, 19, 3.31}, {52, 52.4, 2, 104.8, 17, 18, 19, 3.32})},
    };
    return rows;
}

// A statement of an old layout with the values it binds.
struct Statement {
    QString sql;
    QVariantList values;
};

using Layout = QList<Statement>;

// The ids differ from the order of insertion, so rows attached to a battery by counting instead of
// by id would not be found under their code. at() throws for a code that is not listed here.
const std::map<QString, qint64> kBatteryIds{{QStringLiteral("A"), 4}, {QStringLiteral("B"), 9}};

Layout withBatteries(QStringList create) {
    Layout layout;
    for (const QString& sql : create)
        layout.append({sql, {}});
    // These go in after the CREATE statements because build() runs the list from front to back.
    // `create` therefore has to contain the battery table.
    for (const auto& [code, id] : kBatteryIds)
        layout.append({QStringLiteral("INSERT INTO battery (id, code) VALUES (?, ?)"), {id, code}});
    return layout;
}

// Packs four little-endian bytes per value with no header, so the number of columns follows from
// the length of the blob: nine values give 36 bytes. A missing value stays NaN as a float.
QByteArray floats(const std::vector<double>& values) {
    QByteArray out;
    for (const double v : values) {
        char le[4];
        qToLittleEndian<float>(float(v), le);
        out.append(le, 4);
    }
    return out;
}

// Schema 2, as the first version of the store wrote it: a table per tier, a row per sample or
// bucket, values as 32-bit floats.
Layout schema2() {
    Layout layout = withBatteries({
        QStringLiteral("CREATE TABLE battery (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE)"),
        QStringLiteral("CREATE TABLE raw (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
                       " t INTEGER NOT NULL, v BLOB NOT NULL, PRIMARY KEY (battery, t)) WITHOUT ROWID"),
        QStringLiteral(
            "CREATE TABLE minute (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
            " t INTEGER NOT NULL, n INTEGER NOT NULL, vmin BLOB NOT NULL, vmean BLOB NOT NULL,"
            " vmax BLOB NOT NULL, PRIMARY KEY (battery, t)) WITHOUT ROWID"),
        QStringLiteral(
            "CREATE TABLE quarter (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
            " t INTEGER NOT NULL, n INTEGER NOT NULL, vmin BLOB NOT NULL, vmean BLOB NOT NULL,"
            " vmax BLOB NOT NULL, PRIMARY KEY (battery, t)) WITHOUT ROWID"),
    });
    for (const StoredRow& r : reference()) {
        const qint64 id = kBatteryIds.at(r.code);
        // A raw row has one blob, and the mean serves for it because sample() sets min, mean and
        // max alike. The coarser tiers share one statement whose table name goes in through arg(),
        // since SQL cannot bind a name; tierName() has to match the tables created above.
        if (r.tier == Tier::raw)
            layout.append({QStringLiteral("INSERT OR REPLACE INTO raw (battery, t, v) VALUES (?, ?, ?)"),
                           {id, r.row.time, floats(r.row.mean)}});
        else
            layout.append(
                {QStringLiteral("INSERT OR REPLACE INTO %1 (battery, t, n, vmin, vmean, vmax)"
                                " VALUES (?, ?, ?, ?, ?, ?)")
                     .arg(tierName(r.tier)),
                 {id, r.row.time, r.row.count, floats(r.row.min), floats(r.row.mean), floats(r.row.max)}});
    }
    layout.append({QStringLiteral("PRAGMA user_version = 2"), {}});
    return layout;
}

// Schema 3, the blocks: the samples of the running hour unpacked in `recent`, everything else in
// blocks per battery, tier and span beside their summary.
Layout schema3() {
    Layout layout = withBatteries({
        QStringLiteral("CREATE TABLE battery (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE)"),
        QStringLiteral(
            "CREATE TABLE recent (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
            " t INTEGER NOT NULL, v BLOB NOT NULL, PRIMARY KEY (battery, t)) WITHOUT ROWID"),
        QStringLiteral(
            "CREATE TABLE block (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
            " tier INTEGER NOT NULL, t0 INTEGER NOT NULL, rows INTEGER NOT NULL,"
            " summary BLOB NOT NULL, data BLOB NOT NULL, UNIQUE (battery, tier, t0))"),
    });
    // Spans and summary steps of the blocks: raw 1 h / 15 min, minute 12 h / 1 h, quarter 7 days / 12 h.
    const std::map<Tier, std::pair<qint64, qint64>> shapes{
        {Tier::raw, {3600, 900}}, {Tier::minute, {43200, 3600}}, {Tier::quarter, {7 * 86400, 43200}}};
    // Keyed by battery id, tier and start of span, so rows of one span gather in one block and
    // keep the order of reference(). The minute rows of B at kNow - 86400 and kNow - 86340 both
    // floor to kNow - 115200, while the one at kNow - 172680 floors to kNow - 201600 and gets a
    // block of its own.
    std::map<std::tuple<qint64, Tier, qint64>, std::vector<Aggregate>> blocks;
    for (const StoredRow& r : reference()) {
        const qint64 id = kBatteryIds.at(r.code);
        // The file was last rolled up in the hour before kNow, which is still running.
        if (r.tier == Tier::raw && r.row.time >= kNow - 3600)
            layout.append({QStringLiteral("INSERT OR REPLACE INTO recent (battery, t, v) VALUES (?, ?, ?)"),
                           {id, r.row.time, packRows({r.row}, r.row.time, false)}});
        else
            blocks[{id, r.tier, floorTo(r.row.time, shapes.at(r.tier).first)}].push_back(r.row);
    }
    for (const auto& [key, rows] : blocks) {
        const auto& [id, tier, t0] = key;
        std::vector<Aggregate> summary;
        for (const Aggregate& a : rows) {
            const qint64 b = floorTo(a.time, shapes.at(tier).second);
            // A new summary entry starts when the row's step differs from the last one, which is
            // enough as long as the rows ascend. The two older samples of A both floor to kNow -
            // 7200 in steps of 900 s and share an entry. The comparison relies on merge() leaving
            // `time` as set here.
            if (summary.empty() || summary.back().time != b) {
                summary.emplace_back();
                summary.back().time = b;
            }
            summary.back().merge(a);
        }
        // Both blobs are packed relative to t0, the start of the span. The last argument of
        // packRows() is false for single samples and true for buckets, which includes every
        // summary, even that of a raw block.
        layout.append({QStringLiteral("INSERT OR REPLACE INTO block (battery, tier, t0, rows, summary, data)"
                                      " VALUES (?, ?, ?, ?, ?, ?)"),
                       {id, int(tier), t0, qint64(rows.size()), packRows(summary, t0, true),
                        packRows(rows, t0, tier != Tier::raw)}});
    }
    layout.append({QStringLiteral("PRAGMA user_version = 3"), {}});
    return layout;
}

// Schema 4: as 3, and each battery's days, the cells only at the top of charge. Battery B has
// one day: 4 kWh in, 3 kWh out, two readings at the top of charge with cell 2 at -20 mV.
const QDate kStoredDay(2026, 6, 1);
Layout schema4() {
    Layout layout = schema3();
    // schema3() must keep its version statement last, or this would drop something else and leave
    // two versions set in turn.
    layout.removeLast(); // its version
    // Left uninitialised because the loop below fills all 24 bytes, one little-endian double per
    // cell.
    QByteArray deviations(3 * sizeof(double), Qt::Uninitialized);
    // Sums over the readings, not means: with a top_count of 2 they stand for 10, -20 and 10 mV.
    const double sums[] = {20, -40, 20};
    for (int i = 0; i < 3; ++i)
        qToLittleEndian(sums[i], deviations.data() + i * sizeof(double));
    layout.append({QStringLiteral(
                       "CREATE TABLE day_summary (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE "
                       "CASCADE, day INTEGER NOT NULL, charged_wh REAL NOT NULL, discharged_wh REAL NOT NULL,"
                       " charged_ah REAL NOT NULL, discharged_ah REAL NOT NULL, covered_s INTEGER NOT NULL,"
                       " gaps INTEGER NOT NULL, capacity_ah REAL, top_count INTEGER NOT NULL, top_dev BLOB,"
                       " PRIMARY KEY (battery, day)) WITHOUT ROWID"),
                   {}});
    // Without a column list the values depend on the order in the CREATE statement: 75 and 57 are
    // the Ah charged and discharged, 280 the capacity and 2 the top_count. The day is stored as
    // its Julian day number.
    layout.append(
        {QStringLiteral("INSERT INTO day_summary VALUES (?, ?, 4000, 3000, 75, 57, 86400, 0, 280, 2, ?)"),
         {kBatteryIds.at(QStringLiteral("B")), kStoredDay.toJulianDay(), deviations}});
    layout.append({QStringLiteral("PRAGMA user_version = 4"), {}});
    return layout;
}

// Writes `layout` into a new file at `path`, in WAL mode as the store keeps it.
bool build(const QString& path, const Layout& layout) {
    bool ok = true;
    {
        // The inner scope destroys the database handle and the query before removeDatabase() runs;
        // Qt warns about a connection still in use otherwise.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        ok = ok && q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        for (const Statement& s : layout) {
            // The first failure ends the run, including a failed open, so a half-built file is
            // reported as false and not tested as if it were complete.
            if (!ok)
                break;
            // prepare() starts a fresh statement, and the values are then bound by position in the
            // order of the question marks.
            q.prepare(s.sql);
            for (const QVariant& v : s.values)
                q.addBindValue(v);
            ok = q.exec();
            if (!ok)
                qWarning("%s: %s", qPrintable(s.sql), qPrintable(q.lastError().text()));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
    return ok;
}

// The file as SQLite describes it: its version, then every table with its rows' count.
QStringList describeFile(const QString& path) {
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(path);
        if (!db.open())
            return {QStringLiteral("cannot open")};
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
            out << QStringLiteral("version %1").arg(q.value(0).toInt());
        // The names are collected before anything is counted because the counts reuse `q`, and a
        // new exec() discards the result being stepped through. They are sorted, so expected lists
        // must name the tables alphabetically.
        QStringList tables;
        if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
            while (q.next())
                tables << q.value(0).toString();
        for (const QString& table : tables)
            if (q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && q.next())
                out << QStringLiteral("%1: %2 rows").arg(table).arg(q.value(0).toLongLong());
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    return out;
}

// Whether two values agree: both missing, or within the resolution the store keeps that column
// at (and the 32-bit floats of schema 2).
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Half a step of the column's resolution plus room for float rounding: a scale of 1000
        // allows 0.0005 + 0.00001 = 0.00051.
        const double tolerance = 0.5 / columnScale(int(i)) + 1e-5;
        // Missing values need their own test, because a difference with NaN compares false against
        // the tolerance and a lost value would pass as equal.
        if (std::isnan(a[i]) != std::isnan(b[i]) || (!std::isnan(a[i]) && std::abs(a[i] - b[i]) > tolerance))
            return false;
    }
    return true;
}

// Prints the means alone, for failure messages. When a message shows two identical lists, the
// difference lies in min or max, in the number of columns, or beyond the six digits
// QString::number() prints.
QString describe(const QList<Aggregate>& rows) {
    QStringList out;
    for (const Aggregate& a : rows) {
        QStringList means;
        for (const double v : a.mean)
            means << QString::number(v);
        out << QStringLiteral("[%1 n=%2: %3]").arg(a.time).arg(a.count).arg(means.join(QLatin1Char(' ')));
    }
    return out.join(QLatin1Char(' '));
}

bool sameRows(const QList<Aggregate>& a, const QList<Aggregate>& b) {
    if (a.size() != b.size())
        return false;
    // Times and counts must match exactly; the tolerance applies to the values alone.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].count != b[i].count || !sameValues(a[i].min, b[i].min) ||
            !sameValues(a[i].mean, b[i].mean) || !sameValues(a[i].max, b[i].max))
            return false;
    return true;
}

QList<Aggregate> referenceRows(const QString& code, Tier tier) {
    QList<Aggregate> rows;
    for (const StoredRow& r : reference())
        if (r.code == code && r.tier == tier)
            rows.append(r.row);
    return rows;
}

// The reference rows of one battery in buckets of `step` seconds, every tier together.
QList<Aggregate> referenceBuckets(const QString& code, qint64 step) {
    std::map<qint64, Aggregate> buckets;
    for (const StoredRow& r : reference()) {
        if (r.code != code)
            continue;
        // A row cannot be split, so its bucket is at least as wide as its tier. With a step of
        // 43200 all three samples of A floor to kNow - 28800 and form one bucket, although schema
        // 3 keeps two of them in a block and the third in `recent`.
        const qint64 b = floorTo(r.row.time, std::max(step, tierSeconds(r.tier)));
        auto [it, fresh] = buckets.try_emplace(b);
        if (fresh)
            it->second.time = b;
        // The summaries in schema3() are built with the same merge(), so the comparison tests
        // which rows end up together rather than the arithmetic of merge().
        it->second.merge(r.row);
    }
    QList<Aggregate> rows;
    for (const auto& [t, a] : buckets)
        rows.append(a);
    return rows;
}

// Every row of every tier, and the long-range reads built on the blocks' summaries, are what the
// old file held.
void checkReadsBack(const HistoryStore& store, const QStringList& codes) {
    for (const QString& code : codes) {
        for (const Tier tier : {Tier::raw, Tier::minute, Tier::quarter}) {
            // The range reaches far past both ends of the data. Tiers a battery has no rows in are
            // read too and must come back empty, so a row that moved to another tier or battery is
            // noticed.
            const auto rows = store.readTier(code, tier, 0, kNow * 2);
            // The message may be built even when the check passes, so error() is asked for only
            // when there is no result.
            QVERIFY2(rows, qPrintable(rows ? QString() : rows.error()));
            const QList<Aggregate> expected = referenceRows(code, tier);
            QVERIFY2(sameRows(*rows, expected),
                     qPrintable(QStringLiteral("%1 %2: %3 expected %4")
                                    .arg(code, tierName(tier), describe(*rows), describe(expected))));
        }
        // These match the summary steps of the raw and quarter blocks, and the 40 days take in the
        // oldest rows, which are 30 days old.
        for (const qint64 step : {qint64(900), qint64(43200)}) {
            const auto rows = store.read(code, kNow - 40 * 86400, kNow, step);
            QVERIFY2(rows, qPrintable(rows ? QString() : rows.error()));
            const QList<Aggregate> expected = referenceBuckets(code, step);
            QVERIFY2(sameRows(*rows, expected), qPrintable(QStringLiteral("%1 in steps of %2: %3 expected %4")
                                                               .arg(code)
                                                               .arg(step)
                                                               .arg(describe(*rows), describe(expected))));
        }
    }
}

} // namespace

// Lets QTest carry a Layout through addColumn() and QFETCH. The macro specialises a Qt template
// and so has to stand at global scope, after the unnamed namespace.
Q_DECLARE_METATYPE(Layout)

class TestHistorySchema : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every layout a version of the store ever wrote opens, reads back the samples it held, stays
    // usable (roll-ups, clearing) and is not migrated twice.
    void opensEveryLayoutTheStoreWrote_data() {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<QStringList>("opened"); // the file after the first open
        const QString version = QStringLiteral("version %1").arg(HistoryStore::kSchemaVersion);
        // The raw rows become unpacked samples until the next roll-up, each coarser tier a block.
        QTest::newRow("schema 2: a table per tier, 32-bit floats")
            << schema2()
            << QStringList{version, QStringLiteral("battery: 2 rows"), QStringLiteral("block: 3 rows"),
                           QStringLiteral("day_summary: 0 rows"), QStringLiteral("recent: 3 rows")};
        // Four blocks: one for the two older samples of A, two for the minute rows of B and one
        // for its quarter rows. The sample at kNow - 100 stays in `recent`.
        QTest::newRow("schema 3: packed blocks")
            << schema3()
            << QStringList{version, QStringLiteral("battery: 2 rows"), QStringLiteral("block: 4 rows"),
                           QStringLiteral("day_summary: 0 rows"), QStringLiteral("recent: 1 rows")};
        QTest::newRow("schema 4: day summaries")
            << schema4()
            << QStringList{version, QStringLiteral("battery: 2 rows"), QStringLiteral("block: 4 rows"),
                           QStringLiteral("day_summary: 1 rows"), QStringLiteral("recent: 1 rows")};
    }

    // The days of schema 4 come over as they were, with no readings above the band, and the
    // store then keeps those too.
    void keepsTheDaysOfSchema4() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        QVERIFY(build(path, schema4()));
        HistoryStore store;
        QVERIFY(store.open(path));
        const auto days = store.readDays(QStringLiteral("B"), kStoredDay, kStoredDay);
        QVERIFY(days);
        QCOMPARE(days->size(), 1);
        insights::DaySummary day = days->first();
        QCOMPARE(day.chargedWh, 4000.0);
        QCOMPARE(day.dischargedAh, 57.0);
        QCOMPARE(day.capacityAh, 280.0);
        // The stored sums divided by the count of 2: 20, -40 and 20 become 10, -20 and 10.
        QCOMPARE(*day.topDeviationMv(), (std::vector<double>{10, -20, 10}));
        QCOMPARE(day.fullCount, 0);
        QVERIFY(!day.fullDeviationMv());

        // Four readings with these sums have to read back as 10, -30 and 20 mV. The write uses the
        // day that is already stored, so it replaces that row.
        day.fullCount = 4;
        day.fullDeviationSumMv = {40, -120, 80};
        QVERIFY(store.write({}, {{QStringLiteral("B"), day}}));
        QCOMPARE(*store.readDays(QStringLiteral("B"), kStoredDay, kStoredDay)->first().fullDeviationMv(),
                 (std::vector<double>{10, -30, 20}));
    }

    void opensEveryLayoutTheStoreWrote() {
        QFETCH(Layout, layout);
        QFETCH(QStringList, opened);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        QVERIFY(build(path, layout));
        const QStringList codes{QStringLiteral("A"), QStringLiteral("B")};

        HistoryStore store;
        const Result<void> first = store.open(path);
        QVERIFY2(first, qPrintable(first ? QString() : first.error()));
        QCOMPARE(store.batteries(), codes);
        checkReadsBack(store, codes);
        // A failed QVERIFY2 inside checkReadsBack() returns from that helper alone, so the test
        // has to stop itself here.
        if (QTest::currentTestFailed())
            return;
        // The file has the current layout and nothing of the old one.
        store.close();
        QCOMPARE(describeFile(path), opened);

        // Opened again it stays as it is; the roll-up packs the samples carried over without losing
        // any, and clearing one battery takes its rows with it.
        QVERIFY(store.open(path));
        checkReadsBack(store, codes);
        // Given kNow instead of the clock, the roll-up sees the hour from kNow - 3600 as ended and
        // packs the sample at kNow - 100. Every row must still be found in its own tier
        // afterwards.
        QVERIFY(store.rollUp(kNow, Retention{}));
        checkReadsBack(store, codes);
        QVERIFY(store.clear(QStringLiteral("B")));
        QCOMPARE(store.batteries(), QStringList{QStringLiteral("A")});
        checkReadsBack(store, {QStringLiteral("A")});
        store.close();
        // A is left with two raw blocks, for the hours from kNow - 7200 and kNow - 3600, and
        // nothing in `recent`. The day that schema 4 brought along belonged to B and went with it.
        QCOMPARE(describeFile(path),
                 (QStringList{QStringLiteral("version %1").arg(HistoryStore::kSchemaVersion),
                              QStringLiteral("battery: 1 rows"), QStringLiteral("block: 2 rows"),
                              QStringLiteral("day_summary: 0 rows"), QStringLiteral("recent: 0 rows")}));
    }

    // The second format kept each row on its own with 32-bit floats; its rows come over whole.
    void migratesTheSecondSchema() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        // Hides the function of the same name above and takes float literals directly, so this
        // test shares neither rows nor SQL with schema2().
        auto floats = [](std::initializer_list<float> values) {
            QByteArray out;
            for (const float v : values) {
                char le[4];
                qToLittleEndian<float>(v, le);
                out.append(le, 4);
            }
            return out;
        };
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* sql :
                 {"CREATE TABLE battery (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE)",
                  "CREATE TABLE raw (battery INTEGER NOT NULL, t INTEGER NOT NULL, v BLOB NOT NULL,"
                  " PRIMARY KEY (battery, t)) WITHOUT ROWID",
                  "CREATE TABLE minute (battery INTEGER NOT NULL, t INTEGER NOT NULL, n INTEGER NOT NULL,"
                  " vmin BLOB NOT NULL, vmean BLOB NOT NULL, vmax BLOB NOT NULL, PRIMARY KEY (battery, t))"
                  " WITHOUT ROWID",
                  "CREATE TABLE quarter (battery INTEGER NOT NULL, t INTEGER NOT NULL, n INTEGER NOT NULL,"
                  " vmin BLOB NOT NULL, vmean BLOB NOT NULL, vmax BLOB NOT NULL, PRIMARY KEY (battery, t))"
                  " WITHOUT ROWID",
                  "INSERT INTO battery VALUES (1, 'A'), (2, 'B')", "PRAGMA user_version = 2"})
                QVERIFY2(q.exec(QLatin1String(sql)), sql);
            const float nan = std::nanf("");
            q.prepare("INSERT INTO raw VALUES (?, ?, ?)");
            q.addBindValue(1);
            q.addBindValue(kNow - 100);
            q.addBindValue(floats({55.5f, 53.2f, -4.5f, -239.4f, nan, 22.5f, 30.1f, 3.301f}));
            QVERIFY(q.exec());
            for (const auto& [table, t, n] :
                 {std::tuple{"minute", kNow - 86400, 15}, {"quarter", kNow - 30 * 86400, 225}}) {
                // The literal 2 is the id of B from the INSERT above. The blobs follow in column
                // order: min, mean, max.
                q.prepare(
                    QStringLiteral("INSERT INTO %1 VALUES (2, ?, ?, ?, ?, ?)").arg(QLatin1String(table)));
                q.addBindValue(t);
                q.addBindValue(n);
                q.addBindValue(floats({40, 52, -1, -52, 20, 21, 22, 3.29f}));
                q.addBindValue(floats({45, 52.5f, 1, 52, 20.5f, 21.5f, 22.5f, 3.3f}));
                q.addBindValue(floats({50, 53, 3, 159, 21, 22, 23, 3.31f}));
                QVERIFY(q.exec());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v2"));

        HistoryStore store;
        const Result<void> opened = store.open(path);
        QVERIFY2(opened, qPrintable(opened ? QString() : opened.error()));
        QCOMPARE(store.batteries(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        const auto raw = store.readTier(QStringLiteral("A"), Tier::raw, 0, kNow * 2);
        QVERIFY(raw);
        QCOMPARE(raw->size(), 1);
        QCOMPARE(raw->at(0).time, kNow - 100);
        // Rounded to tenths because -239.4 has no exact form as a 32-bit float.
        QCOMPARE(qRound(raw->at(0).mean[3] * 10), -2394);
        QVERIFY(std::isnan(raw->at(0).mean[4]));
        QCOMPARE(qRound(raw->at(0).mean[kFigureCount] * 1000), 3301);
        for (const auto& [tier, t, n] :
             {std::tuple{Tier::minute, kNow - 86400, 15}, {Tier::quarter, kNow - 30 * 86400, 225}}) {
            const auto rows = store.readTier(QStringLiteral("B"), tier, 0, kNow * 2);
            QVERIFY(rows);
            QCOMPARE(rows->size(), 1);
            QCOMPARE(rows->at(0).time, t);
            QCOMPARE(rows->at(0).count, n);
            QCOMPARE(rows->at(0).min[3], -52.0);
            QCOMPARE(rows->at(0).mean[0], 45.0);
            // 3.31f is about 6e-8 away from 3.31, more than QCOMPARE accepts for doubles, so this
            // holds only if the value was brought back to the column's resolution on the way.
            QCOMPARE(rows->at(0).max[kFigureCount], 3.31);
        }
        // The old tables are gone and the file says it is current.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v3"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Checked by name in the catalogue, so an old table left behind empty would be found
            // as well.
            QVERIFY(q.exec(QStringLiteral(
                        "SELECT count(*) FROM sqlite_master WHERE name IN ('raw', 'minute', 'quarter')")) &&
                    q.next());
            QCOMPARE(q.value(0).toInt(), 0);
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), HistoryStore::kSchemaVersion);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v3"));
    }

    // A file the store cannot read is refused and left as it was: one written by a newer version,
    // or one whose version no release of the store wrote (an early layout with a table of readings
    // and the cells as text).
    void refusesLayoutsItCannotRead_data() {
        QTest::addColumn<Layout>("layout");
        // A fragment that the message must contain, not the whole message.
        QTest::addColumn<QString>("error");
        Layout newer = schema3();
        // Overwrites the version statement that schema3() puts last. The number has to stay above
        // HistoryStore::kSchemaVersion for this row to mean a newer file.
        newer.last().sql = QStringLiteral("PRAGMA user_version = 9");
        QTest::newRow("written by a newer version") << newer << QStringLiteral("newer version (schema 9)");
        QTest::newRow("a version no release wrote")
            << Layout{{QStringLiteral("CREATE TABLE samples (code TEXT, t INTEGER, soc REAL, voltage REAL,"
                                      " current REAL, power REAL, cells TEXT)"),
                       {}},
                      {QStringLiteral("INSERT INTO samples VALUES ('A', 1000, 55.5, 53.2, -4.5, -239.4,"
                                      " '3.301;3.302;3.299')"),
                       {}},
                      {QStringLiteral("PRAGMA user_version = 1"), {}}}
            << QStringLiteral("(schema 1)");
    }

    void refusesLayoutsItCannotRead() {
        QFETCH(Layout, layout);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        QVERIFY(build(path, layout));
        // Taken before the store touches the file. The comparison at the end covers the version,
        // the tables and their row counts, not the bytes.
        const QStringList before = describeFile(path);
        HistoryStore store;
        const Result<void> opened = store.open(path);
        QVERIFY(!opened);
        QVERIFY2(opened.error().contains(error), qPrintable(opened.error()));
        QVERIFY(!HistoryStore::isDamagedFileError(opened.error())); // not to be set aside
        store.close();
        QCOMPARE(describeFile(path), before);
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHistorySchema)
#include "test_history_schema.moc"
