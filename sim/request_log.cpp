#include "sim/request_log.h"

namespace zsim {

QString serverKindName(ServerKind kind) {
    switch (kind) {
    case ServerKind::Cloud:
        return QStringLiteral("cloud");
    case ServerKind::Module:
        return QStringLiteral("module");
    case ServerKind::ModuleUpgrade:
        return QStringLiteral("module-upgrade");
    case ServerKind::Echo:
        return QStringLiteral("echo");
    case ServerKind::Setup:
        return QStringLiteral("setup");
    }
    return {};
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
