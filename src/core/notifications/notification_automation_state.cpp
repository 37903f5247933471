/*
 * Holds the state behind the automation screen: a rule form, the saved batteries it offers and the
 * rules stored in the preferences. Rule changes go through editStoredRules(), which reads the
 * stored text afresh, edits it as JSON, writes it back and reloads m_savedRules, so an index or
 * reference into that list is good only until the next reload. m_editingIndex ties the form to a
 * stored rule and decides whether saveRule() updates or appends. The same sensor checks mark
 * unusable choices in the form and explain on the cards why a rule cannot notify.
 */
#include "core/notifications/notification_automation_state.h"

#include "core/app/preference_keys.h"
#include "core/notifications/notification_service.h"
#include "core/notifications/rule_deletion.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"
#include "core/platform/user_prompts.h"

#include <QPointer>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

QString thresholdText(double value) {
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // Whole numbers get ".0". The test for "n" leaves "nan" and "inf" as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1Char('n')))
        text += QLatin1String(".0");
    return text;
}

bool moduleSummaryReports(const sensors::SensorFigure& sensor) {
    using telemetry::FigureId;
    // The weakest cell counts as well as the four plain figures. Both the form's options and the
    // card warnings ask here, so they agree on what a customDNS battery can deliver.
    return sensor.weakestCell || sensor.figure == FigureId::stateOfCharge ||
           sensor.figure == FigureId::totalVoltage || sensor.figure == FigureId::current ||
           sensor.figure == FigureId::power;
}

NotificationAutomationState::NotificationAutomationState(const AppServices& services, UserPrompts& prompts,
                                                         QObject* parent)
    : QObject(parent), m_services(services), m_prompts(prompts),
      m_selectedSensor(sensors::keys().constFirst()) {
    connect(&m_services.notifications, &NotificationService::facilityChanged, this,
            &NotificationAutomationState::changed);
    // An evaluation may have stored bookkeeping (a once-rule switched off): the cards follow.
    connect(&m_services.notifications, &NotificationService::storedRulesChanged, this, [this] {
        // Skips the reload when the stored text is the one already read. A missing preference
        // compares equal to the empty m_loadedText that loadSavedRules() leaves for it.
        if (m_services.prefs.find(prefKeys::notificationRules).value_or(QString()) != m_loadedText) {
            loadSavedRules();
            Q_EMIT changed();
        }
    });
}

NotificationAutomationState::~NotificationAutomationState() = default;

void NotificationAutomationState::load() {
    loadAvailableBatteries();
    loadSavedRules();
    Q_EMIT changed();
}

void NotificationAutomationState::screenClosed() {
    // deleteRule() reads this after waiting for the server, to leave out its closing message.
    m_shown = false;
}

QString NotificationAutomationState::bannerText() const {
    switch (m_services.notifications.facilityKind()) {
    case FacilityKind::desktopService:
        return QStringLiteral("🔔 Alerts appear as desktop notifications while Zelvion-BMS Monitor runs.");
    case FacilityKind::trayBalloon:
        return QStringLiteral("🔔 No desktop notification service was found: alerts appear as messages of the "
                              "tray icon while Zelvion-BMS Monitor runs.");
    case FacilityKind::none:
        break;
    }
    return QStringLiteral(
        "⚠️ No alerts will appear: this desktop has neither a notification service nor a "
        "system tray. Rules are still checked after every update.");
}

void NotificationAutomationState::loadAvailableBatteries() {
    m_availableBatteries.clear();
    const std::optional<QString> stored = m_services.prefs.find(prefKeys::batteryConfigs);
    if (!stored)
        return;
    const Result<QList<StoredBatteryConfig>> list = decodeBatteryConfigs(*stored);
    if (!list) {
        ZLOG(lcNotifications, QStringLiteral("Error decoding battery_configs: %1").arg(list.error()));
        return;
    }
    // Collected apart from the member so that one bad entry leaves the list of batteries empty
    // rather than half filled.
    QList<BatteryConfig> kept;
    for (const StoredBatteryConfig& entry : *list) {
        const Result<BatteryConfig> config = BatteryConfig::fromJson(entry.toObject());
        if (!config || !entry.stored().isObject()) {
            ZLOG(lcNotifications,
                 QStringLiteral("Error decoding battery_configs: %1")
                     .arg(config ? QStringLiteral("an entry is not a JSON object") : config.error()));
            return;
        }
        // Unsaved entries are left out, so an index into m_availableBatteries is not a position in
        // the stored list.
        if (config->isSaved)
            kept << *config;
    }
    m_availableBatteries = kept;
    // A choice made earlier is kept on a reload; selectedBattery() checks its range at each use.
    if (!m_availableBatteries.isEmpty() && !m_selectedBattery)
        m_selectedBattery = 0;
}

