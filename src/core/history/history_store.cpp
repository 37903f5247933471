#include "core/history/history_store.h"

#include "core/history/sample_codec.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace history {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* const kTierTables[] = {"raw", "minute", "quarter"};

QString sqlError(const QString& what, const QSqlError& error) {
    return QStringLiteral("%1: %2").arg(what, error.text());
}

// Write transactions take the write lock when they start. A deferred one that reads first and
// writes later cannot wait for another connection's write at that point: SQLite fails it at once
// with "database is locked" instead of using the busy timeout.
QSqlError execPlain(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    q.exec(sql);
    return q.lastError();
}

QSqlError beginWrite(QSqlDatabase& db) {
    return execPlain(db, QStringLiteral("BEGIN IMMEDIATE"));
}

QSqlError commitWrite(QSqlDatabase& db) {
    return execPlain(db, QStringLiteral("COMMIT"));
}

void rollbackWrite(QSqlDatabase& db) {
    execPlain(db, QStringLiteral("ROLLBACK"));
}

// The second schema kept values as little-endian 32-bit floats, NaN for a missing one.
std::vector<double> decode(const QByteArray& blob) {
    std::vector<double> values(size_t(blob.size() / 4));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(qFromLittleEndian<float>(blob.constData() + i * 4));
    return values;
}

qint64 floorTo(qint64 t, qint64 step) {
    if (step <= 0)
        return t;
    qint64 q = t / step;
    if (t % step < 0)
        --q;
    return q * step;
}

} // namespace

QString figureKey(Figure figure) {
    switch (figure) {
    case Figure::soc:
        return QStringLiteral("state_of_charge");
    case Figure::voltage:
        return QStringLiteral("total_voltage");
    case Figure::current:
        return QStringLiteral("current");
    case Figure::power:
        return QStringLiteral("power");
    case Figure::temperature1:
        return QStringLiteral("temperature_sensor_1");
    case Figure::temperature2:
        return QStringLiteral("temperature_sensor_2");
    case Figure::mosTemperature:
        return QStringLiteral("power_tube_temperature");
    }
    return {};
}

std::vector<double> valuesFromFigures(const QJsonObject& figures) {
    std::vector<double> values;
    for (int i = 0; i < kFigureCount; ++i) {
        const QJsonValue v = figures.value(figureKey(Figure(i)));
        values.push_back(v.isDouble() ? v.toDouble() : kNaN);
    }
    // Cells: cell_voltage_1.. up to the highest present; a gap inside is NaN.
    int highest = 0;
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        if (!it.key().startsWith(QLatin1String("cell_voltage_")))
            continue;
        bool ok = false;
        const int n = it.key().mid(13).toInt(&ok);
        if (ok && n > 0 && n <= 64 && it.value().isDouble())
            highest = std::max(highest, n);
    }
    for (int c = 1; c <= highest; ++c) {
        const QJsonValue v = figures.value(QStringLiteral("cell_voltage_%1").arg(c));
        values.push_back(v.isDouble() ? v.toDouble() : kNaN);
    }
    return values;
}

Aggregate Aggregate::of(const Sample& sample) {
    Aggregate a;
    a.time = sample.time;
    a.count = 1;
    a.min = a.mean = a.max = sample.values;
    return a;
}

void Aggregate::merge(const Aggregate& other) {
    if (other.count <= 0)
        return;
    if (count <= 0) {
        const qint64 keepTime = time;
        *this = other;
        time = keepTime;
        return;
    }
    const size_t n = std::max(mean.size(), other.mean.size());
    min.resize(n, kNaN);
    mean.resize(n, kNaN);
    max.resize(n, kNaN);
    for (size_t i = 0; i < n; ++i) {
        if (i >= other.mean.size() || std::isnan(other.mean[i]))
            continue;
        if (std::isnan(mean[i])) {
            min[i] = other.min[i];
            mean[i] = other.mean[i];
            max[i] = other.max[i];
            continue;
        }
        min[i] = std::min(min[i], other.min[i]);
        max[i] = std::max(max[i], other.max[i]);
        mean[i] =
            (mean[i] * double(count) + other.mean[i] * double(other.count)) / double(count + other.count);
    }
    count += other.count;
}

