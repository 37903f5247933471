/*
 * Keeps the part of a battery's reply that the application knows: one slot per catalog figure,
 * indexed by FigureId, and a list of cell voltages held as key suffix and value. A Qt object and a
 * parsed nlohmann tree both fill these same stores, and the cells end up in the same order either
 * way. Values stay JSON values as received, so the numeric readers test the type on each access.
 */
#include "core/telemetry/figures.h"

#include "core/platform/json.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

namespace telemetry {

Figures::Figures(const QJsonObject& object) : Figures() {
    // Counts the members of the source object, including keys that match no figure or cell and are
    // not stored.
    m_count = int(object.size());
    if (object.isEmpty())
        return;
    // Looked up by key, which reads no key into a string of its own.
    for (const FigureEntry& entry : figureCatalog()) {
        const auto it = object.constFind(entry.key);
        if (it != object.constEnd())
            m_values[std::size_t(entry.id)] = it.value();
    }
    // The object keeps its keys sorted, so the cells are one run: find its start by halving.
    qsizetype low = 0;
    qsizetype high = object.size();
    // Ends with `low` at the first key not below the prefix. For capacity_remaining, cell_count,
    // cell_voltage_1, current the range 0 to 4 shrinks to 0 to 2, then to 2 to 2, so the run
    // starts at index 2. If no such key exists, `low` equals the size and the next loop does
    // nothing.
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if ((object.constBegin() + middle).key() < kCellVoltagePrefix)
            low = middle + 1;
        else
            high = middle;
    }
    for (auto it = object.constBegin() + low; it != object.constEnd(); ++it) {
        const QString key = it.key();
        if (!key.startsWith(kCellVoltagePrefix))
            break;
        m_cells.append(CellMember{key.sliced(kCellVoltagePrefix.size()), it.value()});
    }
}

Figures Figures::fromJson(const nlohmann::json& object) {
    Figures figures;
    if (!object.is_object())
        return figures;
    figures.m_count = int(object.size());
    const std::string_view prefix(kCellVoltagePrefix.data(), std::size_t(kCellVoltagePrefix.size()));
    const auto catalog = figureCatalog();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (std::string_view(key).starts_with(prefix)) {
            figures.m_cells.append(CellMember{
                QString::fromUtf8(key.data() + prefix.size(), qsizetype(key.size() - prefix.size())),
                toQJsonValue(it.value())});
            // Cell keys have no row in the catalog, so the search below is skipped for them.
            continue;
        }
        const auto entry = std::find_if(catalog.begin(), catalog.end(), [&key](const FigureEntry& e) {
            return std::string_view(e.key.data(), std::size_t(e.key.size())) == key;
        });
        if (entry != catalog.end())
            figures.m_values[std::size_t(entry->id)] = toQJsonValue(it.value());
    }
    // The parser orders keys by their UTF-8 bytes, Qt's objects by UTF-16: keep Qt's order.
    std::stable_sort(figures.m_cells.begin(), figures.m_cells.end(),
                     [](const CellMember& a, const CellMember& b) { return a.suffix < b.suffix; });
    return figures;
}

// An absent figure, a null and a text all give nullopt, so a caller can tell a real 0 from no
// number.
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

// The number is matched as plain decimal text: 1 finds cell_voltage_1 but not cell_voltage_01.
QJsonValue Figures::cell(int number) const {
    return cell(QString::number(number));
}

QJsonValue Figures::cell(QStringView suffix) const {
    for (const CellMember& member : m_cells)
        if (member.suffix == suffix)
            return member.value;
    // Undefined marks an absent cell, as distinct from one that was sent as null.
    return QJsonValue(QJsonValue::Undefined);
}

// Asks for the cells by number because the stored order is that of text, with "10" before "2".
// Without a numeric cell count the list is empty, even if cells were received.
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
        // Cells that are absent or not finite numbers are skipped, so the list may be shorter than
        // the count; use `number`, not the index, to identify a cell.
        if (v.isDouble() && std::isfinite(v.toDouble()))
            cells.append(CellVoltage{i, v.toDouble()});
    }
    return cells;
}

// Rebuilds an object from the stored members alone, so it can have fewer keys than the reply it
// came from.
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
