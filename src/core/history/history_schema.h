#pragma once

#include "core/platform/result.h"

#include <QSqlDatabase>
#include <QString>

// The history file's tables and the migrations of older layouts. Internal to core/history.
namespace history {

// Brings the open file at `path` to HistoryStore::kSchemaVersion: a new file gets the tables, a
// file of an older layout is carried forward in one write transaction. A file written by a newer
// version, or of a layout no version of ours wrote, is refused and left as it is.
Result<void> migrateSchema(QSqlDatabase& db, const QString& path);

} // namespace history