qint64 tierSeconds(Tier tier) {
    switch (tier) {
    case Tier::raw:
        return 0;
    case Tier::minute:
        return 60;
    case Tier::quarter:
        return 900;
    }
    return 0;
}

QString tierName(Tier tier) {
    return QLatin1String(kTierTables[int(tier)]);
}

std::optional<Tier> tierFromName(const QString& name) {
    for (int i = 0; i < 3; ++i)
        if (name == QLatin1String(kTierTables[i]))
            return Tier(i);
    return std::nullopt;
}

QString defaultHistoryPath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Zelvion/history.sqlite");
}

HistoryStore::HistoryStore()
    : m_connection(QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::Id128)) {}

HistoryStore::~HistoryStore() {
    close();
}

bool HistoryStore::isOpen() const {
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

void HistoryStore::close() {
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool HistoryStore::isDamagedFileError(const QString& error) {
    // SQLite's own texts for SQLITE_NOTADB and SQLITE_CORRUPT.
    return error.contains(QLatin1String("file is not a database")) ||
           error.contains(QLatin1String("database disk image is malformed"));
}

bool HistoryStore::isDiskFullError(const QString& error) {
    return error.contains(QLatin1String("database or disk is full")); // SQLITE_FULL
}

Result<void> HistoryStore::setPageLimit(qint64 pages) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(pages)))
        return failure(sqlError(QStringLiteral("PRAGMA max_page_count"), q.lastError()));
    return {};
}

Result<void> HistoryStore::open(const QString& path) {
    close();
    m_path = path;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return failure(QStringLiteral("Cannot create the folder of %1").arg(path));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid())
        return failure(QStringLiteral("The SQLite driver for Qt is not installed"));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return failure(sqlError(QStringLiteral("Cannot open %1").arg(path), db.lastError()));
    QSqlQuery q(db);
    // Turning a new file to WAL needs it to itself, and SQLite answers "locked" at once rather
    // than waiting while another connection is opening it too: try again for up to 5 s.
    for (int attempt = 0; !q.exec(QStringLiteral("PRAGMA journal_mode=WAL")); ++attempt) {
        const QString error = sqlError(QStringLiteral("PRAGMA journal_mode=WAL"), q.lastError());
        if (attempt == 500 || !error.contains(QLatin1String("locked")))
            return failure(error);
        QThread::msleep(10);
    }
    for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (!q.exec(QLatin1String(pragma)))
            return failure(sqlError(QLatin1String(pragma), q.lastError()));
    }
    return migrate();
}

namespace {

// Every tier is kept in blocks: the rows of one battery over a fixed span packed into one blob,
// beside a summary of the same rows over a coarser step, so that a long range reads a few summary
// rows per block instead of every row. Raw samples stay unpacked in `recent` until a roll-up packs
// the hours that have ended.
struct BlockShape {
    qint64 span;
    qint64 summaryStep;
};

BlockShape shapeOf(Tier tier) {
    switch (tier) {
    case Tier::raw:
        return {3600, 900};
    case Tier::minute:
        return {43200, 3600};
    case Tier::quarter:
        return {7 * 86400, 43200};
    }
    return {3600, 900};
}

using RowMap = std::map<qint64, Aggregate>;

std::vector<Aggregate> summarise(const std::vector<Aggregate>& rows, qint64 step) {
    std::vector<Aggregate> out;
    for (const Aggregate& r : rows) {
        const qint64 bucket = floorTo(r.time, step);
        if (out.empty() || out.back().time != bucket) {
            out.emplace_back();
            out.back().time = bucket;
        }
        out.back().merge(r);
    }
    return out;
}

std::vector<Aggregate> rowsOf(RowMap&& map) {
    std::vector<Aggregate> rows;
    rows.reserve(map.size());
    for (auto& [t, a] : map)
        rows.push_back(std::move(a));
    return rows;
}

// Adds `row` at its time: replacing what is there (the same reading seen again) or merging with it
// (a bucket that gained late samples).
void put(RowMap& map, Aggregate row, bool replace) {
    auto [it, fresh] = map.try_emplace(row.time);
    if (fresh || replace)
        it->second = std::move(row);
    else
        it->second.merge(row);
}

Result<void> exec(QSqlQuery& q, const QString& what) {
    if (!q.exec())
        return failure(sqlError(what, q.lastError()));
    return {};
}

Result<std::optional<std::vector<Aggregate>>> loadBlock(QSqlDatabase& db, qint64 battery, Tier tier,
                                                        qint64 t0) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT data FROM block WHERE battery = ? AND tier = ? AND t0 = ?"));
    q.addBindValue(battery);
    q.addBindValue(int(tier));
    q.addBindValue(t0);
    if (auto r = exec(q, QStringLiteral("Cannot read a block")); !r)
        return failure(r.error());
    if (!q.next())
        return std::optional<std::vector<Aggregate>>();
    Result<std::vector<Aggregate>> rows = unpackRows(q.value(0).toByteArray(), t0);
    if (!rows)
        return failure(rows.error());
    return std::optional<std::vector<Aggregate>>(std::move(*rows));
}

