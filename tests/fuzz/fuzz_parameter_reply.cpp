// A 200 reply as the parameter page's poll meets it (para.php of the cloud server or a module's
// /data): detail::readParameterReply, then every text the page builds from the set it read
// (groups and rows, resistance keys and rows).
//
// The first byte chooses the Content-Type header as in the reply_decoder target (bits 0-2; 7: the
// header is the text up to the first line break, the body what follows); the rest is the body.
// Seeds stay readable: 'A' is a reply in UTF-8, 'G' one whose header line comes first.
#include "core/detail/parameter_format.h"
#include "core/telemetry/protocol.h"
#include "fuzz_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace detail;

namespace {

const QLatin1String kResistancePrefix("cell_resistance_");
constexpr qint64 kMostCells = 10000;

QStringList sorted(QStringList keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Each value keeps the form the reply wrote it in, as the same reply decoded for the dashboard
// shows it (Qt's form, which holds 1.0 as 1 but keeps the number).
void checkValue(const QString& key, const ParameterValue& value, const QJsonValue& written) {
    using Kind = ParameterValue::Kind;
    switch (written.type()) {
    case QJsonValue::Null:
        FUZZ_CHECK(value.kind == Kind::null, key);
        break;
    case QJsonValue::Double:
        FUZZ_CHECK(value.kind == Kind::integer || value.kind == Kind::real, key);
        FUZZ_CHECK(value.number == written.toDouble(), key);
        if (value.kind == Kind::integer) {
            bool ok = false;
            FUZZ_CHECK(!value.text.isEmpty() && value.text.toDouble(&ok) == value.number && ok, value.text);
            FUZZ_CHECK(!value.text.contains(u'.') && !value.text.contains(u'e'), value.text);
        }
        break;
    case QJsonValue::String:
        FUZZ_CHECK(value.kind == Kind::text && value.text == written.toString(), key);
        break;
    default: // booleans, lists, objects: their JSON text
        FUZZ_CHECK(value.kind == Kind::other && !value.text.isEmpty(), key);
        break;
    }
}

void checkValueText(const QString& key, const ParameterValue& value, bool wholeNumberKey) {
    using Kind = ParameterValue::Kind;
    const QString text = parameterValueText(key, value);
    FUZZ_CHECK(!text.isEmpty(), key);
    switch (value.kind) {
    case Kind::null:
        FUZZ_CHECK(text == QLatin1String("--"), text);
        break;
    case Kind::integer:
    case Kind::other:
        FUZZ_CHECK(text == value.text, text);
        break;
    case Kind::text:
        FUZZ_CHECK(text == (value.text.isEmpty() ? QStringLiteral("--") : value.text), text);
        break;
    case Kind::real:
        if (wholeNumberKey) {
            FUZZ_CHECK(text == QString::number(value.number, 'f', 0), text);
        } else {
            // The shortest text that reads back to the same number, a whole one keeping ".0".
            bool ok = false;
            FUZZ_CHECK(text.toDouble(&ok) == value.number && ok, text);
            FUZZ_CHECK(text.contains(u'.') || text.contains(u'e'), text);
        }
        break;
    }
}

void checkGroups(const ParameterSet& set) {
    const QList<ParameterGroup> groups = parameterGroups(set);
    QList<ParameterGroup> expected;
    const std::pair<QString, QStringList> wanted[] = {
        {QStringLiteral("Basic Settings"), basicParameterKeys()},
        {QStringLiteral("Advanced Settings"), advancedParameterKeys()}};
    qsizetype next = 0;
    for (const auto& [title, keys] : wanted) {
        QStringList present;
        for (const QString& key : keys)
            if (set.contains(key))
                present << key;
        if (present.isEmpty())
            continue; // a group without rows is left out
        FUZZ_CHECK(next < groups.size() && groups.at(next).title == title, title);
        const QList<ParameterRow>& rows = groups.at(next).rows;
        FUZZ_CHECK(rows.size() == present.size(), title);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const ParameterRow& row = rows.at(i);
            FUZZ_CHECK(row.key == present.at(i), row.key);
            FUZZ_CHECK(row.label == parameterLabel(row.key) && row.label != row.key, row.label);
            FUZZ_CHECK(row.value == parameterValueText(row.key, set.value(row.key)), row.value);
        }
        ++next;
    }
    FUZZ_CHECK(next == groups.size(), QString::number(groups.size()));
}

// The cell count as the page reads it: a number's integer part, a text holding a whole number.
qint64 cellCount(const ParameterSet& set) {
    const auto it = set.constFind(QStringLiteral("cell_count"));
    if (it == set.cend())
        return 0;
    if (it->kind == ParameterValue::Kind::integer || it->kind == ParameterValue::Kind::real) {
        const double whole = std::trunc(it->number);
        return std::abs(whole) <= double(kMostCells) ? qint64(whole) : 0;
    }
    if (it->kind == ParameterValue::Kind::text) {
        bool ok = false;
        const qint64 n = it->text.trimmed().toLongLong(&ok);
        return ok && n <= kMostCells ? n : 0;
    }
    return 0;
}

// A resistance: the value read as a decimal number; absent or unreadable is infinity.
double resistance(const ParameterSet& set, const QString& key) {
    const auto it = set.constFind(key);
    if (it == set.cend())
        return std::numeric_limits<double>::infinity();
    if (it->kind == ParameterValue::Kind::integer || it->kind == ParameterValue::Kind::real)
        return it->number;
    if (it->kind == ParameterValue::Kind::text) {
        bool ok = false;
        const double d = it->text.trimmed().toDouble(&ok);
        if (ok && !std::isnan(d))
            return d;
    }
    return std::numeric_limits<double>::infinity();
}

// "cell_resistance_3" -> "Cell Resistance 3": each "_"-separated piece capitalised.
QString capitalised(const QString& key) {
    QStringList pieces = key.split(u'_');
    for (QString& piece : pieces)
        if (!piece.isEmpty())
            piece[0] = piece.at(0).toUpper();
    return pieces.join(u' ');
}

void checkResistances(const ParameterSet& set) {
    const QStringList keys = cellResistanceKeys(set);
    const qint64 n = cellCount(set);
    if (n > 0) {
        FUZZ_CHECK(keys.size() == n, QString::number(keys.size()));
        for (qsizetype i = 0; i < keys.size(); ++i)
            FUZZ_CHECK(keys.at(i) == kResistancePrefix + QString::number(i + 1), keys.at(i));
    } else {
        QStringList present;
        for (auto it = set.cbegin(); it != set.cend(); ++it)
            if (it.key().startsWith(kResistancePrefix))
                present << it.key();
        FUZZ_CHECK(sorted(keys) == sorted(present), keys.join(u','));
        const auto number = [](const QString& key) {
            bool ok = false;
            const qint64 v = key.mid(key.lastIndexOf(u'_') + 1).toLongLong(&ok);
            return ok ? v : 0;
        };
        for (qsizetype i = 1; i < keys.size(); ++i)
            FUZZ_CHECK(number(keys.at(i - 1)) <= number(keys.at(i)), keys.at(i - 1) + u' ' + keys.at(i));
    }

    const QList<ResistanceRow> rows = resistanceRows(set);
    FUZZ_CHECK(rows.size() == keys.size(), QString::number(rows.size()));
    if (rows.isEmpty())
        return;
    QList<double> values;
    for (const QString& key : keys)
        values << resistance(set, key);
    const double lowest = *std::min_element(values.cbegin(), values.cend());
    const double highest = *std::max_element(values.cbegin(), values.cend());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ResistanceRow& row = rows.at(i);
        const double v = values.at(i);
        FUZZ_CHECK(row.label == capitalised(keys.at(i)), row.label);
        const QString shown =
            std::isinf(v) ? QStringLiteral("-- Ω") : QString::number(v, 'f', 3) + QStringLiteral(" Ω");
        FUZZ_CHECK(row.value == shown, row.value + QLatin1String(" != ") + shown);
        // The minimum over all values (infinities included) is red; otherwise the maximum green.
        const ResistanceRank rank = v == lowest    ? ResistanceRank::lowest
                                    : v == highest ? ResistanceRank::highest
                                                   : ResistanceRank::normal;
        FUZZ_CHECK(row.rank == rank, row.accessibleText());
        FUZZ_CHECK(row.accessibleText().startsWith(row.label + QLatin1String(": ") + row.value),
                   row.accessibleText());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    QByteArray contentType;
    QByteArray body = fuzz::bytes(data + 1, size - 1);
    if ((selector & 0x07) == 7) {
        const qsizetype lineEnd = body.indexOf('\n');
        contentType = lineEnd < 0 ? body : body.left(lineEnd);
        body = lineEnd < 0 ? QByteArray() : body.mid(lineEnd + 1);
    } else {
        contentType = fuzz::kContentTypes[selector & 0x07];
    }

    const Result<ParameterSet> set = readParameterReply(body, contentType);
    // The same body decoded as every poll decodes it: charset, bare nan words as 0, then JSON.
    const Result<telemetry::DecodedReply> decoded = telemetry::decodeReply(body, contentType, true);
    const bool isObject = decoded && decoded->value.isObject();
    FUZZ_CHECK(bool(set) == isObject, set ? QStringLiteral("read") : set.error());
    if (!set) {
        FUZZ_CHECK(!set.error().isEmpty(), QStringLiteral("failure without a reason"));
        return 0;
    }

    // A `sensor` object is the set; otherwise the reply object itself.
    const QJsonObject top = decoded->value.toObject();
    const QJsonObject source =
        top.value(QLatin1String("sensor")).isObject() ? top.value(QLatin1String("sensor")).toObject() : top;
    FUZZ_CHECK(sorted(set->keys()) == sorted(source.keys()), set->keys().join(u','));
    const QStringList wholeNumberKeys = {QStringLiteral("cell_count"),
                                         QStringLiteral("total_battery_capacity_setting"),
                                         QStringLiteral("total_battery_capacity"),
                                         QStringLiteral("charge_overtemperature_protection"),
                                         QStringLiteral("charge_overtemperature_protection_recovery"),
                                         QStringLiteral("discharge_overtemperature_protection"),
                                         QStringLiteral("discharge_overtemperature_protection_recovery"),
                                         QStringLiteral("charge_undertemperature_protection"),
                                         QStringLiteral("charge_undertemperature_protection_recovery"),
                                         QStringLiteral("power_tube_overtemperature_protection"),
                                         QStringLiteral("power_tube_overtemperature_protection_recovery")};
    for (auto it = set->cbegin(); it != set->cend(); ++it) {
        checkValue(it.key(), it.value(), source.value(it.key()));
        checkValueText(it.key(), it.value(), wholeNumberKeys.contains(it.key()));
        // Keys outside the table show as themselves, without a description.
        if (!basicParameterKeys().contains(it.key()) && !advancedParameterKeys().contains(it.key()))
            FUZZ_CHECK(parameterLabel(it.key()) == it.key() && parameterDescription(it.key()).isEmpty(),
                       it.key());
    }
    checkGroups(*set);
    checkResistances(*set);
    return 0;
}
