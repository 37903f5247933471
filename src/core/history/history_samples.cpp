// HistoryStore's samples: writing them, rolling the tiers up and reading them back.

#include "core/history/history_blocks.h"
#include "core/history/history_sql.h"
#include "core/history/history_store.h"
#include "core/history/sample_codec.h"

#include <QSqlQuery>
#include <algorithm>
#include <limits>
#include <utility>

namespace history {

namespace {

// Moves the rows of `from` older than the cutoff into `to`'s buckets, in one transaction.
Result<void> rollUpOne(QSqlDatabase& db, qint64 battery, Tier from, Tier to, qint64 cutoff,
                       const std::function<void()>& inTransaction) {
    // With 900-second buckets a cutoff of 10000 becomes 9900, so the bucket that starts there
    // waits until all of it is old enough.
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
            // This counts on a block's rows being in time order: when the first is not old enough,
            // none is, and the block need not be rewritten.
            if (rows->empty() || rows->front().time >= cutoff)
                continue;
            std::vector<Aggregate> stay;
            for (Aggregate& a : *rows) {
                if (a.time < cutoff)
                    put(moved, std::move(a), true);
                else
                    stay.push_back(std::move(a));
            }
            // A block whose rows all move is recorded with an empty list, so storeBlock() below is
            // still called for it. Leaving it out would keep its rows in both tiers.
            kept.emplace_back(t0, std::move(stay));
        }
        q.finish();
        // Raw samples may still wait unpacked in `recent`. They move as well, and dropRecent() at
        // the end takes the same cutoff, so what is deleted is what was read.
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
        // Here the coarser rows are written and the finer ones still stand. Both halves share the
        // transaction, so a stop at this point neither loses samples nor counts them twice.
        if (inTransaction)
            inTransaction();
        for (const auto& [t0, rows] : kept)
            if (auto r = storeBlock(db, battery, from, t0, rows); !r)
                return r;
        return from == Tier::raw ? dropRecent(db, battery, cutoff) : Result<void>{};
    });
}

// Packs the unpacked samples of the hours that ended before `before` into the raw blocks.
Result<void> pack(QSqlDatabase& db, qint64 battery, qint64 before,
                  const std::function<void()>& inTransaction) {
    // The merge and the delete share one transaction and one bound; samples from `before` on stay
    // in `recent`.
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
Result<void> expire(QSqlDatabase& db, qint64 battery, qint64 cutoff) {
    const qint64 span = shapeOf(Tier::quarter).span;
    return inWriteTransaction(db, QStringLiteral("dropping expired rows"), [&]() -> Result<void> {
        QSqlQuery del(db);
        // A block covers t0 up to t0 + span, so it has wholly expired once t0 <= cutoff - span.
        // With a span of 100 and a cutoff of 250, the block at 100 goes whole and the one at 200
        // is trimmed below.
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
        // When the cutoff falls on a block's start, nothing in that block has expired and it is
        // left alone.
        if (!*block || (*block)->empty() || (*block)->front().time >= cutoff)
            return {};
        std::vector<Aggregate> rows;
        for (Aggregate& a : **block)
            if (a.time >= cutoff)
                rows.push_back(std::move(a));
        return storeBlock(db, battery, Tier::quarter, t0, rows);
    });
}

} // namespace

// Samples and day summaries are committed together: an error in one undoes the whole write,
// including batteries added for it.
Result<void> HistoryStore::write(const QList<Sample>& samples, const QList<StoredDay>& days) {
    if (samples.isEmpty() && days.isEmpty())
        return {};
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    return inWriteTransaction(db, QStringLiteral("a write"), [&]() -> Result<void> {
        QSqlQuery ins(db);
        // `recent` has one row per battery and time, so a second sample with the same time
        // replaces the first.
        ins.prepare(QStringLiteral("INSERT OR REPLACE INTO recent (battery, t, v) VALUES (?, ?, ?)"));
        for (const Sample& s : samples) {
            const Result<qint64> key = batteryKey(db, s.uniqueCode, true);
            if (!key)
                return failure(key.error());
            ins.bindValue(0, *key);
            ins.bindValue(1, s.time);
            ins.bindValue(2, packRows({Aggregate::of(s)}, s.time, false));
            if (auto r = exec(ins, QStringLiteral("Cannot write a sample")); !r)
                return r;
        }
        return writeDaySummaries(db, days);
    });
}

