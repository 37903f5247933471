/*
 * Keeps served requests in memory as a numbered list trimmed at the old end, and formats single
 * records as log lines.
 */
#include "sim/request_log.h"

namespace zsim {

QString serverKindName(ServerKind kind) {
    switch (kind) {
    case ServerKind::cloud:
        return QStringLiteral("cloud");
    case ServerKind::module:
        return QStringLiteral("module");
    case ServerKind::moduleUpgrade:
        return QStringLiteral("module-upgrade");
    case ServerKind::echo:
        return QStringLiteral("echo");
    case ServerKind::setup:
        return QStringLiteral("setup");
    }
    // Reached only for a value outside the enumerators; without a default case, compilers can warn
    // when a new kind is not handled.
    return {};
}

// The returned reference points into m_records, so copy the record if it is needed after the next
// add() or clear().
const RequestRecord& RequestLog::add(RequestRecord record) {
    record.sequence = ++m_sequence;
    m_records.append(std::move(record));
    // Trimming leaves the numbers alone: after 10,001 additions without a clear() the list holds
    // sequences 2 to 10,001.
    if (m_records.size() > kMaxEntries)
        m_records.remove(0, m_records.size() - kMaxEntries);
    return m_records.last();
}

QList<RequestRecord> RequestLog::servedBy(ServerKind server, const QString& path) const {
    QList<RequestRecord> out;
    for (const RequestRecord& r : m_records)
        if (r.server == server && (path.isEmpty() || r.path == path))
            out.append(r);
    return out;
}

QString RequestRecord::toLine() const {
    QString line = serverKindName(server) + QLatin1Char(' ') + localAddress + QLatin1Char(':') +
                   QString::number(localPort) + QLatin1Char(' ') + QString::fromLatin1(method) +
                   QLatin1Char(' ') + path;
    if (!query.isEmpty())
        line += QLatin1Char('?') + query;
    line += QStringLiteral(" -> ") + (status == 0 ? QStringLiteral("no reply") : QString::number(status));
    if (delayMs > 0)
        line += QStringLiteral(" after %1 ms").arg(delayMs);
    if (!faults.isEmpty())
        line += QStringLiteral(" [fault ") + faults.join(QLatin1Char(',')) + QLatin1Char(']');
    return line;
}

} // namespace zsim
