#include "core/history/history_schema.h"

#include "core/history/history_blocks.h"
#include "core/history/history_sql.h"
#include "core/history/sample_codec.h"

#include <QSqlQuery>
#include <QtEndian>
#include <span>
#include <vector>

namespace history {

namespace {

// The schema version is SQLite's `user_version`: 0 in a new file.
//
// Layouts:
//   2  battery; `raw` (one row per sample), `minute` and `quarter` (one row per bucket), values
//      as little-endian 32-bit floats
//   3  battery; `recent` (unpacked raw samples of the running hour) and `block` (every tier in
//      packed blocks with their summaries, see history_blocks.h)
//   4  as 3, and `day_summary` (what each battery did on each local day, see day_summary.h)
//   5  as 4, `day_summary` with the cells while the pack stood full (`full_count`, `full_dev`)
// No version of the store wrote any other layout: a file of another version is refused as it is.

Result<void> execSql(QSqlDatabase& db, const QString& sql) {
    QSqlQuery s(db);
    if (!s.exec(sql))
        return failure(sqlError(QStringLiteral("Migration step failed (%1)").arg(sql), s.lastError()));
    return {};
}

Result<void> execAll(QSqlDatabase& db, std::span<const char* const> statements) {
    for (const char* sql : statements)
        if (auto r = execSql(db, QLatin1String(sql)); !r)
            return r;
    return {};
}

constexpr const char* kCreateBattery =
    "CREATE TABLE battery (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE)";

// The tables of the samples in the current layout.
constexpr const char* kCreateSampleTables[] = {
    "CREATE TABLE recent (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
    " t INTEGER NOT NULL, v BLOB NOT NULL, PRIMARY KEY (battery, t)) WITHOUT ROWID",
    "CREATE TABLE block (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
    " tier INTEGER NOT NULL, t0 INTEGER NOT NULL, rows INTEGER NOT NULL,"
    " summary BLOB NOT NULL, data BLOB NOT NULL, UNIQUE (battery, tier, t0))",
};

// Each battery's days: energy and charge in and out, the coverage, and the cells at the top of
// charge and while the pack stood full (the sums of their deviations from the pack's mean, as
// little-endian doubles).
constexpr const char* kCreateDaySummary =
    "CREATE TABLE day_summary (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
    " day INTEGER NOT NULL, charged_wh REAL NOT NULL, discharged_wh REAL NOT NULL,"
    " charged_ah REAL NOT NULL, discharged_ah REAL NOT NULL, covered_s INTEGER NOT NULL,"
    " gaps INTEGER NOT NULL, capacity_ah REAL, top_count INTEGER NOT NULL, top_dev BLOB,"
    " full_count INTEGER NOT NULL DEFAULT 0, full_dev BLOB, PRIMARY KEY (battery, day)) WITHOUT ROWID";

Result<void> addDaySummaries(QSqlDatabase& db) {
    return execSql(db, QLatin1String(kCreateDaySummary));
}

// Layout 4 to 5: the days kept so far have no readings above the band.
Result<void> addFullColumns(QSqlDatabase& db) {
    constexpr const char* kAddColumns[] = {
        "ALTER TABLE day_summary ADD COLUMN full_count INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE day_summary ADD COLUMN full_dev BLOB",
    };
    return execAll(db, kAddColumns);
}

// A new file: the current layout at once.
Result<void> createTables(QSqlDatabase& db) {
    if (auto r = execSql(db, QLatin1String(kCreateBattery)); !r)
        return r;
    if (auto r = execAll(db, kCreateSampleTables); !r)
        return r;
    return addDaySummaries(db);
}

// Layout 2 kept values as little-endian 32-bit floats, NaN for a missing one.
std::vector<double> decodeFloats(const QByteArray& blob) {
    std::vector<double> values(size_t(blob.size() / 4));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(qFromLittleEndian<float>(blob.constData() + i * 4));
    return values;
}

Result<void> addRecent(QSqlDatabase& db, qint64 battery, qint64 t, const std::vector<double>& values) {
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT OR REPLACE INTO recent (battery, t, v) VALUES (?, ?, ?)"));
    ins.addBindValue(battery);
    ins.addBindValue(t);
    Aggregate a;
    a.time = t;
    a.count = 1;
    a.mean = values;
    ins.addBindValue(packRows({a}, t, false));
    return exec(ins, QStringLiteral("Cannot move an old sample"));
}

// One coarser tier of layout 2 (a row per bucket) into blocks.
Result<void> blocksFromTierRows(QSqlDatabase& db, Tier tier) {
    QSqlQuery old(db);
    old.setForwardOnly(true);
    if (!old.exec(QStringLiteral("SELECT battery, t, n, vmin, vmean, vmax FROM %1 ORDER BY battery, t")
                      .arg(tierName(tier))))
        return failure(sqlError(QStringLiteral("Cannot read the old rows"), old.lastError()));
    const qint64 span = shapeOf(tier).span;
    qint64 battery = -1, t0 = 0;
    std::vector<Aggregate> rows;
    auto flush = [&]() -> Result<void> {
        Result<void> r;
        if (!rows.empty())
            r = storeBlock(db, battery, tier, t0, rows);
        rows.clear();
        return r;
    };
    while (old.next()) {
        Aggregate a;
        a.time = old.value(1).toLongLong();
        a.count = old.value(2).toLongLong();
        a.min = decodeFloats(old.value(3).toByteArray());
        a.mean = decodeFloats(old.value(4).toByteArray());
        a.max = decodeFloats(old.value(5).toByteArray());
        const qint64 b = old.value(0).toLongLong();
        if (b != battery || floorTo(a.time, span) != t0) {
            if (auto r = flush(); !r)
                return r;
            battery = b;
            t0 = floorTo(a.time, span);
        }
        rows.push_back(std::move(a));
    }
    return flush();
}

// Layout 2 to 3: every row was kept on its own with its values as 32-bit floats. Raw rows become
// unpacked samples (the next roll-up packs them), the coarser tiers become blocks.
Result<void> fromFloatRows(QSqlDatabase& db) {
    if (auto r = execAll(db, kCreateSampleTables); !r)
        return r;
    {
        QSqlQuery old(db);
        old.setForwardOnly(true);
        if (!old.exec(QStringLiteral("SELECT battery, t, v FROM raw")))
            return failure(sqlError(QStringLiteral("Cannot read the old samples"), old.lastError()));
        while (old.next())
            if (auto r = addRecent(db, old.value(0).toLongLong(), old.value(1).toLongLong(),
                                   decodeFloats(old.value(2).toByteArray()));
                !r)
                return r;
    }
    for (const Tier tier : {Tier::minute, Tier::quarter})
        if (auto r = blocksFromTierRows(db, tier); !r)
            return r;
    constexpr const char* kDropOldTables[] = {"DROP TABLE raw", "DROP TABLE minute", "DROP TABLE quarter"};
    return execAll(db, kDropOldTables);
}

// One step per layout a file may be found in, run inside the migration's write transaction; it
// leaves the file in the layout `to`. Every layout a version of the store wrote has its step.
struct Step {
    int from;
    int to;
    Result<void> (*run)(QSqlDatabase& db);
};

constexpr Step kSteps[] = {
    {0, 5, createTables},
    {2, 3, fromFloatRows},
    {3, 5, addDaySummaries},
    {4, 5, addFullColumns},
};

const Step* stepFrom(int version) {
    for (const Step& step : kSteps)
        if (step.from == version)
            return &step;
    return nullptr;
}

Result<int> readVersion(QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failure(sqlError(QStringLiteral("Cannot read the schema version"), q.lastError()));
    return q.value(0).toInt();
}

} // namespace

Result<void> migrateSchema(QSqlDatabase& db, const QString& path) {
    const Result<int> version = readVersion(db);
    if (!version)
        return failure(version.error());
    if (*version == HistoryStore::kSchemaVersion)
        return {};
    if (*version > HistoryStore::kSchemaVersion)
        return failure(QStringLiteral("The history file %1 was written by a newer version (schema %2)")
                           .arg(path)
                           .arg(*version));
    if (!stepFrom(*version))
        return failure(QStringLiteral("The history file %1 has a layout no version of this program wrote"
                                      " (schema %2)")
                           .arg(path)
                           .arg(*version));

    // Another connection (the recorder's worker and a chart opening the same new file) may be
    // migrating at this moment: take the write lock first, then read the version again under it,
    // so exactly one of them changes the file and the other finds it done.
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start the migration"), e));
    const Result<int> lockedVersion = readVersion(db);
    if (!lockedVersion) {
        rollbackWrite(db);
        return failure(lockedVersion.error());
    }
    if (*lockedVersion != *version) {
        rollbackWrite(db);
        return *lockedVersion == HistoryStore::kSchemaVersion ? Result<void>{} : migrateSchema(db, path);
    }
    Result<void> done;
    for (int at = *version; done && at != HistoryStore::kSchemaVersion;) {
        const Step* step = stepFrom(at);
        if (!step)
            done = failure(QStringLiteral("No migration of the history from schema %1").arg(at));
        else if ((done = step->run(db)))
            at = step->to;
    }
    if (done)
        done = execSql(db, QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::kSchemaVersion));
    if (!done) {
        rollbackWrite(db);
        return done;
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot finish the migration"), e));
    if (*version > 0) {
        // The old tables' pages are free now: hand them back once. (Pages freed later by packing
        // and roll-ups are taken again by the next hour's samples, so the file stays as it is.)
        // A failure here costs space, not data.
        QSqlQuery(db).exec(QStringLiteral("VACUUM"));
    }
    return {};
}

} // namespace history