// Writes a block's rows (sorted by time, all inside the block's span); no rows removes the block.
Result<void> storeBlock(QSqlDatabase& db, qint64 battery, Tier tier, qint64 t0,
                        const std::vector<Aggregate>& rows) {
    QSqlQuery q(db);
    if (rows.empty()) {
        q.prepare(QStringLiteral("DELETE FROM block WHERE battery = ? AND tier = ? AND t0 = ?"));
        q.addBindValue(battery);
        q.addBindValue(int(tier));
        q.addBindValue(t0);
        return exec(q, QStringLiteral("Cannot remove a block"));
    }
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO block (battery, tier, t0, rows, summary, data)"
                             " VALUES (?, ?, ?, ?, ?, ?)"));
    q.addBindValue(battery);
    q.addBindValue(int(tier));
    q.addBindValue(t0);
    q.addBindValue(qint64(rows.size()));
    q.addBindValue(packRows(summarise(rows, shapeOf(tier).summaryStep), t0, true));
    q.addBindValue(packRows(rows, t0, tier != Tier::raw));
    return exec(q, QStringLiteral("Cannot write a block"));
}

// Puts rows into the blocks of a tier, merging with the rows those blocks already hold.
Result<void> mergeIntoBlocks(QSqlDatabase& db, qint64 battery, Tier tier, const RowMap& rows, bool replace) {
    const qint64 span = shapeOf(tier).span;
    for (auto it = rows.begin(); it != rows.end();) {
        const qint64 t0 = floorTo(it->first, span);
        const auto end = rows.lower_bound(t0 + span);
        auto existing = loadBlock(db, battery, tier, t0);
        if (!existing)
            return failure(existing.error());
        RowMap merged;
        if (*existing)
            for (Aggregate& a : **existing)
                merged.emplace(a.time, std::move(a));
        for (; it != end; ++it)
            put(merged, it->second, replace);
        if (auto r = storeBlock(db, battery, tier, t0, rowsOf(std::move(merged))); !r)
            return r;
    }
    return {};
}

// The unpacked raw samples of one battery in [from, to).
Result<void> readRecent(QSqlDatabase& db, qint64 battery, qint64 from, qint64 to, RowMap& into) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT t, v FROM recent WHERE battery = ? AND t >= ? AND t < ? ORDER BY t"));
    q.addBindValue(battery);
    q.addBindValue(from);
    q.addBindValue(to);
    if (auto r = exec(q, QStringLiteral("Cannot read the history")); !r)
        return r;
    while (q.next()) {
        const qint64 t = q.value(0).toLongLong();
        Result<std::vector<Aggregate>> rows = unpackRows(q.value(1).toByteArray(), t);
        if (!rows)
            return failure(rows.error());
        for (Aggregate& a : *rows)
            put(into, std::move(a), true);
    }
    return {};
}

