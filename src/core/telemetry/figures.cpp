#include "core/telemetry/figures.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace telemetry {

namespace {

// The catalogue by reply key, built once.
const QHash<QString, FigureId>& idsByKey() {
    static const QHash<QString, FigureId> ids = [] {
        QHash<QString, FigureId> result;
        for (const FigureEntry& entry : figureCatalog())
            result.insert(QString(entry.key), entry.id);
        return result;
    }();
    return ids;
}

} // namespace

Figures::Figures(const QJsonObject& object) : Figures() {
    m_count = int(object.size());
    const QHash<QString, FigureId>& ids = idsByKey();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (key.startsWith(kCellVoltagePrefix)) {
            m_cells.append(CellMember{key.sliced(kCellVoltagePrefix.size()), it.value()});
            continue;
        }
        const auto id = ids.constFind(key);
        if (id == ids.cend())
            continue;
        m_values[std::size_t(*id)] = it.value();
    }
}

std::optional<double> Figures::number(FigureId id) const {
    const QJsonValue& v = value(id);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

double Figures::numberOr(FigureId id, double fallback) const {
    const QJsonValue& v = value(id);
    return v.isDouble() ? v.toDouble() : fallback;
}

QJsonValue Figures::cell(int number) const {
    return cell(QString::number(number));
}

QJsonValue Figures::cell(QStringView suffix) const {
    for (const CellMember& member : m_cells)
        if (member.suffix == suffix)
            return member.value;
    return QJsonValue(QJsonValue::Undefined);
}

QList<CellVoltage> Figures::cellVoltages() const {
    QList<CellVoltage> cells;
    const QJsonValue& count = value(FigureId::cellCount);
    if (!count.isDouble() || m_cells.isEmpty())
        return cells;
    // A module reports at most a few dozen cells; a wild count must not make a long loop.
    const int n = int(std::clamp(count.toDouble(), 0.0, 64.0));
    cells.reserve(n);
    for (int i = 1; i <= n; ++i) {
        const QJsonValue v = cell(i);
        if (v.isDouble() && std::isfinite(v.toDouble()))
            cells.append(CellVoltage{i, v.toDouble()});
    }
    return cells;
}

QJsonObject Figures::toObject() const {
    QJsonObject object;
    for (const FigureEntry& entry : figureCatalog())
        if (has(entry.id))
            object.insert(entry.key, value(entry.id));
    for (const CellMember& member : m_cells)
        object.insert(kCellVoltagePrefix + member.suffix, member.value);
    return object;
}

} // namespace telemetry
