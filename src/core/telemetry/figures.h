#pragma once

#include "core/telemetry/figure_catalog.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

namespace telemetry {

// The figures of one reply, held by catalogue entry: what the card, the detail page, the rules,
// the history and the outputs read. Each value stays as the reply wrote it (a number, a text, a
// boolean, null), so that every reader keeps its own rule for a value of the wrong kind; absent
// figures are undefined. The cells are every `cell_voltage_<suffix>` member, in the order of their
// keys. Members that are neither are not kept.
class Figures {
public:
    Figures() { m_values.fill(QJsonValue(QJsonValue::Undefined)); }
    // Reads a reply's figure object (a module's top-level object, a cloud reply's `sensor`).
    // Not explicit: the decoders and tests hand their objects over as they are.
    Figures(const QJsonObject& object); // NOLINT(google-explicit-constructor)
    // The same from the parser's object (a reply decoder's path, with no Qt object in between).
    static Figures fromJson(const nlohmann::json& object);

    // The object read had no member at all (kept or not).
    bool isEmpty() const { return m_count == 0; }

    // The value as the reply wrote it; undefined when absent.
    const QJsonValue& value(FigureId id) const { return m_values[std::size_t(id)]; }
    bool has(FigureId id) const { return !value(id).isUndefined(); }
    // The value when it is a JSON number.
    std::optional<double> number(FigureId id) const;
    // The value when it is a JSON number, else `fallback`.
    double numberOr(FigureId id, double fallback = 0) const;

    // One `cell_voltage_<suffix>` member.
    struct CellMember {
        QString suffix;
        QJsonValue value;
        friend bool operator==(const CellMember&, const CellMember&) = default;
    };
    // Every cell member, in the order of their keys as text.
    const QList<CellMember>& cellMembers() const { return m_cells; }
    // The value of `cell_voltage_<number>`, the suffix written as plain digits; undefined when absent.
    QJsonValue cell(int number) const;
    // The value of `cell_voltage_<suffix>`, the suffix as written; undefined when absent.
    QJsonValue cell(QStringView suffix) const;
    // Cells 1 ... `cell_count` (at most 64) that hold a finite number.
    QList<CellVoltage> cellVoltages() const;

    // The same figures with every value (cells included) replaced by `change(value)`: how a
    // reader applies its own rule for figures the BMS did not provide.
    template <typename Change> Figures transformed(Change change) const {
        Figures result = *this;
        for (QJsonValue& v : result.m_values)
            if (!v.isUndefined())
                v = change(std::as_const(v));
        for (CellMember& member : result.m_cells)
            member.value = change(std::as_const(member.value));
        return result;
    }

    // The figure object these figures were read from, without the members not kept.
    QJsonObject toObject() const;

    // The same figures and cells (members that were not kept do not count).
    friend bool operator==(const Figures& a, const Figures& b) {
        return a.m_values == b.m_values && a.m_cells == b.m_cells;
    }

private:
    std::array<QJsonValue, kFigureIdCount> m_values;
    QList<CellMember> m_cells;
    int m_count = 0; // members of the object read
};

} // namespace telemetry