// Removes one battery's unpacked samples older than `before` (they were packed or rolled up).
Result<void> dropRecent(QSqlDatabase& db, qint64 battery, qint64 before) {
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM recent WHERE battery = ? AND t < ?"));
    del.addBindValue(battery);
    del.addBindValue(before);
    return exec(del, QStringLiteral("Cannot remove packed samples"));
}

// Every stored row of a tier in [from, to), the raw tier's unpacked samples included.
Result<RowMap> readRows(QSqlDatabase& db, qint64 battery, Tier tier, qint64 from, qint64 to) {
    RowMap rows;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT t0, data FROM block WHERE battery = ? AND tier = ? AND t0 < ? AND t0 > ? ORDER BY t0"));
    q.addBindValue(battery);
    q.addBindValue(int(tier));
    q.addBindValue(to);
    q.addBindValue(from - shapeOf(tier).span);
    if (auto r = exec(q, QStringLiteral("Cannot read the history")); !r)
        return failure(r.error());
    while (q.next()) {
        Result<std::vector<Aggregate>> block = unpackRows(q.value(1).toByteArray(), q.value(0).toLongLong());
        if (!block)
            return failure(block.error());
        for (Aggregate& a : *block)
            if (a.time >= from && a.time < to)
                rows.emplace(a.time, std::move(a));
    }
    if (tier == Tier::raw)
        if (auto r = readRecent(db, battery, from, to, rows); !r)
            return failure(r.error());
    return rows;
}

// Aggregate rows into buckets of `step` seconds.
void addToBuckets(RowMap& buckets, const Aggregate& a, qint64 step) {
    const qint64 bucket = floorTo(a.time, step);
    auto [it, fresh] = buckets.try_emplace(bucket);
    if (fresh)
        it->second.time = bucket;
    it->second.merge(a);
}

} // namespace