// Fills a coarser tier directly with finished aggregates. Raw is refused because raw samples go
// through `recent` first and are packed later.
Result<void> HistoryStore::writeTier(const QString& uniqueCode, Tier tier, const QList<Aggregate>& rows) {
    if (tier == Tier::raw)
        return failure(QStringLiteral("Raw samples are written with write()"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    return inWriteTransaction(db, QStringLiteral("a write"), [&]() -> Result<void> {
        const Result<qint64> key = batteryKey(db, uniqueCode, true);
        if (!key)
            return failure(key.error());
        RowMap map;
        for (const Aggregate& a : rows)
            put(map, a, true);
        return mergeIntoBlocks(db, *key, tier, map, true);
    });
}

// Each step for each battery is a transaction of its own: an error ends the run, what was
// committed stays, and the next call works out its cutoffs anew. Rows that have outlived both
// windows pass from raw to quarter in one run, because the minute step comes after the raw one.
Result<void> HistoryStore::rollUp(qint64 now, const Retention& retention,
                                  const std::function<void()>& inTransaction) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    // The keys are gathered first and the query goes out of scope, so no SELECT stays open across
    // the write transactions.
    QList<qint64> keys;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT id FROM battery ORDER BY id")))
            return failure(sqlError(QStringLiteral("Cannot list batteries"), q.lastError()));
        while (q.next())
            keys.append(q.value(0).toLongLong());
    }
    for (const qint64 key : keys) {
        if (auto r = rollUpOne(db, key, Tier::raw, Tier::minute, now - retention.rawSeconds, inTransaction);
            !r)
            return r;
        // Packing follows the raw roll-up, so samples past the raw window go straight to minutes
        // without being packed first. With hour-long blocks and `now` at 10000, samples before
        // 7200 are packed and the running hour stays in `recent`.
        if (auto r = pack(db, key, floorTo(now, shapeOf(Tier::raw).span), inTransaction); !r)
            return r;
        if (auto r =
                rollUpOne(db, key, Tier::minute, Tier::quarter, now - retention.minuteSeconds, inTransaction);
            !r)
            return r;
        if (auto r = expire(db, key, floorTo(now - retention.quarterSeconds, 900)); !r)
            return r;
    }
    return {};
}

Result<QList<Aggregate>> HistoryStore::readTier(const QString& uniqueCode, Tier tier, qint64 from,
                                                qint64 to) const {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    const Result<qint64> key = batteryKey(db, uniqueCode, false);
    if (!key)
        return failure(key.error());
    QList<Aggregate> out;
    // An unknown battery is no error: the result is empty, and reading adds no row for it.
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

// Builds one series from all three tiers. Roll-ups move rows rather than copy them, so adding the
// tiers up counts no sample twice. A width of zero or less means no bucketing and gives the raw
// tier alone.
Result<QList<Aggregate>> HistoryStore::read(const QString& uniqueCode, qint64 from, qint64 to,
                                            qint64 bucketSeconds) const {
    if (bucketSeconds <= 0)
        return readTier(uniqueCode, Tier::raw, from, to);
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return failure(QStringLiteral("The history is not open"));
    const Result<qint64> key = batteryKey(db, uniqueCode, false);
    if (!key)
        return failure(key.error());
    RowMap buckets;
    for (const Tier tier : {Tier::quarter, Tier::minute, Tier::raw}) {
        if (*key < 0)
            break;
        const BlockShape shape = shapeOf(tier);
        // No bucket can be finer than the rows it is made of: asked for 60 seconds, a tier of
        // 900-second rows still gives 900, so older parts of the result may be coarser.
        const qint64 step = std::max(bucketSeconds, tierSeconds(tier));
        // Blocks wholly inside the range give their summary when its step fits the buckets; the
        // blocks at the range's ends, and every block when it does not fit, give their rows.
        qint64 insideFrom = to, insideTo = to; // none
        // A summary row must fall whole into one bucket. With a summary step of 300, buckets of
        // 900 work and buckets of 400 do not.
        if (step % shape.summaryStep == 0) {
            // The start is rounded up and the end down to block borders. With hour-long blocks,
            // 5000..15000 has 7200..14400 inside and leaves 5000..7200 and 14400..15000 to be read
            // by row.
            insideFrom = floorTo(from + shape.span - 1, shape.span);
            // A range within one block, such as 5000..6000, rounds to 7200 and 3600; the max makes
            // the inside empty instead of reversed.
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
        // Summaries come from packed blocks and miss samples still in `recent`, so those are added
        // here. When no summaries were used the inside is empty, and this is skipped.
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

} // namespace history