void NotificationAutomationState::loadSavedRules() {
    m_savedRules.clear();
    const std::optional<QString> stored = m_services.prefs.find(prefKeys::notificationRules);
    // Remembered even when decoding fails below, so the same unreadable text is not decoded again
    // at each storedRulesChanged.
    m_loadedText = stored.value_or(QString());
    if (!stored)
        return;
    Result<QList<NotificationRule>> rules = decodeNotificationRules(*stored);
    if (!rules) {
        ZLOG(lcNotifications, QStringLiteral("Error decoding notification_rules: %1").arg(rules.error()));
        return;
    }
    m_savedRules = std::move(*rules);
}

void NotificationAutomationState::editStoredRules(const std::function<void(nlohmann::ordered_json&)>& edit) {
    // The list as stored now, not as this screen loaded it: the evaluation writes bookkeeping
    // into it (a once-rule switched off, a daily rule's date) that an edit must keep.
    const std::optional<QString> stored = m_services.prefs.find(prefKeys::notificationRules);
    // Working on the JSON itself, in its stored key order, keeps fields that NotificationRule does
    // not carry. With nothing stored, the edit starts from an empty array.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (stored) {
        const QByteArray utf8 = stored->toUtf8();
        // The depth is tested before parsing. The last argument, false, turns a syntax error into
        // a discarded value instead of an exception, and that value fails the is_array() test just
        // as an object or null does.
        if (!jsonTextNestsDeeperThan(utf8, kMaxJsonDepth))
            list = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
        else
            list = nullptr; // too deep to read safely: replaced by the screen's own list below
        if (!list.is_array()) {
            const QByteArray mine = encodeNotificationRules(m_savedRules).toUtf8();
            list = nlohmann::ordered_json::parse(mine.constBegin(), mine.constEnd());
        }
    }
    edit(list);
    // Written compactly. The replace handler puts a substitute character in place of invalid
    // UTF-8, where the default handler would throw and the edit would be lost.
    m_services.prefs.setValue(
        prefKeys::notificationRules,
        QString::fromStdString(list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    // Brings m_savedRules and m_loadedText in line with what was just written. References into the
    // old list are invalid from here on.
    loadSavedRules();
}

const BatteryConfig* NotificationAutomationState::selectedBattery() const {
    // The returned pointer leads into m_availableBatteries and is good only until that list is
    // loaded again.
    if (!m_selectedBattery || *m_selectedBattery < 0 || *m_selectedBattery >= m_availableBatteries.size())
        return nullptr;
    return &m_availableBatteries.at(*m_selectedBattery);
}

const BatteryConfig* NotificationAutomationState::batteryForRule(const NotificationRule& rule) const {
    for (const BatteryConfig& battery : m_availableBatteries)
        if (battery.uniqueCode == rule.batteryUniqueCode)
            return &battery;
    return nullptr;
}

QString NotificationAutomationState::unwatchableReason(const QString& key,
                                                       const BatteryConfig* battery) const {
    // The figure is looked up by the sensor's label, not its key, hence the conversion.
    const std::optional<sensors::SensorFigure> telemetry = sensors::sensorFigure(sensors::displayText(key));
    if (!telemetry)
        return QStringLiteral("not watched");
    // With no battery chosen only the first check applies, so sensors are not marked as missing
    // from a module before a battery is known.
    if (battery && battery->connectionMethod == ConnectionMethod::customDNS &&
        !moduleSummaryReports(*telemetry))
        return QStringLiteral("not reported by this battery's module");
    return {};
}

QString NotificationAutomationState::valueFieldLabel() const {
    return QStringLiteral("Sensor value for %1").arg(sensors::displayText(m_selectedSensor));
}

QString NotificationAutomationState::rangeHint() const {
    return sensors::rangeHint(m_selectedSensor);
}

QList<SensorOption> NotificationAutomationState::sensorOptions() const {
    QList<SensorOption> options;
    const BatteryConfig* battery = selectedBattery();
    for (const QString& key : sensors::keys()) {
        const QString reason = unwatchableReason(key, battery);
        // A sensor that cannot be watched stays in the list, disabled and with its reason added,
        // as in "… (not watched)".
        SensorOption option{key, sensors::displayText(key), reason.isEmpty()};
        if (!reason.isEmpty())
            option.text += QStringLiteral(" (%1)").arg(reason);
        options << option;
    }
    return options;
}

void NotificationAutomationState::selectBattery(int index) {
    // Also ignores -1, which Qt's combo boxes use for no selection.
    if (index < 0 || index >= m_availableBatteries.size())
        return;
    m_selectedBattery = index;
    m_batteryError.clear();
    Q_EMIT changed();
}

void NotificationAutomationState::selectTrigger(BatteryStateTrigger trigger) {
    m_selectedTrigger = trigger;
    Q_EMIT changed();
}

void NotificationAutomationState::selectSensor(const QString& key) {
    m_selectedSensor = key;
    m_valueError.clear();
    Q_EMIT changed();
}

void NotificationAutomationState::selectRecurrence(NotificationRecurrence recurrence) {
    m_selectedRecurrence = recurrence;
    Q_EMIT changed();
}

void NotificationAutomationState::setValueText(const QString& text) {
    // Static, so the pattern is compiled once. Typing "3,6 V" leaves "3,6".
    static const QRegularExpression notAllowed(QStringLiteral("[^0-9.,]"));
    QString filtered = text;
    filtered.remove(notAllowed);
    // Nothing is emitted for unchanged text, so a view that writes the text back on changed()
    // starts no loop.
    if (filtered == m_valueText)
        return;
    m_valueText = filtered;
    m_valueError.clear();
    Q_EMIT changed();
}

void NotificationAutomationState::setMessageText(const QString& text) {
    // Emits nothing, so typing a message does not redraw the view.
    m_messageText = text;
}

bool NotificationAutomationState::saveRule() {
    m_batteryError.clear();
    m_valueError.clear();
    // Battery and value are both checked before returning, so one refused save can show both
    // errors.
    const BatteryConfig* battery = selectedBattery();
    if (!battery)
        m_batteryError = QStringLiteral("Choose the battery this rule watches.");

    // A comma is taken as the decimal point; one point at most.
    QString number = m_valueText.trimmed();
    // "3,65" becomes "3.65" and is accepted, while "1,234.5" becomes "1.234.5" and is refused as
    // not a number.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool isNumber = false;
    const double value = number.toDouble(&isNumber);
    const QString sensorText = sensors::displayText(m_selectedSensor);
    // The order matters: empty text gets its own message, and the range is compared only once the
    // value is a finite number. The limits themselves are allowed, and a sensor without a range
    // accepts any finite value.
    if (number.isEmpty()) {
        m_valueError = QStringLiteral("Enter the value for %1.").arg(sensorText);
    } else if (!isNumber || !std::isfinite(value)) {
        m_valueError = QStringLiteral("\"%1\" is not a number; write it like 20 or 3.65.").arg(m_valueText);
    } else if (const std::optional<SensorRule> range = sensors::rule(m_selectedSensor);
               range && (value < range->min || value > range->max)) {
        m_valueError = QStringLiteral("%1 takes values from %2 to %3.")
                           .arg(sensorText, thresholdText(range->min), thresholdText(range->max));
    }
    // Past this point battery is not null, since a missing battery has set m_batteryError. The
    // code below relies on that.
    if (!m_batteryError.isEmpty() || !m_valueError.isEmpty()) {
        Q_EMIT changed();
        return false;
    }

    NotificationRule rule;
    // An editing index that no longer fits the list is treated as no edit, and the form is saved
    // as a new rule.
    const bool updating = m_editingIndex && *m_editingIndex >= 0 && *m_editingIndex < m_savedRules.size();
    std::optional<NotificationRule> old;
    if (updating) {
        // The rule's former content is what finds it in the stored list; the form's new values
        // need not match anything there.
        old = m_savedRules.at(*m_editingIndex);
        rule.ruleId = old->ruleId;
        rule.isActive = old->isActive;
    }
    rule.batteryUniqueCode = battery->uniqueCode;
    rule.stateTrigger = m_selectedTrigger;
    // The label form is what the evaluation resolves.
    rule.sensorType = sensors::label(m_selectedSensor).value_or(m_selectedSensor);
    rule.thresholdValue = value;
    rule.customMessage = m_messageText.trimmed();
    rule.recurrence = m_selectedRecurrence;
    // Only a first guess at the position, because the stored list may have changed since it was
    // loaded.
    const size_t hint = updating ? size_t(*m_editingIndex) : 0;
    editStoredRules([&](nlohmann::ordered_json& list) {
        const std::optional<size_t> at = old ? findStoredRule(list, *old, hint) : std::nullopt;
        if (!at) {
            list.push_back(rule.toJson()); // new, or the edited rule was deleted meanwhile
            return;
        }
        // The user's fields change; the stored bookkeeping (isActive, the last trigger date) stays.
        const nlohmann::ordered_json fields = rule.toJson();
        // Fields are assigned one by one instead of replacing the object, so stored keys that
        // toJson() does not write survive. isActive is skipped because the copy in old may be
        // staler than the stored value.
        for (auto field = fields.begin(); field != fields.end(); ++field)
            if (field.key() != "isActive")
                list[*at][field.key()] = field.value();
    });
    m_prompts.showMessage(QStringLiteral("Rule saved."));
    // Runs after storing because it clears m_editingIndex. Its changed() also redraws the cards,
    // so none is emitted here.
    resetForm();
    return true;
}

void NotificationAutomationState::resetForm() {
    // The chosen battery is left alone, so the next rule starts with the same one.
    m_editingIndex.reset();
    m_selectedTrigger = BatteryStateTrigger::discharge;
    m_selectedSensor = sensors::keys().constFirst();
    m_selectedRecurrence = NotificationRecurrence::always;
    m_valueText.clear();
    m_messageText.clear();
    m_batteryError.clear();
    m_valueError.clear();
    Q_EMIT changed();
}

QString NotificationAutomationState::batteryName(const NotificationRule& rule) const {
    const BatteryConfig* battery = batteryForRule(rule);
    if (!battery)
        return QStringLiteral("Unknown Battery");
    return battery->batteryId.isEmpty() ? battery->uniqueCode : battery->batteryId;
}

QString NotificationAutomationState::cardTitle(int index) const {
    // The card texts do not check the index: callers must pass one within savedRules().
    const NotificationRule& rule = m_savedRules.at(index);
    return QStringLiteral("%1 • %2").arg(triggerLabel(rule.stateTrigger), batteryName(rule));
}

QString NotificationAutomationState::cardSensorLine(int index) const {
    const NotificationRule& rule = m_savedRules.at(index);
    return QStringLiteral("%1: %2").arg(sensors::displayText(rule.sensorType),
                                        thresholdText(rule.thresholdValue));
}

QString NotificationAutomationState::cardRecurrenceLine(int index) const {
    return QStringLiteral("Recurrence: %1").arg(recurrenceLabel(m_savedRules.at(index).recurrence));
}

QString NotificationAutomationState::cardWarning(int index) const {
    const NotificationRule& rule = m_savedRules.at(index);
    // Checked first, because the module test at the end needs the battery.
    const BatteryConfig* battery = batteryForRule(rule);
    if (!battery)
        return QStringLiteral("⚠ Never notifies: its battery is not among the saved batteries.");
    const std::optional<sensors::SensorFigure> telemetry = sensors::sensorFigure(rule.sensorType);
    if (!telemetry) {
        // The stored text itself finds no figure but its label does, so the rule holds a key.
        // Saving it again helps because saveRule() writes the label.
        if (sensors::label(rule.sensorType) && sensors::sensorFigure(*sensors::label(rule.sensorType)))
            return QStringLiteral(
                       "⚠ Never notifies: stored in an older form. Edit and save it again to watch "
                       "%1.")
                .arg(sensors::displayText(rule.sensorType));
        return QStringLiteral("⚠ Never notifies: %1 is not among the figures the app watches.")
            .arg(sensors::displayText(rule.sensorType));
    }
    if (battery->connectionMethod == ConnectionMethod::customDNS && !moduleSummaryReports(*telemetry))
        return QStringLiteral("⚠ Never notifies: this battery's module does not report %1.")
            .arg(rule.sensorType);
    return {};
}

void NotificationAutomationState::setRuleActive(int index, bool active) {
    if (index < 0 || index >= m_savedRules.size())
        return;
    const NotificationRule rule = m_savedRules.at(index);
    // The rule is looked up in the list as stored now. If it is gone, nothing is switched, but the
    // reload still brings the cards up to date.
    editStoredRules([&](nlohmann::ordered_json& list) {
        if (const std::optional<size_t> at = findStoredRule(list, rule, size_t(index)))
            list[*at]["isActive"] = active;
    });
    Q_EMIT changed();
}

void NotificationAutomationState::editRule(int index) {
    if (index < 0 || index >= m_savedRules.size())
        return;
    const NotificationRule& rule = m_savedRules.at(index);
    m_editingIndex = index;
    // If the rule's battery is no longer saved, none stays selected and saveRule() refuses until
    // the user picks one.
    m_selectedBattery.reset();
    for (int i = 0; i < m_availableBatteries.size(); ++i) {
        if (m_availableBatteries.at(i).uniqueCode == rule.batteryUniqueCode) {
            m_selectedBattery = i;
            break;
        }
    }
    m_selectedTrigger = rule.stateTrigger;
    // A label is shown by its key in the form; an older key form is a key already.
    m_selectedSensor = sensors::keyForLabel(rule.sensorType).value_or(rule.sensorType);
    m_selectedRecurrence = rule.recurrence;
    m_valueText = thresholdText(rule.thresholdValue);
    m_messageText = rule.customMessage;
    m_batteryError.clear();
    m_valueError.clear();
    Q_EMIT changed();
}

QCoro::Task<> NotificationAutomationState::deleteRule(int index) {
    if (index < 0 || index >= m_savedRules.size())
        co_return;
    QPointer<NotificationAutomationState> self(this);
    // The rule is found again by value after the server's answer: the list may change meanwhile.
    const NotificationRule rule = m_savedRules.at(index);
    // A rule without a ruleId skips the server and is deleted without any wait.
    if (rule.ruleId) {
        const bool deleted =
            co_await sendDeleteRuleToServer(m_services.http, m_services.deployment, *rule.ruleId);
        if (!self)
            co_return;
        // A refusal by the server is only logged; the local rule is deleted all the same.
        if (!deleted)
            ZLOG(lcNotifications, QStringLiteral("❌ Failed to delete rule from server"));
    }
    // Bookkeeping is ignored because an evaluation may have changed it during the wait, and the
    // rule must still be recognised.
    const auto sameRule = [&rule](const NotificationRule& r) {
        return sameRuleApartFromBookkeeping(r, rule);
    };
    // The original position is tried first, so among identical rules the chosen one is taken. If
    // rules A, B, B lose A during the wait, index 2 is past the end and the scan settles on 0.
    int at = index < m_savedRules.size() && sameRule(m_savedRules.at(index)) ? index : -1;
    for (int i = 0; at < 0 && i < m_savedRules.size(); ++i)
        if (sameRule(m_savedRules.at(i)))
            at = i;
    if (at < 0)
        co_return;
    std::optional<NotificationRule> editing;
    // Stays empty when the deleted rule is the one being edited. The form then keeps its fields
    // but no index, so saving it adds a new rule.
    if (m_editingIndex && *m_editingIndex != at && *m_editingIndex < m_savedRules.size())
        editing = m_savedRules.at(*m_editingIndex);
    editStoredRules([&](nlohmann::ordered_json& list) {
        if (const std::optional<size_t> found = findStoredRule(list, rule, size_t(at)))
            list.erase(list.begin() + std::ptrdiff_t(*found));
    });
    // The form keeps editing the rule it had, wherever that now stands.
    m_editingIndex.reset();
    // Searched by value because positions shift: when rule 1 is deleted, an edited rule at 3 is
    // found at 2.
    for (int i = 0; editing && i < m_savedRules.size(); ++i)
        if (sameRuleApartFromBookkeeping(m_savedRules.at(i), *editing)) {
            m_editingIndex = i;
            break;
        }
    Q_EMIT changed();
    if (m_shown)
        m_prompts.showMessage(QStringLiteral("Rule deleted."));
}