Result<void> HistoryStore::migrate() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failure(sqlError(QStringLiteral("Cannot read the schema version"), q.lastError()));
    const int version = q.value(0).toInt();
    q.finish();
    if (version == kSchemaVersion)
        return {};
    if (version > kSchemaVersion)
        return failure(QStringLiteral("The history file %1 was written by a newer version (schema %2)")
                           .arg(m_path)
                           .arg(version));

    // Another connection (the recorder's worker and a chart opening the same new file) may be
    // migrating at this moment: take the write lock first, then read the version again under it,
    // so exactly one of them changes the file and the other finds it done.
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start the migration"), e));
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        const QString error = sqlError(QStringLiteral("Cannot read the schema version"), q.lastError());
        rollbackWrite(db);
        return failure(error);
    }
    const int lockedVersion = q.value(0).toInt();
    q.finish();
    if (lockedVersion != version) {
        rollbackWrite(db);
        return lockedVersion == kSchemaVersion ? Result<void>{} : migrate();
    }
    auto run = [&](const QString& sql) -> Result<void> {
        QSqlQuery s(db);
        if (!s.exec(sql))
            return failure(sqlError(QStringLiteral("Migration step failed (%1)").arg(sql), s.lastError()));
        return {};
    };
    QStringList create;
    if (version < 2)
        create << QStringLiteral("CREATE TABLE battery (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE)");
    create << QStringLiteral(
                  "CREATE TABLE recent (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
                  " t INTEGER NOT NULL, v BLOB NOT NULL, PRIMARY KEY (battery, t)) WITHOUT ROWID")
           << QStringLiteral(
                  "CREATE TABLE block (battery INTEGER NOT NULL REFERENCES battery(id) ON DELETE CASCADE,"
                  " tier INTEGER NOT NULL, t0 INTEGER NOT NULL, rows INTEGER NOT NULL,"
                  " summary BLOB NOT NULL, data BLOB NOT NULL, UNIQUE (battery, tier, t0))");
    Result<void> step;
    for (const QString& sql : create) {
        if (!(step = run(sql)))
            break;
    }
    auto addRecent = [&](qint64 battery, qint64 t, const std::vector<double>& values) -> Result<void> {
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
    };
    if (step && version == 1) {
        // The first format kept one row per reading with the pack figures in columns and the
        // cells as text ("3.301;3.302"); its rows become raw samples.
        QSqlQuery old(db);
        if (!old.exec(QStringLiteral("SELECT code, t, soc, voltage, current, power, cells FROM samples")))
            step = failure(sqlError(QStringLiteral("Cannot read the old samples"), old.lastError()));
        QList<Sample> samples;
        while (step && old.next()) {
            Sample s;
            s.uniqueCode = old.value(0).toString();
            s.time = old.value(1).toLongLong();
            s.values.assign(kFigureCount, kNaN);
            for (int i = 0; i < 4; ++i)
                s.values[size_t(i)] = old.value(2 + i).isNull() ? kNaN : old.value(2 + i).toDouble();
            const QStringList cells = old.value(6).toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString& c : cells) {
                bool ok = false;
                const double v = c.toDouble(&ok);
                s.values.push_back(ok ? v : kNaN);
            }
            samples.append(s);
        }
        old.finish();
        for (const Sample& s : samples) {
            if (!step)
                break;
            const Result<qint64> key = batteryKey(s.uniqueCode, true);
            step = key ? addRecent(*key, s.time, s.values) : failure(key.error());
        }
        if (step)
            step = run(QStringLiteral("DROP TABLE samples"));
    }
    if (step && version == 2) {
        // The second format kept every row on its own with its values as 32-bit floats: raw rows
        // become unpacked samples (the next roll-up packs them), the coarser tiers become blocks.
        QSqlQuery old(db);
        old.setForwardOnly(true);
        if (!old.exec(QStringLiteral("SELECT battery, t, v FROM raw")))
            step = failure(sqlError(QStringLiteral("Cannot read the old samples"), old.lastError()));
        while (step && old.next())
            step = addRecent(old.value(0).toLongLong(), old.value(1).toLongLong(),
                             decode(old.value(2).toByteArray()));
        old.finish();
        for (const Tier tier : {Tier::minute, Tier::quarter}) {
            if (!step)
                break;
            if (!old.exec(
                    QStringLiteral("SELECT battery, t, n, vmin, vmean, vmax FROM %1 ORDER BY battery, t")
                        .arg(tierName(tier)))) {
                step = failure(sqlError(QStringLiteral("Cannot read the old rows"), old.lastError()));
                break;
            }
            const qint64 span = shapeOf(tier).span;
            qint64 battery = -1, t0 = 0;
            std::vector<Aggregate> rows;
            auto flush = [&] {
                if (step && !rows.empty())
                    step = storeBlock(db, battery, tier, t0, rows);
                rows.clear();
            };
            while (step && old.next()) {
                QSqlQuery& row = old;
                Aggregate a;
                a.time = row.value(1).toLongLong();
                a.count = row.value(2).toLongLong();
                a.min = decode(row.value(3).toByteArray());
                a.mean = decode(row.value(4).toByteArray());
                a.max = decode(row.value(5).toByteArray());
                const qint64 b = row.value(0).toLongLong();
                if (b != battery || floorTo(a.time, span) != t0) {
                    flush();
                    battery = b;
                    t0 = floorTo(a.time, span);
                }
                rows.push_back(std::move(a));
            }
            flush();
            old.finish();
        }
        for (const char* table : {"raw", "minute", "quarter"}) {
            if (step)
                step = run(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table)));
        }
    }
    if (step)
        step = run(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    if (!step) {
        rollbackWrite(db);
        return step;
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot finish the migration"), e));
    if (version > 0) {
        // The old tables' pages are free now: hand them back once. (Pages freed later by packing
        // and roll-ups are taken again by the next hour's samples, so the file stays as it is.)
        // A failure here costs space, not data.
        QSqlQuery(db).exec(QStringLiteral("VACUUM"));
    }
    return {};
}

Result<qint64> HistoryStore::batteryKey(const QString& uniqueCode, bool create) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id FROM battery WHERE code = ?"));
    q.addBindValue(uniqueCode);
    if (!q.exec())
        return failure(sqlError(QStringLiteral("Cannot look up a battery"), q.lastError()));
    if (q.next())
        return q.value(0).toLongLong();
    if (!create)
        return qint64(-1);
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO battery (code) VALUES (?)"));
    ins.addBindValue(uniqueCode);
    if (!ins.exec())
        return failure(sqlError(QStringLiteral("Cannot add a battery"), ins.lastError()));
    return ins.lastInsertId().toLongLong();
}

