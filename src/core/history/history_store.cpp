/*
 * Opens, closes and clears the history database, and holds the small conversions the rest of the
 * store builds on: figures to value columns, samples to aggregates, tiers to names. A store owns
 * one named Qt connection and keeps just its name, so the methods fetch the connection anew by it.
 * open() has to succeed before clear() or setPageLimit() can work; it sets up the connection first
 * and migrates the schema last. Values travel as vectors with the fixed figures first and the
 * cells after them, NaN marking a missing one.
 */
#include "core/history/history_store.h"

#include "core/history/history_schema.h"
#include "core/history/history_sql.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>

namespace history {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Indexed by the Tier value, so the order must match the enum; tierName() and tierFromName() both
// rely on it.
const char* const kTierTables[] = {"raw", "minute", "quarter"};

} // namespace

telemetry::FigureId figureId(Figure figure) {
    using telemetry::FigureId;
    switch (figure) {
    case Figure::soc:
        return FigureId::stateOfCharge;
    case Figure::voltage:
        return FigureId::totalVoltage;
    case Figure::current:
        return FigureId::current;
    case Figure::power:
        return FigureId::power;
    case Figure::temperature1:
        return FigureId::temperature1;
    case Figure::temperature2:
        return FigureId::temperature2;
    case Figure::mosTemperature:
        return FigureId::powerTubeTemperature;
    }
    return FigureId::stateOfCharge; // not reached: every column is named above
}

QLatin1String figureKey(Figure figure) {
    return telemetry::figureEntry(figureId(figure)).key;
}

// Walks the Figure values in order, which fixes each index: soc is 0, mosTemperature is 6 and cell
// n lands at 6 + n. columnScale() goes by the same indices, so the order must not change on one
// side alone.
std::vector<double> valuesFromFigures(const telemetry::Figures& figures) {
    std::vector<double> values;
    for (int i = 0; i < kFigureCount; ++i)
        values.push_back(figures.numberOr(figureId(Figure(i)), kNaN));
    // Cells: 1 up to the highest present; a gap inside is NaN.
    int highest = 0;
    for (const telemetry::Figures::CellMember& cell : figures.cellMembers()) {
        bool ok = false;
        const int n = cell.suffix.toInt(&ok);
        // Other suffixes and values that are not numbers do not count, which bounds the result at
        // 71 entries. With cells 1, 2 and 4 present, highest is 4 and cell 3 becomes NaN.
        if (ok && n > 0 && n <= 64 && cell.value.isDouble())
            highest = std::max(highest, n);
    }
    for (int c = 1; c <= highest; ++c) {
        const QJsonValue v = figures.cell(c);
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

// Works column by column, so the two sides may differ in width. Mean 10 over 3 samples merged with
// mean 20 over 1 gives (30 + 20) / 4 = 12.5. The count is raised after the loop because every
// column's weight needs the old one.
void Aggregate::merge(const Aggregate& other) {
    if (other.count <= 0)
        return;
    if (count <= 0) {
        // An empty aggregate takes over everything from the other except its time, which the
        // caller may already have set to the bucket's start.
        const qint64 keepTime = time;
        *this = other;
        time = keepTime;
        return;
    }
    const size_t n = std::max(mean.size(), other.mean.size());
    // Columns that only the other side has start as NaN here, so the loop copies them instead of
    // averaging.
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

// The random id gives each store its own connection name; Qt keeps connections in a process-wide
// registry, where a repeated name would replace the earlier one.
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
        // The handle lives in its own block so that it is gone before removeDatabase(), which Qt
        // wants called with no handle or query on the connection left.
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
        // Only a lock is worth another try; other errors end the loop at once. 500 pauses of 10 ms
        // make up the 5 s.
        if (attempt == 500 || !error.contains(QLatin1String("locked")))
            return failure(error);
        QThread::msleep(10);
    }
    // The page cache is bounded explicitly (SQLite's default is 2 MiB per connection, which a
    // connection open for months fills as the file grows): every write touches the same few
    // newest pages, and a chart reads its span once. The rest stays in the system's file cache.
    for (const char* pragma :
         {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON", "PRAGMA cache_size=-512"}) {
        // These settings belong to the connection, not to the file, so each opening has to repeat
        // them.
        if (!q.exec(QLatin1String(pragma)))
            return failure(sqlError(QLatin1String(pragma), q.lastError()));
    }
    return migrateSchema(db, path);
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
        // The battery table goes last: with foreign keys on, a row elsewhere that still refers to
        // a battery could make its deletion fail.
        for (const char* table : {"day_summary", "recent", "block", "battery"}) {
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
    // VACUUM cannot run inside a transaction, hence its place after the commit. Its result is not
    // looked at: the rows are gone by then, and a failure just leaves the file larger.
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

// SQLite keeps recent writes in the -wal file until a checkpoint copies them over, so both count:
// 4 MiB and 1 MiB give 5 MiB.
qint64 historyFileSize(const QString& path) {
    qint64 size = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        const QFileInfo info(path + suffix);
        if (info.exists())
            size += info.size();
    }
    return size;
}

} // namespace history
