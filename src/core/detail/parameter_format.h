#pragma once

#include "core/platform/result.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The BMS parameter page's data and texts: the parameter set as the reply wrote it (so that 100
// and 100.0 stay apart), the two groups and the cell-resistance card.
namespace detail {

// One parameter value, kept with the form the reply wrote it in.
struct ParameterValue {
    enum class Kind { null, integer, real, text, other } kind = Kind::null;
    double number = 0; // integer and real
    QString text;      // integer: its digits; text: the text; other: its JSON text

    static ParameterValue null() { return {}; }
    static ParameterValue integer(qint64 n) { return {Kind::integer, double(n), QString::number(n)}; }
    static ParameterValue real(double d) { return {Kind::real, d, {}}; }
    static ParameterValue fromText(const QString& t) { return {Kind::text, 0, t}; }
};

using ParameterSet = QMap<QString, ParameterValue>;

// Reads a 200 reply: charset of the Content-Type, bare nan words as 0, then JSON. A `sensor`
// object is the set; otherwise the reply must itself be an object. Fails otherwise.
Result<ParameterSet> readParameterReply(const QByteArray& body, const QByteArray& contentType);

// Label and description of a key ("Cell Count", "Number of cells connected in series."); the
// key itself and no description for a key outside the table.
QString parameterLabel(const QString& key);
QString parameterDescription(const QString& key);

// The keys of the two groups, in display order.
QStringList basicParameterKeys();
QStringList advancedParameterKeys();

// The value text: "--" for null or empty text; whole-number keys with 0 decimals; other numbers
// as written (an integer as its digits, a real in its shortest form keeping ".0").
QString parameterValueText(const QString& key, const ParameterValue& value);

struct ParameterRow {
    QString key;
    QString label;
    QString description; // empty: none
    QString value;
};

struct ParameterGroup {
    QString title;
    QList<ParameterRow> rows;
};

// The groups that have rows, "Basic Settings" before "Advanced Settings".
QList<ParameterGroup> parameterGroups(const ParameterSet& parameters);

// The resistance keys: cell_resistance_1..n for a cell_count n above 0 (present or not), else
// every cell_resistance_ key present, ordered by its number.
QStringList cellResistanceKeys(const ParameterSet& parameters);

enum class ResistanceRank { normal, lowest, highest };

struct ResistanceRow {
    QString label; // "Cell Resistance 3"
    QString value; // "0.250 Ω", "-- Ω" when absent or unreadable
    ResistanceRank rank = ResistanceRank::normal;

    QString accessibleText() const; // "Cell Resistance 3: 0.250 Ω, lowest"
};

// The rows of the resistance card; none means "No resistance data.".
QList<ResistanceRow> resistanceRows(const ParameterSet& parameters);

} // namespace detail
