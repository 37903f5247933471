#pragma once

#include "core/app/battery_config.h"
#include "core/insights/insight_board.h"
#include "core/notifications/notification_facility.h"
#include "core/notifications/notification_rule.h"
#include "core/platform/result.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
#include <nlohmann/json_fwd.hpp>

class Clock;
class Preferences;

// Evaluates the stored notification rules after every poll (RuleEvaluation hands it the
// figures) and hands a notification
// to the desktop's facility when a watched value crosses its threshold in the rule's direction.
// One instance per process (AppEnvironment owns it). Two memories live in process memory only:
// the last value seen of every watched sensor and the time of the last notification per rule
// key (a 300-second cooldown shared by rules on the same battery, sensor and direction).
class NotificationService : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationService)
public:
    static constexpr qint64 kCooldownMs = 300'000;

    // A service with nothing attached: init() finds no facility and checkRules() reads no rules
    // (test doubles derive from it).
    explicit NotificationService(QObject* parent = nullptr);
    NotificationService(Preferences& prefs, const Clock& clock, NotificationFacility& facility,
                        QObject* parent = nullptr);
    ~NotificationService() override;

    // Initialises the facility once and logs in one line which one was found.
    virtual QCoro::Task<> init();
    // Figures by battery position, and the configuration objects in the same order.
    // Fails with the error that ended the evaluation.
    virtual QCoro::Task<Result<void>> checkRules(QList<telemetry::Figures> figures,
                                                 QList<StoredBatteryConfig> batteryConfigs);
    // Keeps the figures and configurations for lastFigures() without evaluating any rule (in a
    // process that leaves the rules to another one on the same store).
    void noteFigures(QList<telemetry::Figures> figures, QList<StoredBatteryConfig> batteryConfigs);

    FacilityKind facilityKind() const;
    NotificationFacility* facility() const { return m_facility; }

    // The figures and configurations of the last evaluation (the tray's summary reads them).
    const QList<telemetry::Figures>& lastFigures() const { return m_lastFigures; }
    // Where the rules on the weakest cell read it (null: such rules wait).
    void setInsightBoard(const insights::InsightBoard* board) { m_insights = board; }
    const QList<StoredBatteryConfig>& lastBatteryConfigs() const { return m_lastConfigs; }

Q_SIGNALS:
    // The user clicked a notification; the rule key it was raised for.
    void notificationActivated(const QString& ruleKey);
    // init() finished (facilityKind() may have changed).
    void facilityChanged();
    // An evaluation (or noteFigures) was handed new figures.
    void figuresEvaluated();
    // An evaluation stored its bookkeeping into the rule list.
    void storedRulesChanged();

private:
    struct StoredRules; // the stored list as last read, decoded once per change of its text
    void onActivated(const QString& payload);
    // The stored list for this text, parsed and decoded only when the text changed.
    Result<void> readStoredRules(const QString& text);
    // Writes the list with this evaluation's bookkeeping (`changed`: the list as read, with it),
    // keeping whatever was stored meanwhile.
    void writeBookkeeping(const StoredRules& read, const nlohmann::ordered_json& changed);

    Preferences* m_prefs = nullptr;
    const Clock* m_clock = nullptr;
    QPointer<NotificationFacility> m_facility;
    QHash<QString, QDateTime> m_lastNotifiedAt;
    QHash<QString, QHash<QString, double>> m_lastValues;
    QList<telemetry::Figures> m_lastFigures;
    QList<StoredBatteryConfig> m_lastConfigs;
    std::shared_ptr<StoredRules> m_stored;
    QPointer<const insights::InsightBoard> m_insights;
};

namespace notificationText {
// "Battery {name} Notification Alert": the configuration's batteryId when the key is present
// (also when empty), the rule's battery code otherwise.
QString title(const QJsonObject& batteryConfig, const QString& batteryUniqueCode);
// "{sensorType} is {value}{unit}": the value with one decimal place (three for cell voltages),
// values of magnitude 1e21 or more in shortest form, and the sensor's own unit.
QString body(const QString& sensorType, const sensors::SensorFigure& figure, double value);
} // namespace notificationText

// The position in the configuration list of the battery a rule key ("{code}_{key}_{trigger}")
// names: the first configuration whose code, followed by "_", begins the key (longest code wins).
std::optional<int> batteryIndexForRuleKey(const QString& ruleKey,
                                          const QList<StoredBatteryConfig>& batteryConfigs);
