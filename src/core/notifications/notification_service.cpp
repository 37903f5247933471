#include "core/notifications/notification_service.h"

#include "core/app/preference_keys.h"
#include "core/notifications/notification_rule.h"
#include "core/platform/clock.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QJsonDocument>
#include <cmath>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

QString dateKey(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

bool crosses(BatteryStateTrigger trigger, double previous, double current, double threshold) {
    if (std::isnan(previous) || std::isnan(current))
        return false;
    if (trigger == BatteryStateTrigger::charge)
        return previous < threshold && threshold <= current;
    return previous > threshold && threshold >= current;
}

// The first configuration object whose uniqueCode is this code, with its position.
std::optional<int> batteryPosition(const QJsonArray& configs, const QString& code) {
    for (int i = 0; i < configs.size(); ++i) {
        const QJsonValue entry = configs.at(i);
        if (!entry.isObject())
            continue;
        const QJsonValue unique = entry.toObject().value(QStringLiteral("uniqueCode"));
        if (unique.isString() && unique.toString() == code)
            return i;
    }
    return std::nullopt;
}

} // namespace

NotificationService::NotificationService(QObject* parent) : QObject(parent) {}

NotificationService::NotificationService(Preferences& prefs, const Clock& clock,
                                         NotificationFacility& facility, QObject* parent)
    : QObject(parent), m_prefs(&prefs), m_clock(&clock), m_facility(&facility) {
    connect(&facility, &NotificationFacility::activated, this, &NotificationService::onActivated);
}

NotificationService::~NotificationService() = default;

FacilityKind NotificationService::facilityKind() const {
    return m_facility ? m_facility->kind() : FacilityKind::none;
}

QCoro::Task<> NotificationService::init() {
    if (!m_facility)
        co_return;
    QPointer<NotificationService> self(this);
    QPointer<NotificationFacility> facility(m_facility);
    const FacilityKind kind = co_await facility->init();
    if (!self || !facility)
        co_return;
    switch (kind) {
    case FacilityKind::desktopService:
        ZLOG(lcApp, QStringLiteral("[NotificationService] init: desktop notifications through %1")
                        .arg(facility->description()));
        break;
    case FacilityKind::trayBalloon:
        ZLOG(lcApp,
             QStringLiteral("[NotificationService] init: tray messages (%1)").arg(facility->description()));
        break;
    case FacilityKind::none:
        ZLOG(lcApp, QStringLiteral("[NotificationService] init: no notification facility (%1); alerts cannot "
                                   "be shown")
                        .arg(facility->description()));
        break;
    }
    Q_EMIT facilityChanged();
}

