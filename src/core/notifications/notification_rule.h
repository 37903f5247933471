#pragma once

#include "core/platform/result.h"
#include "core/telemetry/figures.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// Direction of a crossing, stored by index.
enum class BatteryStateTrigger {
    charge = 0,    // the value rises to or through the threshold ("Charging")
    discharge = 1, // the value falls to or through the threshold ("Discharging")
};

// How often a rule may notify, stored by index.
enum class NotificationRecurrence {
    always = 0,
    daily = 1, // at most once per local calendar day
    once = 2,  // once, then the rule is stored inactive
};

// One stored notification rule.
struct NotificationRule {
    std::optional<qint64> ruleId; // the cloud server's copy, when it has one
    QString batteryUniqueCode;
    BatteryStateTrigger stateTrigger = BatteryStateTrigger::discharge;
    QString sensorType = QString(telemetry::figureEntry(telemetry::FigureId::stateOfCharge).key);
    double thresholdValue = 0.0;
    QString customMessage;
    NotificationRecurrence recurrence = NotificationRecurrence::always;
    bool isActive = true;

    // Reads a decoded stored object. Values of the wrong type fall back to the defaults; a
    // present, non-null batteryUniqueCode, sensorType or customMessage that is not a string
    // (or a value that is no object) fails the read with the reason.
    static Result<NotificationRule> fromJson(const nlohmann::ordered_json& object);
    // The eight stored keys in their order (ruleId only when present); the threshold is always
    // a real number, so 80 is written 80.0.
    nlohmann::ordered_json toJson() const;
};

// Whether two records are the same rule apart from what the evaluation writes into it (isActive
// after a once-rule fired, the last trigger date): the user's fields and the server's id.
bool sameRuleApartFromBookkeeping(const NotificationRule& a, const NotificationRule& b);

// The position in a stored list of the rule `rule` names (apart from bookkeeping), looking at
// `hint` first; none when the list no longer holds it.
std::optional<size_t> findStoredRule(const nlohmann::ordered_json& list, const NotificationRule& rule,
                                     size_t hint);

// Whether a JSON text nests arrays and objects deeper than `levels` (a hand-edited store can
// hold anything; reading, copying or writing such a value recurses once per level).
bool jsonTextNestsDeeperThan(QByteArrayView utf8, int levels);

// A whole stored list, and its stored text.
Result<QList<NotificationRule>> decodeNotificationRules(const QString& stored);
QString encodeNotificationRules(const QList<NotificationRule>& rules);

// "Charging" / "Discharging"; "Always" / "Daily" / "Once".
QString triggerLabel(BatteryStateTrigger trigger);
QString recurrenceLabel(NotificationRecurrence recurrence);

// The allowed range of a rule's value for a sensor.
struct SensorRule {
    double min = 0;
    double max = 0;
    int decimals = 0; // 0: whole numbers only
};

namespace insights {
struct BatteryInsight;
}

namespace sensors {
// The sensor keys the editor offers, in its order (the BMS's 33, then the weakest cell's
// deviation); the first is the default sensor.
const QStringList& keys();
// The label of a known key ("State Of Charge", "Cell Voltage 7").
std::optional<QString> label(const QString& key);
// The text shown for a stored sensor: the label of a known key, the text itself otherwise.
QString displayText(const QString& sensorType);
// The key whose label is this text, when there is one.
std::optional<QString> keyForLabel(const QString& label);
// The range row of a key (29 rows; none for most figures other than charge, voltages and cells).
std::optional<SensorRule> rule(const QString& key);
// "Allowed sensor values: 0.0 – 100.0 (whole number only)"; empty without a range row.
QString rangeHint(const QString& key);

// The figure of a reading a rule's sensor watches: one of the catalogue, or one cell.
struct SensorFigure {
    std::optional<telemetry::FigureId> figure; // none: the cell named by cellSuffix
    QString cellSuffix;                        // the text after "Cell Voltage " ("7")
    // Not a figure of the reply but of the history: how far the weakest cell sits from the pack's
    // mean at the top of charge, in mV (its size, above or below).
    bool weakestCell = false;

    // The figure's key in a reply ("state_of_charge", "cell_voltage_7"): it names the rule in
    // its cool-down key and in its notification's payload.
    QString key() const;
    // The figure's value in a reading, as the reply wrote it; undefined when absent.
    QJsonValue valueIn(const telemetry::Figures& figures) const;
    // The same, with what the history made of the battery's days (null: nothing yet).
    QJsonValue valueIn(const telemetry::Figures& figures, const insights::BatteryInsight* insight) const;
    friend bool operator==(const SensorFigure&, const SensorFigure&) = default;
};

// The figure the evaluation reads for a rule's sensorType, or none when the rule cannot be
// evaluated. Resolves the label form only ("State Of Charge", "Cell Voltage 7", and
// "Delta Cell Voltage", "Charging Power", "Discharging Power", "Weakest Cell Deviation"); a stored key such
// as "state_of_charge" is not resolved.
std::optional<SensorFigure> sensorFigure(const QString& sensorType);
// The unit written after a value of that figure ("%", "V", "A", "W", "mV"; empty if unknown).
QString unit(const SensorFigure& figure);
// Decimal places a notification writes for that figure: 3 for cell voltages, 0 for the weakest
// cell's deviation, else 1.
int bodyDecimals(const SensorFigure& figure);
} // namespace sensors
