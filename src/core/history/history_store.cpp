#include "core/history/history_store.h"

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

QString tableOf(Tier tier) {
    return QLatin1String(kTierTables[int(tier)]);
}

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

// Values travel as little-endian float32: compact, and NaN marks a missing value.
QByteArray encode(const std::vector<double>& values) {
    QByteArray out(qsizetype(values.size() * 4), Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i)
        qToLittleEndian<float>(float(values[i]), out.data() + i * 4);
    return out;
}

std::vector<double> decode(const QByteArray& blob) {
    std::vector<double> values(size_t(blob.size() / 4));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = double(qFromLittleEndian<float>(blob.constData() + i * 4));
    return values;
}

// Doubles are narrowed to float on the way in; reading back gives the float's own value, which
// the callers round for display.
Aggregate aggregateFromRow(const QSqlQuery& q, bool raw) {
    Aggregate a;
    a.time = q.value(0).toLongLong();
    if (raw) {
        a.count = 1;
        a.mean = decode(q.value(1).toByteArray());
        a.min = a.mean;
        a.max = a.mean;
    } else {
        a.count = q.value(1).toLongLong();
        a.min = decode(q.value(2).toByteArray());
        a.mean = decode(q.value(3).toByteArray());
        a.max = decode(q.value(4).toByteArray());
    }
    return a;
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
        if (attempt == 500)
            return failure(sqlError(QStringLiteral("PRAGMA journal_mode=WAL"), q.lastError()));
        QThread::msleep(10);
    }
    for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (!q.exec(QLatin1String(pragma)))
            return failure(sqlError(QLatin1String(pragma), q.lastError()));
    }
    return migrate();
}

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
    // so exactly one of them creates the tables and the other finds them made.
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
    const QStringList create{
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
    };
    Result<void> step;
    for (const QString& sql : create) {
        if (!(step = run(sql)))
            break;
    }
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
        if (step) {
            for (const Sample& s : samples) {
                const Result<qint64> key = batteryKey(s.uniqueCode, true);
                if (!key) {
                    step = failure(key.error());
                    break;
                }
                QSqlQuery ins(db);
                ins.prepare(QStringLiteral("INSERT OR REPLACE INTO raw (battery, t, v) VALUES (?, ?, ?)"));
                ins.addBindValue(*key);
                ins.addBindValue(s.time);
                ins.addBindValue(encode(s.values));
                if (!ins.exec()) {
                    step = failure(sqlError(QStringLiteral("Cannot move an old sample"), ins.lastError()));
                    break;
                }
            }
        }
        if (step)
            step = run(QStringLiteral("DROP TABLE samples"));
    }
    if (step)
        step = run(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    if (!step) {
        rollbackWrite(db);
        return step;
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot finish the migration"), e));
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

Result<void> HistoryStore::write(const QList<Sample>& samples) {
    if (samples.isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start a write"), e));
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT OR REPLACE INTO raw (battery, t, v) VALUES (?, ?, ?)"));
    for (const Sample& s : samples) {
        const Result<qint64> key = batteryKey(s.uniqueCode, true);
        if (!key) {
            rollbackWrite(db);
            return failure(key.error());
        }
        ins.bindValue(0, *key);
        ins.bindValue(1, s.time);
        ins.bindValue(2, encode(s.values));
        if (!ins.exec()) {
            const QString error = sqlError(QStringLiteral("Cannot write a sample"), ins.lastError());
            rollbackWrite(db);
            return failure(error);
        }
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot commit a write"), e));
    return {};
}

Result<void> HistoryStore::writeTier(const QString& uniqueCode, Tier tier, const QList<Aggregate>& rows) {
    if (tier == Tier::raw)
        return failure(QStringLiteral("Raw samples are written with write()"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start a write"), e));
    const Result<qint64> key = batteryKey(uniqueCode, true);
    if (!key) {
        rollbackWrite(db);
        return failure(key.error());
    }
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral(
                    "INSERT OR REPLACE INTO %1 (battery, t, n, vmin, vmean, vmax) VALUES (?, ?, ?, ?, ?, ?)")
                    .arg(tableOf(tier)));
    for (const Aggregate& a : rows) {
        ins.bindValue(0, *key);
        ins.bindValue(1, a.time);
        ins.bindValue(2, a.count);
        ins.bindValue(3, encode(a.min));
        ins.bindValue(4, encode(a.mean));
        ins.bindValue(5, encode(a.max));
        if (!ins.exec()) {
            const QString error = sqlError(QStringLiteral("Cannot write a row"), ins.lastError());
            rollbackWrite(db);
            return failure(error);
        }
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot commit a write"), e));
    return {};
}

Result<void> HistoryStore::rollUpOne(qint64 battery, Tier from, Tier to, qint64 cutoff,
                                     const std::function<void()>& inTransaction) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const qint64 step = tierSeconds(to);
    cutoff = floorTo(cutoff, step); // whole buckets only
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start a roll-up"), e));
    auto fail = [&](const QString& what, const QSqlError& e) -> Result<void> {
        const QString text = sqlError(what, e);
        rollbackWrite(db);
        return failure(text);
    };
    std::map<qint64, Aggregate> buckets;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(from == Tier::raw
                      ? QStringLiteral("SELECT t, v FROM raw WHERE battery = ? AND t < ?")
                      : QStringLiteral("SELECT t, n, vmin, vmean, vmax FROM %1 WHERE battery = ? AND t < ?")
                            .arg(tableOf(from)));
        q.addBindValue(battery);
        q.addBindValue(cutoff);
        if (!q.exec())
            return fail(QStringLiteral("Cannot read for a roll-up"), q.lastError());
        while (q.next()) {
            Aggregate a = aggregateFromRow(q, from == Tier::raw);
            const qint64 bucket = floorTo(a.time, step);
            auto [it, fresh] = buckets.try_emplace(bucket);
            if (fresh)
                it->second.time = bucket;
            it->second.merge(a);
        }
    }
    if (buckets.empty()) {
        rollbackWrite(db);
        return {};
    }
    {
        QSqlQuery existing(db);
        existing.prepare(QStringLiteral("SELECT t, n, vmin, vmean, vmax FROM %1 WHERE battery = ? AND t = ?")
                             .arg(tableOf(to)));
        QSqlQuery ins(db);
        ins.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (battery, t, n, vmin, vmean, vmax) "
                                   "VALUES (?, ?, ?, ?, ?, ?)")
                        .arg(tableOf(to)));
        for (auto& [bucket, agg] : buckets) {
            // A bucket the coarser tier already holds (a sample that came in late) is merged.
            existing.bindValue(0, battery);
            existing.bindValue(1, bucket);
            if (!existing.exec())
                return fail(QStringLiteral("Cannot read a rolled-up row"), existing.lastError());
            if (existing.next())
                agg.merge(aggregateFromRow(existing, false));
            existing.finish();
            ins.bindValue(0, battery);
            ins.bindValue(1, bucket);
            ins.bindValue(2, agg.count);
            ins.bindValue(3, encode(agg.min));
            ins.bindValue(4, encode(agg.mean));
            ins.bindValue(5, encode(agg.max));
            if (!ins.exec())
                return fail(QStringLiteral("Cannot write a rolled-up row"), ins.lastError());
        }
    }
    if (inTransaction)
        inTransaction();
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM %1 WHERE battery = ? AND t < ?").arg(tableOf(from)));
    del.addBindValue(battery);
    del.addBindValue(cutoff);
    if (!del.exec())
        return fail(QStringLiteral("Cannot remove rolled-up rows"), del.lastError());
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot commit a roll-up"), e));
    return {};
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
        if (auto r =
                rollUpOne(key, Tier::minute, Tier::quarter, now - retention.minuteSeconds, inTransaction);
            !r)
            return r;
    }
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM quarter WHERE t < ?"));
    del.addBindValue(floorTo(now - retention.quarterSeconds, 900));
    if (!del.exec())
        return failure(sqlError(QStringLiteral("Cannot drop expired rows"), del.lastError()));
    return {};
}

Result<QList<Aggregate>> HistoryStore::readTier(const QString& uniqueCode, Tier tier, qint64 from,
                                                qint64 to) const {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(
        (tier == Tier::raw
             ? QStringLiteral("SELECT r.t, r.v FROM raw r")
             : QStringLiteral("SELECT r.t, r.n, r.vmin, r.vmean, r.vmax FROM %1 r").arg(tableOf(tier))) +
        QStringLiteral(
            " JOIN battery b ON b.id = r.battery WHERE b.code = ? AND r.t >= ? AND r.t < ? ORDER BY r.t"));
    q.addBindValue(uniqueCode);
    q.addBindValue(from);
    q.addBindValue(to);
    if (!q.exec())
        return failure(sqlError(QStringLiteral("Cannot read the history"), q.lastError()));
    QList<Aggregate> rows;
    while (q.next())
        rows.append(aggregateFromRow(q, tier == Tier::raw));
    return rows;
}

Result<QList<Aggregate>> HistoryStore::read(const QString& uniqueCode, qint64 from, qint64 to,
                                            qint64 bucketSeconds) const {
    if (bucketSeconds <= 0)
        return readTier(uniqueCode, Tier::raw, from, to);
    std::map<qint64, Aggregate> buckets;
    for (const Tier tier : {Tier::quarter, Tier::minute, Tier::raw}) {
        const Result<QList<Aggregate>> rows = readTier(uniqueCode, tier, from, to);
        if (!rows)
            return failure(rows.error());
        const qint64 step = std::max(bucketSeconds, tierSeconds(tier));
        for (const Aggregate& a : *rows) {
            const qint64 bucket = floorTo(a.time, step);
            auto [it, fresh] = buckets.try_emplace(bucket);
            if (fresh)
                it->second.time = bucket;
            it->second.merge(a);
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
    if (const QSqlError e = beginWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot start clearing"), e));
    QSqlQuery q(db);
    bool ok = true;
    if (uniqueCode) {
        q.prepare(QStringLiteral("DELETE FROM battery WHERE code = ?"));
        q.addBindValue(*uniqueCode);
        ok = q.exec();
    } else {
        for (const QString& t : {QStringLiteral("raw"), QStringLiteral("minute"), QStringLiteral("quarter"),
                                 QStringLiteral("battery")})
            ok = ok && q.exec(QStringLiteral("DELETE FROM %1").arg(t));
    }
    if (!ok) {
        const QString error = sqlError(QStringLiteral("Cannot clear the history"), q.lastError());
        rollbackWrite(db);
        return failure(error);
    }
    if (const QSqlError e = commitWrite(db); e.isValid())
        return failure(sqlError(QStringLiteral("Cannot commit clearing"), e));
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
