#pragma once

#include "core/app/app_services.h"
#include "core/app/battery_config.h"
#include "core/notifications/notification_rule.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>

class UserPrompts;

// One entry of the sensor drop-down.
struct SensorOption {
    QString key;
    QString text;        // the label, with a note when the rule could not watch it
    bool enabled = true; // false: the evaluation cannot see this sensor for the chosen battery
};

// The automation screen's fields and operations: the rule form above the stored rules. The
// view (NotificationAutomationPage) reads it and redraws on changed(); tests drive it directly.
class NotificationAutomationState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationAutomationState)
public:
    NotificationAutomationState(const AppServices& services, UserPrompts& prompts, QObject* parent = nullptr);
    ~NotificationAutomationState() override;

    // Loads the saved batteries and the stored rules; once, when the screen opens.
    void load();
    // The screen has closed: work finishing later changes and shows nothing.
    void screenClosed();

    // The banner: which facility shows the alerts, or why none will appear.
    QString bannerText() const;

    // The form.
    const QList<BatteryConfig>& availableBatteries() const { return m_availableBatteries; }
    std::optional<int> selectedBatteryIndex() const { return m_selectedBattery; }
    BatteryStateTrigger selectedTrigger() const { return m_selectedTrigger; }
    const QString& selectedSensor() const { return m_selectedSensor; }
    NotificationRecurrence selectedRecurrence() const { return m_selectedRecurrence; }
    const QString& valueText() const { return m_valueText; }
    const QString& messageText() const { return m_messageText; }
    std::optional<int> editingIndex() const { return m_editingIndex; }
    QString valueFieldLabel() const;
    QString rangeHint() const;
    QList<SensorOption> sensorOptions() const;
    // Messages under the battery drop-down and the value field after a refused save.
    const QString& batteryError() const { return m_batteryError; }
    const QString& valueError() const { return m_valueError; }

    void selectBattery(int index);
    void selectTrigger(BatteryStateTrigger trigger);
    void selectSensor(const QString& key);
    void selectRecurrence(NotificationRecurrence recurrence);
    // Keeps the characters 0-9 . and , of the typed text.
    void setValueText(const QString& text);
    void setMessageText(const QString& text);

    // "Save Rule" / "Update Rule": validates, stores and resets the form; false when refused.
    bool saveRule();
    // "Cancel Editing".
    void resetForm();

    // The stored rules and their cards.
    const QList<NotificationRule>& savedRules() const { return m_savedRules; }
    QString batteryName(const NotificationRule& rule) const;
    QString cardTitle(int index) const;
    QString cardSensorLine(int index) const;
    QString cardRecurrenceLine(int index) const;
    // Why this rule can never notify; empty when it can.
    QString cardWarning(int index) const;

    void setRuleActive(int index, bool active);
    void editRule(int index);
    QCoro::Task<> deleteRule(int index);

Q_SIGNALS:
    void changed();

private:
    void loadAvailableBatteries();
    void loadSavedRules();
    // Reads the stored list as it is now, applies `edit` and stores it; the cards reload from it.
    void editStoredRules(const std::function<void(nlohmann::ordered_json&)>& edit);
    const BatteryConfig* batteryForRule(const NotificationRule& rule) const;
    const BatteryConfig* selectedBattery() const;
    // Why a sensor key cannot be watched for a battery; empty when it can.
    QString unwatchableReason(const QString& key, const BatteryConfig* battery) const;

    AppServices m_services;
    UserPrompts& m_prompts;
    bool m_shown = true;

    QList<BatteryConfig> m_availableBatteries;
    std::optional<int> m_selectedBattery;
    BatteryStateTrigger m_selectedTrigger = BatteryStateTrigger::discharge;
    QString m_selectedSensor;
    NotificationRecurrence m_selectedRecurrence = NotificationRecurrence::always;
    QString m_valueText;
    QString m_messageText;
    QList<NotificationRule> m_savedRules;
    QString m_loadedText; // the stored text m_savedRules was read from
    std::optional<int> m_editingIndex;
    QString m_batteryError;
    QString m_valueError;
};

// Plain decimal text of a threshold: 80 -> "80.0", 3.65 -> "3.65".
QString thresholdText(double value);
// The figures a module reached by its DNS address reports (the four of its summary).
bool moduleSummaryReports(const sensors::SensorFigure& sensor);
