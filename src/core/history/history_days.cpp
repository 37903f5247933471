// HistoryStore's day summaries: what each battery did on each local day.

#include "core/history/history_sql.h"
#include "core/history/history_store.h"

#include <QSqlQuery>
#include <QtEndian>

namespace history {

namespace {

// Eight little-endian bytes per value, so the stored blob doesn't depend on the machine's byte
// order. No count is stored, because the length gives it: 16 values make 128 bytes.
QByteArray packDeviations(const std::vector<double>& values) {
    QByteArray blob(qsizetype(values.size() * sizeof(double)), Qt::Uninitialized);
    for (size_t i = 0; i < values.size(); ++i)
        qToLittleEndian(values[i], blob.data() + i * sizeof(double));
    return blob;
}

// The number of values comes from the blob's length alone, so an empty blob gives an empty vector
// and a remainder shorter than eight bytes is ignored.
std::vector<double> unpackDeviations(const QByteArray& blob) {
    std::vector<double> values(size_t(blob.size()) / sizeof(double));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = qFromLittleEndian<double>(blob.constData() + i * sizeof(double));
    return values;
}

} // namespace

// Stops at the first failure and opens no transaction itself, so whether the days written before
// it stay is up to the caller's transaction.
Result<void> writeDaySummaries(QSqlDatabase& db, const QList<StoredDay>& days) {
    if (days.isEmpty())
        return {};
    QSqlQuery ins(db);
    // A row already there under the table's key is replaced whole, not added to, so each summary
    // must carry the day's full sums so far.
    ins.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO day_summary (battery, day, charged_wh, discharged_wh, charged_ah,"
        " discharged_ah, covered_s, gaps, capacity_ah, top_count, top_dev, full_count, full_dev)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const StoredDay& stored : days) {
        const Result<qint64> key = batteryKey(db, stored.uniqueCode, true);
        if (!key)
            return failure(key.error());
        const insights::DaySummary& d = stored.summary;
        ins.bindValue(0, *key);
        // The day is stored as a Julian day number, a plain integer, so BETWEEN, MIN and ORDER BY
        // in the queries below follow the calendar.
        ins.bindValue(1, d.day.toJulianDay());
        ins.bindValue(2, d.chargedWh);
        ins.bindValue(3, d.dischargedWh);
        ins.bindValue(4, d.chargedAh);
        ins.bindValue(5, d.dischargedAh);
        ins.bindValue(6, d.coveredSeconds);
        ins.bindValue(7, d.gaps);
        // An unknown capacity (NaN or infinite) goes in as NULL, which readDays leaves at the
        // field's default and dayTotals leaves out of the cycles.
        ins.bindValue(8, std::isfinite(d.capacityAh) ? QVariant(d.capacityAh) : QVariant());
        ins.bindValue(9, d.topCount);
        ins.bindValue(10, d.topCount > 0 ? QVariant(packDeviations(d.topDeviationSumMv)) : QVariant());
        ins.bindValue(11, d.fullCount);
        ins.bindValue(12, d.fullCount > 0 ? QVariant(packDeviations(d.fullDeviationSumMv)) : QVariant());
        if (auto r = exec(ins, QStringLiteral("Cannot write a day summary")); !r)
            return r;
    }
    return {};
}

// Both ends are included and the days come oldest first. A code without a battery row makes the
// subquery NULL, which matches nothing: the result is an empty list, not an error.
Result<QList<insights::DaySummary>> HistoryStore::readDays(const QString& uniqueCode, const QDate& from,
                                                           const QDate& to) const {
    // The false keeps Qt from opening the connection here if it is closed.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT day, charged_wh, discharged_wh, charged_ah, discharged_ah, covered_s, gaps, capacity_ah,"
        " top_count, top_dev, full_count, full_dev FROM day_summary WHERE battery = (SELECT id FROM battery "
        "WHERE code = ?)"
        " AND day BETWEEN ? AND ? ORDER BY day"));
    q.addBindValue(uniqueCode);
    q.addBindValue(from.toJulianDay());
    q.addBindValue(to.toJulianDay());
    if (auto r = exec(q, QStringLiteral("Cannot read the day summaries")); !r)
        return failure(r.error());
    QList<insights::DaySummary> days;
    while (q.next()) {
        insights::DaySummary d;
        d.day = QDate::fromJulianDay(q.value(0).toLongLong());
        d.chargedWh = q.value(1).toDouble();
        d.dischargedWh = q.value(2).toDouble();
        d.chargedAh = q.value(3).toDouble();
        d.dischargedAh = q.value(4).toDouble();
        d.coveredSeconds = q.value(5).toLongLong();
        d.gaps = q.value(6).toInt();
        if (!q.value(7).isNull())
            d.capacityAh = q.value(7).toDouble();
        d.topCount = q.value(8).toInt();
        // The count decides whether the blob is read, matching the writer, which stores NULL for a
        // count of zero.
        if (d.topCount > 0)
            d.topDeviationSumMv = unpackDeviations(q.value(9).toByteArray());
        d.fullCount = q.value(10).toInt();
        if (d.fullCount > 0)
            d.fullDeviationSumMv = unpackDeviations(q.value(11).toByteArray());
        days.append(std::move(d));
    }
    return days;
}

Result<std::optional<QDate>> HistoryStore::firstDay(const QString& uniqueCode) const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.prepare(QStringLiteral(
        "SELECT MIN(day) FROM day_summary WHERE battery = (SELECT id FROM battery WHERE code = ?)"));
    q.addBindValue(uniqueCode);
    if (auto r = exec(q, QStringLiteral("Cannot read the day summaries")); !r)
        return failure(r.error());
    // MIN over no rows still returns one row, holding NULL, so the null check is what finds a
    // battery without summaries.
    if (!q.next() || q.value(0).isNull())
        return std::optional<QDate>();
    return std::optional<QDate>(QDate::fromJulianDay(q.value(0).toLongLong()));
}

// The day `before` itself is left out, so the recorder can add its open days on top without
// counting them twice.
Result<DayTotals> HistoryStore::dayTotals(const QString& uniqueCode, const QDate& before) const {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // TOTAL gives 0.0 where SUM would give NULL for no rows. Cycles divide each day's discharge by
    // that day's own capacity: 50 Ah at 100 Ah and 30 Ah at 120 Ah make 0.5 + 0.25 = 0.75. A day
    // without a positive capacity yields NULL and adds no cycles, though its energy still counts.
    q.prepare(QStringLiteral(
        "SELECT TOTAL(charged_wh), TOTAL(discharged_wh), TOTAL(discharged_ah),"
        " TOTAL(CASE WHEN capacity_ah > 0 THEN discharged_ah / capacity_ah END) FROM day_summary"
        " WHERE battery = (SELECT id FROM battery WHERE code = ?) AND day < ?"));
    q.addBindValue(uniqueCode);
    q.addBindValue(before.toJulianDay());
    if (auto r = exec(q, QStringLiteral("Cannot read the day totals")); !r)
        return failure(r.error());
    DayTotals totals;
    if (q.next()) {
        totals.chargedWh = q.value(0).toDouble();
        totals.dischargedWh = q.value(1).toDouble();
        totals.dischargedAh = q.value(2).toDouble();
        totals.cycles = q.value(3).toDouble();
    }
    return totals;
}

} // namespace history
