#pragma once

#include "core/history/history_store.h"

#include <QSqlDatabase>
#include <map>
#include <optional>
#include <vector>

// How the history file keeps its rows: the `block` and `recent` tables. Internal to core/history.
namespace history {

// Every tier is kept in blocks: the rows of one battery over a fixed span packed into one blob,
// beside a summary of the same rows over a coarser step, so that a long range reads a few summary
// rows per block instead of every row. Raw samples stay unpacked in `recent` until a roll-up packs
// the hours that have ended.
struct BlockShape {
    qint64 span;
    qint64 summaryStep;
};

BlockShape shapeOf(Tier tier);

// `t` rounded down to a multiple of `step` (towards minus infinity; `t` itself when step <= 0).
qint64 floorTo(qint64 t, qint64 step);

// Rows by their time.
using RowMap = std::map<qint64, Aggregate>;

// Adds `row` at its time: replacing what is there (the same reading seen again) or merging with it
// (a bucket that gained late samples).
void put(RowMap& map, Aggregate row, bool replace);

// Merges `a` into the bucket of `step` seconds it falls in.
void addToBuckets(RowMap& buckets, const Aggregate& a, qint64 step);

// The rows of one block, none when the block does not exist.
Result<std::optional<std::vector<Aggregate>>> loadBlock(QSqlDatabase& db, qint64 battery, Tier tier,
                                                        qint64 t0);

// Writes a block's rows (sorted by time, all inside the block's span) with their summary; no rows
// removes the block.
Result<void> storeBlock(QSqlDatabase& db, qint64 battery, Tier tier, qint64 t0,
                        const std::vector<Aggregate>& rows);

// Puts rows into the blocks of a tier, merging with the rows those blocks already hold.
Result<void> mergeIntoBlocks(QSqlDatabase& db, qint64 battery, Tier tier, const RowMap& rows, bool replace);

// The unpacked raw samples of one battery in [from, to).
Result<void> readRecent(QSqlDatabase& db, qint64 battery, qint64 from, qint64 to, RowMap& into);

// Removes one battery's unpacked samples older than `before` (they were packed or rolled up).
Result<void> dropRecent(QSqlDatabase& db, qint64 battery, qint64 before);

// Every stored row of a tier in [from, to), the raw tier's unpacked samples included.
Result<RowMap> readRows(QSqlDatabase& db, qint64 battery, Tier tier, qint64 from, qint64 to);

} // namespace history