QCoro::Task<Result<void>> NotificationService::checkRules(QList<QJsonObject> figures,
                                                          QJsonArray batteryConfigs) {
    m_lastFigures = figures;
    m_lastConfigs = batteryConfigs;
    Q_EMIT figuresEvaluated();
    if (!m_prefs || !m_clock)
        co_return {};
    const std::optional<QString> stored = m_prefs->find(prefKeys::notificationRules);
    if (!stored)
        co_return {};
    const QByteArray utf8 = stored->toUtf8();
    if (const Result<nlohmann::json> checked = parseJson(utf8); !checked)
        co_return failure(checked.error());
    ordered_json list = ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!list.is_array())
        co_return failure(QStringLiteral("the stored rules are not a JSON list"));

    QPointer<NotificationService> self(this);
    const QString today = dateKey(m_clock->now().toLocalTime().date());
    int counter = 0;
    bool changed = false;
    QHash<QString, double> previousValues; // battery and telemetry key -> value before this evaluation
    for (ordered_json& object : list) {
        const Result<NotificationRule> read = NotificationRule::fromJson(object);
        if (!read)
            co_return failure(read.error());
        const NotificationRule& rule = *read;
        if (!rule.isActive)
            continue;
        const std::optional<int> position = batteryPosition(batteryConfigs, rule.batteryUniqueCode);
        if (!position || *position >= figures.size() || figures.at(*position).isEmpty())
            continue;
        const std::optional<QString> key = sensors::telemetryKey(rule.sensorType);
        if (!key)
            continue;
        const QJsonValue figure = figures.at(*position).value(*key);
        // A figure that is no number (also NaN) leaves the previous value in place, so a
        // crossing during a gap in the data is seen at the first reading after it.
        if (!figure.isDouble() || std::isnan(figure.toDouble()))
            continue;
        const double current = figure.toDouble();

        // Every rule of one evaluation compares with the value of the evaluation before: a second
        // rule on the same sensor (10 % after 20 %) must see the crossing the first one saw.
        QHash<QString, double>& seen = m_lastValues[rule.batteryUniqueCode];
        const QString sensorId = rule.batteryUniqueCode + QLatin1Char('\n') + *key;
        auto before = previousValues.constFind(sensorId);
        if (before == previousValues.constEnd())
            before = previousValues.insert(sensorId, seen.value(*key, current));
        const double previous = *before;
        seen.insert(*key, current);
        if (!crosses(rule.stateTrigger, previous, current, rule.thresholdValue))
            continue;

        const QString ruleKey = QStringLiteral("%1_%2_%3")
                                    .arg(rule.batteryUniqueCode, *key)
                                    .arg(static_cast<int>(rule.stateTrigger));
        const QDateTime now = m_clock->now();
        const auto last = m_lastNotifiedAt.constFind(ruleKey);
        if (last != m_lastNotifiedAt.constEnd() && last->msecsTo(now) < kCooldownMs)
            continue;
        m_lastNotifiedAt.insert(ruleKey, now);

        if (rule.recurrence == NotificationRecurrence::daily) {
            const auto date = object.find("lastTriggeredDate");
            if (date != object.end() && !date->is_null()) {
                if (!date->is_string())
                    co_return failure(QStringLiteral("lastTriggeredDate is not text: %1")
                                          .arg(jsonTextForLog(nlohmann::json(*date))));
                if (QString::fromStdString(date->get_ref<const std::string&>()) == today)
                    continue;
            }
        }

        DesktopNotification notification;
        notification.id = counter;
        notification.title =
            notificationText::title(batteryConfigs.at(*position).toObject(), rule.batteryUniqueCode);
        notification.body = notificationText::body(rule.sensorType, *key, current);
        notification.critical = rule.stateTrigger == BatteryStateTrigger::discharge;
        notification.payload = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("ruleKey"), ruleKey}}).toJson(QJsonDocument::Compact));
        QPointer<NotificationFacility> facility(m_facility);
        if (!facility)
            co_return failure(QStringLiteral("no notification facility is attached"));
        const Result<void> shown = co_await facility->show(notification);
        if (!self)
            co_return failure(QStringLiteral("the notification service was closed"));
        if (!shown)
            co_return failure(shown.error());

        if (rule.recurrence == NotificationRecurrence::once) {
            object["isActive"] = false;
            changed = true;
        } else if (rule.recurrence == NotificationRecurrence::daily) {
            object["lastTriggeredDate"] = today.toStdString();
            changed = true;
        }
        ++counter;
    }
    if (changed)
        m_prefs->setValue(
            prefKeys::notificationRules,
            QString::fromStdString(list.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
    co_return {};
}

void NotificationService::onActivated(const QString& payload) {
    const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8()).object();
    const QString ruleKey = object.value(QStringLiteral("ruleKey")).toString();
    if (!ruleKey.isEmpty())
        Q_EMIT notificationActivated(ruleKey);
}

namespace notificationText {

QString title(const QJsonObject& batteryConfig, const QString& batteryUniqueCode) {
    const auto id = batteryConfig.constFind(QStringLiteral("batteryId"));
    const QString name = id != batteryConfig.constEnd() ? id->toVariant().toString() : batteryUniqueCode;
    return QStringLiteral("Battery %1 Notification Alert").arg(name);
}

QString body(const QString& sensorType, const QString& telemetryKey, double value) {
    const QString number = std::abs(value) >= 1e21
                               ? QString::number(value, 'g', QLocale::FloatingPointShortest)
                               : QString::number(value, 'f', sensors::bodyDecimals(telemetryKey));
    const QString unit = sensors::unit(telemetryKey);
    const QString separator = unit.isEmpty() || unit == QLatin1String("%") ? QString() : QStringLiteral(" ");
    return QStringLiteral("%1 is %2%3%4").arg(sensorType, number, separator, unit);
}

} // namespace notificationText

std::optional<int> batteryIndexForRuleKey(const QString& ruleKey, const QJsonArray& batteryConfigs) {
    std::optional<int> best;
    qsizetype bestLength = -1;
    for (int i = 0; i < batteryConfigs.size(); ++i) {
        const QString code = batteryConfigs.at(i).toObject().value(QStringLiteral("uniqueCode")).toString();
        if (ruleKey.startsWith(code + QLatin1Char('_')) && code.size() > bestLength) {
            best = i;
            bestLength = code.size();
        }
    }
    return best;
}
