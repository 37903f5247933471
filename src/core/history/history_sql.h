#pragma once

#include "core/platform/result.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <functional>

// The SQL plumbing the history store's files share: error texts, write transactions and the
// battery table. Internal to core/history.
namespace history {

// "what: SQLite's text".
QString sqlError(const QString& what, const QSqlError& error);

// Runs a prepared query; a failure names `what`.
Result<void> exec(QSqlQuery& q, const QString& what);

// Write transactions take the write lock when they start. A deferred one that reads first and
// writes later cannot wait for another connection's write at that point: SQLite fails it at once
// with "database is locked" instead of using the busy timeout.
QSqlError beginWrite(QSqlDatabase& db);
QSqlError commitWrite(QSqlDatabase& db);
void rollbackWrite(QSqlDatabase& db);

// Runs `body` in one write transaction, committed when it succeeds and rolled back when it fails;
// `what` names the work in the error ("Cannot start a roll-up").
Result<void> inWriteTransaction(QSqlDatabase& db, const QString& what,
                                const std::function<Result<void>()>& body);

// The key of a battery in the `battery` table; when it has none, a new one with `create` and -1
// without.
Result<qint64> batteryKey(QSqlDatabase& db, const QString& uniqueCode, bool create);

struct StoredDay;

// Replaces the stored summaries of these days (inside the caller's transaction).
Result<void> writeDaySummaries(QSqlDatabase& db, const QList<StoredDay>& days);

} // namespace history
