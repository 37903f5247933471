/*
 * Runs the store's SQL and turns Qt's SQL errors into failures that name the action. Writers pass
 * their work to inWriteTransaction(), which begins, runs the body, and commits or rolls back by
 * its result. Bodies must not nest these calls, since SQLite refuses a BEGIN inside a transaction.
 */
#include "core/history/history_sql.h"

namespace history {

namespace {

QSqlError execPlain(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    q.exec(sql);
    return q.lastError();
}

} // namespace

QString sqlError(const QString& what, const QSqlError& error) {
    return QStringLiteral("%1: %2").arg(what, error.text());
}

Result<void> exec(QSqlQuery& q, const QString& what) {
    if (!q.exec())
        return failure(sqlError(what, q.lastError()));
    return {};
}

QSqlError beginWrite(QSqlDatabase& db) {
    // IMMEDIATE takes the write lock at the start, so a body that reads before it writes cannot
    // find the data changed by another connection in between.
    return execPlain(db, QStringLiteral("BEGIN IMMEDIATE"));
}

QSqlError commitWrite(QSqlDatabase& db) {
    return execPlain(db, QStringLiteral("COMMIT"));
}

void rollbackWrite(QSqlDatabase& db) {
    execPlain(db, QStringLiteral("ROLLBACK"));
}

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

// Gives -1 for an unknown battery when `create` is false. With `create`, call it inside a write
// transaction, so no other connection can add the same code between the lookup and the insert.
Result<qint64> batteryKey(QSqlDatabase& db, const QString& uniqueCode, bool create) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT id FROM battery WHERE code = ?"));
    q.addBindValue(uniqueCode);
    if (auto r = exec(q, QStringLiteral("Cannot look up a battery")); !r)
        return failure(r.error());
    if (q.next())
        return q.value(0).toLongLong();
    if (!create)
        return qint64(-1);
    QSqlQuery ins(db);
    ins.prepare(QStringLiteral("INSERT INTO battery (code) VALUES (?)"));
    ins.addBindValue(uniqueCode);
    if (auto r = exec(ins, QStringLiteral("Cannot add a battery")); !r)
        return failure(r.error());
    return ins.lastInsertId().toLongLong();
}

} // namespace history
