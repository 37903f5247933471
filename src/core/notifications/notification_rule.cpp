/*
 * Turns stored rule text into records and back, and answers what a rule's sensor is called, which
 * values it allows and which figure it reads. Decoding checks the text with parseJson(), parses it
 * again in stored order and reads each element with fromJson(); encoding walks the same way
 * through toJson(). Sensor lookups share one constant table, built at first use. Evaluation takes
 * another path: sensorFigure() maps the label text to a SensorFigure, which then supplies key,
 * value, unit and decimals. findStoredRule() finds a rule again in a list that may have been
 * edited meanwhile.
 */
#include "core/notifications/notification_rule.h"

#include "core/insights/insights.h"

#include <cmath>

#include "core/platform/json.h"

#include <QHash>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
using telemetry::FigureId;

namespace {

// Whether a list or object nests more than `levels` levels deep. Recurses at most `levels` deep.
bool nestedDeeperThan(const ordered_json& value, int levels) {
    // Scalars add no level, so this test comes before the one on `levels`. With `levels` 1, [5]
    // passes, while [[5]] reaches the inner list with 0 left and counts as too deep; an empty
    // inner list does too.
    if (!value.is_structured())
        return false;
    if (levels == 0)
        return true;
    for (const ordered_json& item : value)
        if (nestedDeeperThan(item, levels - 1))
            return true;
    return false;
}

// A value's JSON text for a reason. The rule evaluation reads the stored list without a depth
// limit, and converting or writing a value walks it recursively: an element nested tens of
// thousands of levels deep (a damaged or hand-edited file) would run off the end of the stack, so
// one nested deeper than any reader here accepts is named, not written.
QString reasonText(const ordered_json& value) {
    if (nestedDeeperThan(value, kMaxJsonDepth))
        return QStringLiteral("%1 nested deeper than %2 levels")
            .arg(value.is_array() ? QStringLiteral("a list") : QStringLiteral("an object"))
            .arg(kMaxJsonDepth);
    // Converting to the unordered type sorts an object's members by key, so a reason can show them
    // in another order than the store.
    return jsonTextForLog(nlohmann::json(value));
}

// Makes a missing member and an explicit null look the same to the readers below. The pointer
// refers into `object`, so it must not outlive it.
const ordered_json* member(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A text member: absent or null gives the default, a string its value, anything else fails.
Result<QString> textMember(const ordered_json& object, const char* key, const QString& absent) {
    const ordered_json* value = member(object, key);
    if (!value)
        return absent;
    if (!value->is_string())
        return failure(QStringLiteral("%1 is not a string: %2").arg(QLatin1String(key), reasonText(*value)));
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// An index member: an integer inside [0, count), otherwise the default.
int indexMember(const ordered_json& object, const char* key, int count, int absent) {
    const ordered_json* value = member(object, key);
    // A real number such as 1.0 is not an integer here and gives the default.
    if (!value || !value->is_number_integer())
        return absent;
    // The range is checked at 64 bits before narrowing: 4294967297 cast to int first would
    // typically become 1 and pass as a valid index.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() < static_cast<std::uint64_t>(count) ? value->get<int>() : absent;
    const std::int64_t n = value->get<std::int64_t>();
    return n >= 0 && n < count ? static_cast<int>(n) : absent;
}

// The weakest cell's deviation at the top of charge (from the history's day summaries).
constexpr QLatin1String kWeakestCellKey{"weakest_cell_deviation"};

// `keys` holds the sensors in offered order, the two label hashes map both ways, and `rules` is
// independent of them: some offered sensors have no range row, and some rows, such as
// cycle_capacity, belong to keys that are not offered.
struct SensorTables {
    QStringList keys;
    QHash<QString, QString> labels;
    QHash<QString, QString> keysByLabel;
    QHash<QString, SensorRule> rules;

    // A sensor that watches a figure of the catalogue has the figure's key.
    static QString keyOf(FigureId id) { return QString(telemetry::figureEntry(id).key); }

    SensorTables() {
        // The order of these calls is the order of keys(), and the first one is the default that
        // fromJson() uses for an absent sensorType.
        add(keyOf(FigureId::stateOfCharge), QStringLiteral("State Of Charge"));
        for (int n = 1; n <= 24; ++n)
            add(QStringLiteral("cell_%1_voltage").arg(n), QStringLiteral("Cell Voltage %1").arg(n));
        add(keyOf(FigureId::deltaCellVoltage), QStringLiteral("Delta Cell Voltage"));
        add(keyOf(FigureId::maxVoltageCell), QStringLiteral("Max Voltage Cell"));
        add(keyOf(FigureId::minVoltageCell), QStringLiteral("Min Voltage Cell"));
        add(keyOf(FigureId::totalVoltage), QStringLiteral("Total Voltage"));
        add(keyOf(FigureId::current), QStringLiteral("Current"));
        add(keyOf(FigureId::chargingPower), QStringLiteral("Charging Power"));
        add(keyOf(FigureId::dischargingPower), QStringLiteral("Discharging Power"));
        add(keyOf(FigureId::power), QStringLiteral("Power"));
        add(QString(kWeakestCellKey), QStringLiteral("Weakest Cell Deviation"));

        // Each row is minimum, maximum, decimals. A sensor without a row gets no range from rule()
        // and an empty rangeHint().
        rules.insert(keyOf(FigureId::stateOfCharge), {0, 100, 0});
        rules.insert(keyOf(FigureId::totalVoltage), {0, 60, 2});
        rules.insert(QStringLiteral("cycle_capacity"), {0, 9999, 0});
        rules.insert(QStringLiteral("temperature_env"), {0, 150, 0});
        rules.insert(QStringLiteral("temperature_mos"), {0, 150, 0});
        for (int n = 1; n <= 24; ++n)
            rules.insert(QStringLiteral("cell_%1_voltage").arg(n), {0, 4, 1});
        rules.insert(QString(kWeakestCellKey), {0, 500, 0});
    }

    // Keys and labels must both be unique: a repeated label would make keysByLabel point to the
    // later key, and a repeated key would be listed twice.
    void add(const QString& key, const QString& label) {
        keys << key;
        labels.insert(key, label);
        keysByLabel.insert(label, key);
    }
};

// A function-local static is built on the first call, with initialisation guarded against
// concurrent callers. It is constant afterwards, so references handed out by keys() stay valid
// until the program ends.
const SensorTables& tables() {
    static const SensorTables t;
    return t;
}

// A decimal number with at least one decimal place: 0 -> "0.0", 60 -> "60.0", 3.65 -> "3.65".
QString plainDecimal(double value) {
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // The test for 'n' keeps "nan" and "inf" from getting a decimal place appended.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')))
        text += QLatin1String(".0");
    return text;
}

} // namespace

// Starts from the struct's defaults, overwrites what it can read and stops at the first text
// member of the wrong type. Members not read here, such as lastTriggeredDate, are not in the
// record, so code that has to keep them must work on the JSON object itself.
Result<NotificationRule> NotificationRule::fromJson(const ordered_json& object) {
    if (!object.is_object())
        return failure(QStringLiteral("a rule is not a JSON object: %1").arg(reasonText(object)));
    NotificationRule rule;
    if (const ordered_json* id = member(object, "ruleId"); id && id->is_number_integer())
        rule.ruleId = id->is_number_unsigned() ? static_cast<qint64>(id->get<std::uint64_t>())
                                               : static_cast<qint64>(id->get<std::int64_t>());
    const Result<QString> code = textMember(object, "batteryUniqueCode", {});
    if (!code)
        return failure(code.error());
    rule.batteryUniqueCode = *code;
    // The 2 is the number of triggers and must grow with the enum; a stored index of 2 gives
    // discharge.
    rule.stateTrigger = static_cast<BatteryStateTrigger>(
        indexMember(object, "stateTrigger", 2, static_cast<int>(BatteryStateTrigger::discharge)));
    // The default replaces an absent or null sensor; an empty string is a present value and stays
    // empty.
    const Result<QString> sensor = textMember(object, "sensorType", sensors::keys().constFirst());
    if (!sensor)
        return failure(sensor.error());
    rule.sensorType = *sensor;
    // Integers are accepted as well, so 80 is read as 80.0. The sensor's allowed range is not
    // applied here.
    if (const ordered_json* threshold = member(object, "thresholdValue"); threshold && threshold->is_number())
        rule.thresholdValue = threshold->get<double>();
    const Result<QString> message = textMember(object, "customMessage", {});
    if (!message)
        return failure(message.error());
    rule.customMessage = *message;
    // As with the trigger, 3 is the number of recurrences; 3 or -1 in the store gives always.
    rule.recurrence = static_cast<NotificationRecurrence>(
        indexMember(object, "recurrence", 3, static_cast<int>(NotificationRecurrence::always)));
    // Just a JSON boolean counts: 0 or "false" leaves the rule active.
    if (const ordered_json* active = member(object, "isActive"); active && active->is_boolean())
        rule.isActive = active->get<bool>();
    return rule;
}

ordered_json NotificationRule::toJson() const {
    ordered_json object = ordered_json::object();
    if (ruleId)
        object["ruleId"] = static_cast<std::int64_t>(*ruleId);
    object["batteryUniqueCode"] = batteryUniqueCode.toStdString();
    // Enums are stored as their numbers, so renumbering an enumerator changes the meaning of lists
    // already stored.
    object["stateTrigger"] = static_cast<int>(stateTrigger);
    object["sensorType"] = sensorType.toStdString();
    object["thresholdValue"] = static_cast<double>(thresholdValue);
    object["customMessage"] = customMessage.toStdString();
    object["recurrence"] = static_cast<int>(recurrence);
    object["isActive"] = isActive;
    return object;
}

// All or nothing: one element that cannot be read fails the whole list, and no partial list is
// returned.
Result<QList<NotificationRule>> decodeNotificationRules(const QString& stored) {
    const QByteArray utf8 = stored.toUtf8();
    // parseJson first: it bounds the nesting and gives a readable reason; the ordered reader
    // then keeps the members in their stored order.
    if (const Result<nlohmann::json> checked = parseJson(utf8); !checked)
        return failure(checked.error());
    // With exceptions turned off, a parse error yields a discarded value, which is no array and so
    // ends in the failure below.
    const ordered_json list = ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!list.is_array())
        return failure(QStringLiteral("the stored rules are not a JSON list"));
    QList<NotificationRule> rules;
    rules.reserve(static_cast<qsizetype>(list.size()));
    for (const ordered_json& element : list) {
        Result<NotificationRule> rule = NotificationRule::fromJson(element);
        if (!rule)
            return failure(rule.error());
        rules << *rule;
    }
    return rules;
}

QString encodeNotificationRules(const QList<NotificationRule>& rules) {
    ordered_json list = ordered_json::array();
    for (const NotificationRule& rule : rules)
        list.push_back(rule.toJson());
    // Writes compact text with non-ASCII characters left as UTF-8. The replace handler substitutes
    // invalid bytes, where the default handler would throw.
    return QString::fromStdString(list.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

QString triggerLabel(BatteryStateTrigger trigger) {
    return trigger == BatteryStateTrigger::charge ? QStringLiteral("Charging")
                                                  : QStringLiteral("Discharging");
}

// There is no default branch, so compilers that check enum switches can point out a new
// recurrence; a value outside the enum falls through to "Always".
QString recurrenceLabel(NotificationRecurrence recurrence) {
    switch (recurrence) {
    case NotificationRecurrence::daily:
        return QStringLiteral("Daily");
    case NotificationRecurrence::once:
        return QStringLiteral("Once");
    case NotificationRecurrence::always:
        break;
    }
    return QStringLiteral("Always");
}

namespace sensors {

const QStringList& keys() {
    return tables().keys;
}

std::optional<QString> label(const QString& key) {
    const auto it = tables().labels.constFind(key);
    if (it == tables().labels.constEnd())
        return std::nullopt;
    return *it;
}

QString displayText(const QString& sensorType) {
    return label(sensorType).value_or(sensorType);
}

// The match is exact, including case and spaces.
std::optional<QString> keyForLabel(const QString& text) {
    const auto it = tables().keysByLabel.constFind(text);
    if (it == tables().keysByLabel.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<SensorRule> rule(const QString& key) {
    const auto it = tables().rules.constFind(key);
    if (it == tables().rules.constEnd())
        return std::nullopt;
    return *it;
}

// For total_voltage's row {0, 60, 2} the hint ends in "0.0 – 60.0 (2 decimals)": the bounds are
// written in shortest form, not with the row's decimals.
QString rangeHint(const QString& key) {
    const std::optional<SensorRule> r = rule(key);
    if (!r)
        return {};
    const QString precision = r->decimals == 0   ? QStringLiteral("whole number only")
                              : r->decimals == 1 ? QStringLiteral("1 decimal")
                                                 : QStringLiteral("%1 decimals").arg(r->decimals);
    return QStringLiteral("Allowed sensor values: %1 – %2 (%3)")
        .arg(plainDecimal(r->min), plainDecimal(r->max), precision);
}

// The weakest cell is tested first because it has no `figure` either and would otherwise pass for
// a cell with an empty suffix. A cell's key has the reply's form, cell_voltage_7, unlike the
// editor's cell_7_voltage.
QString SensorFigure::key() const {
    if (weakestCell)
        return kWeakestCellKey;
    return figure ? QString(telemetry::figureEntry(*figure).key) : telemetry::kCellVoltagePrefix + cellSuffix;
}

// Without an insight the weakest cell's deviation is undefined; the other sensors are unaffected.
QJsonValue SensorFigure::valueIn(const telemetry::Figures& figures) const {
    return valueIn(figures, nullptr);
}

QJsonValue SensorFigure::valueIn(const telemetry::Figures& figures,
                                 const insights::BatteryInsight* insight) const {
    if (weakestCell) {
        // Undefined is no number, so the evaluation skips the rule for now and keeps the previous
        // value for the next comparison.
        if (!insight || insight->cells.weakestCell <= 0)
            return QJsonValue(QJsonValue::Undefined);
        // The sign is dropped: a cell at -12 mV and one at +12 mV both give 12, so a threshold
        // applies to the distance in either direction.
        return std::abs(insight->cells.weakestDeviationMv);
    }
    return figure ? figures.value(*figure) : figures.cell(cellSuffix);
}

std::optional<SensorFigure> sensorFigure(const QString& sensorType) {
    // These texts must equal the labels in SensorTables, character for character; a label changed
    // on one side stops resolving.
    static const std::pair<QLatin1String, FigureId> kWatched[] = {
        {QLatin1String("State Of Charge"), FigureId::stateOfCharge},
        {QLatin1String("Total Voltage"), FigureId::totalVoltage},
        {QLatin1String("Current"), FigureId::current},
        {QLatin1String("Power"), FigureId::power},
        {QLatin1String("Delta Cell Voltage"), FigureId::deltaCellVoltage},
        {QLatin1String("Charging Power"), FigureId::chargingPower},
        {QLatin1String("Discharging Power"), FigureId::dischargingPower},
    };
    for (const auto& [label, id] : kWatched)
        if (sensorType == label)
            return SensorFigure{id, {}};
    if (sensorType == QLatin1String("Weakest Cell Deviation")) {
        SensorFigure weakest;
        weakest.weakestCell = true;
        return weakest;
    }
    // The suffix is what follows the last space: "Cell Voltage 7" has it at position 12, so
    // mid(13) gives "7". It is not checked to be a number.
    if (sensorType.startsWith(QLatin1String("Cell Voltage ")))
        return SensorFigure{std::nullopt, sensorType.mid(sensorType.lastIndexOf(QLatin1Char(' ')) + 1)};
    return std::nullopt;
}

QString unit(const SensorFigure& sensor) {
    // Must precede the test for a missing figure, which would give the deviation volts instead of
    // millivolts.
    if (sensor.weakestCell)
        return QStringLiteral("mV");
    if (!sensor.figure)
        return QStringLiteral("V");
    switch (*sensor.figure) {
    case FigureId::stateOfCharge:
        return QStringLiteral("%");
    case FigureId::totalVoltage:
    case FigureId::deltaCellVoltage:
        return QStringLiteral("V");
    case FigureId::current:
        return QStringLiteral("A");
    case FigureId::power:
    case FigureId::chargingPower:
    case FigureId::dischargingPower:
        return QStringLiteral("W");
    default:
        return {};
    }
}

int bodyDecimals(const SensorFigure& sensor) {
    if (sensor.weakestCell)
        return 0;
    // No figure means a single cell here. Cell differences are often a few millivolts: 0.012 V
    // would read "0.0" with one decimal.
    return !sensor.figure || *sensor.figure == FigureId::deltaCellVoltage ? 3 : 1;
}

} // namespace sensors

// A new field the user can edit belongs in this comparison, otherwise an edited rule would still
// be taken for the old one. Thresholds are compared exactly, without tolerance.
bool sameRuleApartFromBookkeeping(const NotificationRule& a, const NotificationRule& b) {
    return a.ruleId == b.ruleId && a.batteryUniqueCode == b.batteryUniqueCode &&
           a.stateTrigger == b.stateTrigger && a.sensorType == b.sensorType &&
           a.thresholdValue == b.thresholdValue && a.customMessage == b.customMessage &&
           a.recurrence == b.recurrence;
}

std::optional<size_t> findStoredRule(const nlohmann::ordered_json& list, const NotificationRule& rule,
                                     size_t hint) {
    if (!list.is_array())
        return std::nullopt;
    // Each candidate is read again from its JSON; an element that cannot be read simply does not
    // match, so it does not stop the search.
    const auto matches = [&](size_t i) {
        const Result<NotificationRule> stored = NotificationRule::fromJson(list[i]);
        return stored && sameRuleApartFromBookkeeping(*stored, rule);
    };
    // The hint goes first so that, among identical rules, the one at the original position is
    // chosen. It may lie past the end if the list has become shorter.
    if (hint < list.size() && matches(hint))
        return hint;
    // Finds a rule that has moved: with hint 3 and an earlier element deleted, it turns up at 2.
    // Among several matches the lowest position wins.
    for (size_t i = 0; i < list.size(); ++i)
        if (i != hint && matches(i))
            return i;
    return std::nullopt;
}

// Scans the bytes in a loop with a counter instead of recursing, so it can run on any text before
// parsing. It does not validate the JSON.
bool jsonTextNestsDeeperThan(QByteArrayView utf8, int levels) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        // The depth is raised only for an opening bracket, as part of the condition; if the limit
        // still holds, the remaining branch does not apply to it. With `levels` 1, "[{" reaches
        // depth 2 and returns at once, without reading the rest.
        if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > levels)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}