namespace {

// Runs `body` in one write transaction, committed when it succeeds and rolled back when it fails;
// `what` names the work in the error ("Cannot start a roll-up").
Result<void> inWriteTransaction(QSqlDatabase& db, const QString& what,
                                const std::function<Result<void>()>& body) {
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start %1").arg(what), e));
    if (Result<void> r = body(); !r) {
        rollbackWrite(db);
        return r;
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot commit %1").arg(what), e));
    return {};
}

// The key of a battery, or -1 when the history has none of it.
Result<qint64> findBattery(QSqlDatabase& db, const QString& uniqueCode) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id FROM battery WHERE code = ?"));
    q.addBindValue(uniqueCode);
    if (auto r = exec(q, QStringLiteral("Cannot look up a battery")); !r)
        return failure(r.error());
    return q.next() ? q.value(0).toLongLong() : qint64(-1);
}

} // namespace

Result<void> HistoryStore::write(const QList<Sample>& samples) {
    if (samples.isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    return inWriteTransaction(db, QStringLiteral("a write"), [&]() -> Result<void> {
        QSqlQuery ins(db);
        ins.prepare(QStringLiteral("INSERT OR REPLACE INTO recent (battery, t, v) VALUES (?, ?, ?)"));
        for (const Sample& s : samples) {
            const Result<qint64> key = batteryKey(s.uniqueCode, true);
            if (!key)
                return failure(key.error());
            ins.bindValue(0, *key);
            ins.bindValue(1, s.time);
            ins.bindValue(2, packRows({Aggregate::of(s)}, s.time, false));
            if (auto r = exec(ins, QStringLiteral("Cannot write a sample")); !r)
                return r;
        }
        return {};
    });
}

Result<void> HistoryStore::writeTier(const QString& uniqueCode, Tier tier, const QList<Aggregate>& rows) {
    if (tier == Tier::raw)
        return failure(QStringLiteral("Raw samples are written with write()"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    return inWriteTransaction(db, QStringLiteral("a write"), [&]() -> Result<void> {
        const Result<qint64> key = batteryKey(uniqueCode, true);
        if (!key)
            return failure(key.error());
        RowMap map;
        for (const Aggregate& a : rows)
            put(map, a, true);
        return mergeIntoBlocks(db, *key, tier, map, true);
    });
}

// Moves the rows of `from` older than the cutoff into `to`'s buckets, in one transaction.
Result<void> HistoryStore::rollUpOne(qint64 battery, Tier from, Tier to, qint64 cutoff,
                                     const std::function<void()>& inTransaction) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    cutoff = floorTo(cutoff, tierSeconds(to)); // whole buckets only
    return inWriteTransaction(db, QStringLiteral("a roll-up"), [&]() -> Result<void> {
        RowMap moved;
        std::vector<std::pair<qint64, std::vector<Aggregate>>> kept; // blocks to write back smaller
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT t0, data FROM block WHERE battery = ? AND tier = ? AND t0 < ?"));
        q.addBindValue(battery);
        q.addBindValue(int(from));
        q.addBindValue(cutoff);
        if (auto r = exec(q, QStringLiteral("Cannot read for a roll-up")); !r)
            return r;
        while (q.next()) {
            const qint64 t0 = q.value(0).toLongLong();
            Result<std::vector<Aggregate>> rows = unpackRows(q.value(1).toByteArray(), t0);
            if (!rows)
                return failure(rows.error());
            if (rows->empty() || rows->front().time >= cutoff)
                continue;
            std::vector<Aggregate> stay;
            for (Aggregate& a : *rows) {
                if (a.time < cutoff)
                    put(moved, std::move(a), true);
                else
                    stay.push_back(std::move(a));
            }
            kept.emplace_back(t0, std::move(stay));
        }
        q.finish();
        if (from == Tier::raw)
            if (auto r = readRecent(db, battery, std::numeric_limits<qint64>::min(), cutoff, moved); !r)
                return r;
        if (moved.empty())
            return {};
        RowMap buckets;
        for (const auto& [t, a] : moved)
            addToBuckets(buckets, a, tierSeconds(to));
        // A bucket the coarser tier already holds (samples that came in late) is merged.
        if (auto r = mergeIntoBlocks(db, battery, to, buckets, false); !r)
            return r;
        if (inTransaction)
            inTransaction();
        for (const auto& [t0, rows] : kept)
            if (auto r = storeBlock(db, battery, from, t0, rows); !r)
                return r;
        return from == Tier::raw ? dropRecent(db, battery, cutoff) : Result<void>{};
    });
}

// Packs the unpacked samples of the hours that ended before `before` into the raw blocks.
Result<void> HistoryStore::pack(qint64 battery, qint64 before, const std::function<void()>& inTransaction) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    return inWriteTransaction(db, QStringLiteral("packing"), [&]() -> Result<void> {
        RowMap rows;
        if (auto r = readRecent(db, battery, std::numeric_limits<qint64>::min(), before, rows); !r)
            return r;
        if (rows.empty())
            return {};
        if (auto r = mergeIntoBlocks(db, battery, Tier::raw, rows, true); !r)
            return r;
        if (inTransaction)
            inTransaction();
        return dropRecent(db, battery, before);
    });
}

// Drops the quarter-hour rows older than the cutoff.
Result<void> HistoryStore::expire(qint64 battery, qint64 cutoff) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const qint64 span = shapeOf(Tier::quarter).span;
    return inWriteTransaction(db, QStringLiteral("dropping expired rows"), [&]() -> Result<void> {
        QSqlQuery del(db);
        del.prepare(QStringLiteral("DELETE FROM block WHERE battery = ? AND tier = ? AND t0 <= ?"));
        del.addBindValue(battery);
        del.addBindValue(int(Tier::quarter));
        del.addBindValue(cutoff - span);
        if (auto r = exec(del, QStringLiteral("Cannot drop expired rows")); !r)
            return r;
        const qint64 t0 = floorTo(cutoff, span);
        auto block = loadBlock(db, battery, Tier::quarter, t0);
        if (!block)
            return failure(block.error());
        if (!*block || (*block)->empty() || (*block)->front().time >= cutoff)
            return {};
        std::vector<Aggregate> rows;
        for (Aggregate& a : **block)
            if (a.time >= cutoff)
                rows.push_back(std::move(a));
        return storeBlock(db, battery, Tier::quarter, t0, rows);
    });
}

