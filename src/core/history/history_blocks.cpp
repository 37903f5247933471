/*
 * Keeps rows in database blocks identified by battery, tier and start time, and reads them back.
 * Writing goes through mergeIntoBlocks, which loads each block touched, puts the new rows in and
 * stores the block whole with a fresh summary. Reading unpacks the blocks that overlap a range
 * and, for raw samples, lays the rows of `recent` over them. No function here begins a
 * transaction, so a caller that needs several changes to succeed or fail together has to provide
 * one.
 */
#include "core/history/history_blocks.h"

#include "core/history/history_sql.h"
#include "core/history/sample_codec.h"

#include <QSqlQuery>

namespace history {

namespace {

// Compares each row only with the last bucket, so rows must be sorted by time; otherwise a bucket
// would appear twice. With a step of 900, rows at 3600, 4000 and 4500 give the buckets 3600 and
// 4500.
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

// Empties the map's rows into a vector; the map's order supplies the sorting that storeBlock
// needs.
std::vector<Aggregate> rowsOf(RowMap&& map) {
    std::vector<Aggregate> rows;
    rows.reserve(map.size());
    for (auto& [t, a] : map)
        rows.push_back(std::move(a));
    return rows;
}

} // namespace

// Gives 4, 12 and 14 summary steps per block. Writing and reading both derive block bounds from
// the span, so changing one would leave blocks already stored out of line with the new bounds.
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

qint64 floorTo(qint64 t, qint64 step) {
    if (step <= 0)
        return t;
    // Division truncates towards zero, so negative times need a step down: -1 with step 900 gives
    // quotient 0, then -1, and the result -900.
    qint64 q = t / step;
    if (t % step < 0)
        --q;
    return q * step;
}

void put(RowMap& map, Aggregate row, bool replace) {
    auto [it, fresh] = map.try_emplace(row.time);
    if (fresh || replace)
        it->second = std::move(row);
    else
        it->second.merge(row);
}

// Looks the bucket up in the map, so unlike summarise it takes rows in any order.
void addToBuckets(RowMap& buckets, const Aggregate& a, qint64 step) {
    const qint64 bucket = floorTo(a.time, step);
    auto [it, fresh] = buckets.try_emplace(bucket);
    if (fresh)
        it->second.time = bucket;
    it->second.merge(a);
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
    // A block that does not exist is an empty optional, not a failure; callers can tell it from a
    // read error.
    if (!q.next())
        return std::optional<std::vector<Aggregate>>();
    Result<std::vector<Aggregate>> rows = unpackRows(q.value(0).toByteArray(), t0);
    if (!rows)
        return failure(rows.error());
    return std::optional<std::vector<Aggregate>>(std::move(*rows));
}

Result<void> storeBlock(QSqlDatabase& db, qint64 battery, Tier tier, qint64 t0,
                        const std::vector<Aggregate>& rows) {
    QSqlQuery q(db);
    // An empty block is deleted rather than stored, so no rows and no block read alike.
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
    // The summary is rebuilt from the full rows at each write, so it cannot drift from them. Both
    // blobs are packed against `t0`, and unpackRows has to be given the same value.
    q.addBindValue(packRows(summarise(rows, shapeOf(tier).summaryStep), t0, true));
    q.addBindValue(packRows(rows, t0, tier != Tier::raw));
    return exec(q, QStringLiteral("Cannot write a block"));
}

Result<void> mergeIntoBlocks(QSqlDatabase& db, qint64 battery, Tier tier, const RowMap& rows, bool replace) {
    const qint64 span = shapeOf(tier).span;
    for (auto it = rows.begin(); it != rows.end();) {
        const qint64 t0 = floorTo(it->first, span);
        // The first row belonging to a later block. The inner loop moves `it` up to here, which is
        // what advances the outer loop. With a span of 3600, rows at 3500, 3700 and 7100 go to
        // block 0 and block 3600.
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
        // Replaces on equal times, so when readRows has already loaded a packed row, the one from
        // `recent` wins and a sample found in both places is not counted twice.
        for (Aggregate& a : *rows)
            put(into, std::move(a), true);
    }
    return {};
}

// Run this only once the samples are stored in blocks, since it deletes them for good.
Result<void> dropRecent(QSqlDatabase& db, qint64 battery, qint64 before) {
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM recent WHERE battery = ? AND t < ?"));
    del.addBindValue(battery);
    del.addBindValue(before);
    return exec(del, QStringLiteral("Cannot remove packed samples"));
}

Result<RowMap> readRows(QSqlDatabase& db, qint64 battery, Tier tier, qint64 from, qint64 to) {
    RowMap rows;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT t0, data FROM block WHERE battery = ? AND tier = ? AND t0 < ? AND t0 > ? ORDER BY t0"));
    q.addBindValue(battery);
    q.addBindValue(int(tier));
    q.addBindValue(to);
    // A block may start before `from` and still reach into the range. For raw rows and from = 5000
    // the bound is 1400, so block 3600 is read and block 0 is not. Rows outside the range are
    // dropped after unpacking.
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

} // namespace history