Result<void> HistoryStore::rollUp(qint64 now, const Retention& retention,
                                  const std::function<void()>& inTransaction) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    QList<qint64> keys;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT id FROM battery ORDER BY id")))
            return failure(sqlError(QStringLiteral("Cannot list batteries"), q.lastError()));
        while (q.next())
            keys.append(q.value(0).toLongLong());
    }
    for (const qint64 key : keys) {
        if (auto r = rollUpOne(key, Tier::raw, Tier::minute, now - retention.rawSeconds, inTransaction); !r)
            return r;
        if (auto r = pack(key, floorTo(now, shapeOf(Tier::raw).span), inTransaction); !r)
            return r;
        if (auto r =
                rollUpOne(key, Tier::minute, Tier::quarter, now - retention.minuteSeconds, inTransaction);
            !r)
            return r;
        if (auto r = expire(key, floorTo(now - retention.quarterSeconds, 900)); !r)
            return r;
    }
    return {};
}

Result<QList<Aggregate>> HistoryStore::readTier(const QString& uniqueCode, Tier tier, qint64 from,
                                                qint64 to) const {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    const Result<qint64> key = findBattery(db, uniqueCode);
    if (!key)
        return failure(key.error());
    QList<Aggregate> out;
    if (*key < 0)
        return out;
    Result<RowMap> rows = readRows(db, *key, tier, from, to);
    if (!rows)
        return failure(rows.error());
    out.reserve(qsizetype(rows->size()));
    for (auto& [t, a] : *rows)
        out.append(std::move(a));
    return out;
}

Result<QList<Aggregate>> HistoryStore::read(const QString& uniqueCode, qint64 from, qint64 to,
                                            qint64 bucketSeconds) const {
    if (bucketSeconds <= 0)
        return readTier(uniqueCode, Tier::raw, from, to);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    const Result<qint64> key = findBattery(db, uniqueCode);
    if (!key)
        return failure(key.error());
    RowMap buckets;
    for (const Tier tier : {Tier::quarter, Tier::minute, Tier::raw}) {
        if (*key < 0)
            break;
        const BlockShape shape = shapeOf(tier);
        const qint64 step = std::max(bucketSeconds, tierSeconds(tier));
        // Blocks wholly inside the range give their summary when its step fits the buckets; the
        // blocks at the range's ends, and every block when it does not fit, give their rows.
        qint64 insideFrom = to, insideTo = to; // none
        if (step % shape.summaryStep == 0) {
            insideFrom = floorTo(from + shape.span - 1, shape.span);
            insideTo = std::max(insideFrom, floorTo(to, shape.span));
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT t0, summary FROM block WHERE battery = ? AND tier = ?"
                                     " AND t0 >= ? AND t0 < ?"));
            q.addBindValue(*key);
            q.addBindValue(int(tier));
            q.addBindValue(insideFrom);
            q.addBindValue(insideTo);
            if (auto r = exec(q, QStringLiteral("Cannot read the history")); !r)
                return failure(r.error());
            while (q.next()) {
                Result<std::vector<Aggregate>> rows =
                    unpackRows(q.value(1).toByteArray(), q.value(0).toLongLong());
                if (!rows)
                    return failure(rows.error());
                for (const Aggregate& a : *rows)
                    addToBuckets(buckets, a, step);
            }
        }
        // Raw samples not packed yet lie in hours whose blocks may be inside: read them whatever.
        for (const auto& [a, b] : {std::pair{from, std::min(insideFrom, to)}, std::pair{insideTo, to}}) {
            if (a >= b)
                continue;
            Result<RowMap> rows = readRows(db, *key, tier, a, b);
            if (!rows)
                return failure(rows.error());
            for (const auto& [t, row] : *rows)
                addToBuckets(buckets, row, step);
        }
        if (tier == Tier::raw && insideFrom < insideTo) {
            RowMap recent;
            if (auto r = readRecent(db, *key, insideFrom, insideTo, recent); !r)
                return failure(r.error());
            for (const auto& [t, row] : recent)
                addToBuckets(buckets, row, step);
        }
    }
    QList<Aggregate> out;
    out.reserve(qsizetype(buckets.size()));
    for (auto& [t, a] : buckets)
        out.append(std::move(a));
    return out;
}

Result<void> HistoryStore::clear(const std::optional<QString>& uniqueCode) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    const Result<void> cleared = inWriteTransaction(db, QStringLiteral("clearing"), [&]() -> Result<void> {
        QSqlQuery q(db);
        if (uniqueCode) {
            q.prepare(QStringLiteral("DELETE FROM battery WHERE code = ?"));
            q.addBindValue(*uniqueCode);
            return exec(q, QStringLiteral("Cannot clear the history"));
        }
        for (const char* table : {"recent", "block", "battery"}) {
            q.prepare(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
            if (auto r = exec(q, QStringLiteral("Cannot clear the history")); !r)
                return r;
        }
        return {};
    });
    if (!cleared)
        return cleared;
    // Hand the freed pages back so the size shown drops.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QSqlQuery(db).exec(QStringLiteral("VACUUM"));
    return {};
}

QStringList HistoryStore::batteries() const {
    QStringList codes;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(QStringLiteral("SELECT code FROM battery ORDER BY code")))
        while (q.next())
            codes.append(q.value(0).toString());
    return codes;
}

qint64 HistoryStore::fileSize() const {
    qint64 size = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        const QFileInfo info(m_path + suffix);
        if (info.exists())
            size += info.size();
    }
    return size;
}

} // namespace history
