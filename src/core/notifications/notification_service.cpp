#include "core/notifications/notification_service.h"

#include "core/insights/insight_board.h"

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
        ZLOG(lcNotifications, QStringLiteral("[NotificationService] init: desktop notifications through %1")
                                  .arg(facility->description()));
        break;
    case FacilityKind::trayBalloon:
        ZLOG(lcNotifications,
             QStringLiteral("[NotificationService] init: tray messages (%1)").arg(facility->description()));
        break;
    case FacilityKind::none:
        ZLOG(lcNotifications,
             QStringLiteral("[NotificationService] init: no notification facility (%1); alerts cannot "
                            "be shown")
                 .arg(facility->description()));
        break;
    }
    Q_EMIT facilityChanged();
}

// The stored list as read: its text, the parsed objects (written back with the bookkeeping) and
// each object's record with the figure key its sensor resolves to, or the error of its read.
struct NotificationService::StoredRules {
    struct Entry {
        Result<NotificationRule> rule;
        std::optional<sensors::SensorFigure> figure;
    };
    QString text;
    ordered_json list;
    std::vector<Entry> entries;
};

Result<void> NotificationService::readStoredRules(const QString& text) {
    if (m_stored && m_stored->text == text)
        return {};
    m_stored.reset();
    auto stored = std::make_shared<StoredRules>();
    stored->text = text;
    const QByteArray utf8 = text.toUtf8();
    // The list is copied and written back recursively: a hand-edited store nesting thousands of
    // levels would overflow the stack.
    if (jsonTextNestsDeeperThan(utf8, kMaxJsonDepth))
        return failure(QStringLiteral("the stored rules nest deeper than %1 levels").arg(kMaxJsonDepth));
    try {
        // nlohmann's parser keeps its own stack, so deep nesting costs memory, not the call stack.
        stored->list = ordered_json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const nlohmann::json::exception& e) {
        return failure(QStringLiteral("the stored rules are not JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!stored->list.is_array())
        return failure(QStringLiteral("the stored rules are not a JSON list"));
    stored->entries.reserve(stored->list.size());
    for (const ordered_json& object : stored->list) {
        StoredRules::Entry entry{NotificationRule::fromJson(object), std::nullopt};
        if (entry.rule)
            entry.figure = sensors::sensorFigure(entry.rule->sensorType);
        stored->entries.push_back(std::move(entry));
    }
    m_stored = std::move(stored);
    return {};
}

void NotificationService::noteFigures(QList<telemetry::Figures> figures,
                                      QList<StoredBatteryConfig> batteryConfigs) {
    m_lastFigures = std::move(figures);
    m_lastConfigs = std::move(batteryConfigs);
    Q_EMIT figuresEvaluated();
}

QCoro::Task<Result<void>> NotificationService::checkRules(QList<telemetry::Figures> figures,
                                                          QList<StoredBatteryConfig> batteryConfigs) {
    noteFigures(figures, batteryConfigs);
    if (!m_prefs || !m_clock)
        co_return {};
    const std::optional<QString> text = m_prefs->find(prefKeys::notificationRules);
    if (!text)
        co_return {};
    if (Result<void> read = readStoredRules(*text); !read)
        co_return read;
    // Held for the whole evaluation: the editor may store a new list while a show request runs.
    const std::shared_ptr<StoredRules> stored = m_stored;

    // The first configuration with each code (one without a code is never polled).
    QHash<QString, int> positions;
    for (int i = batteryConfigs.size() - 1; i >= 0; --i) {
        const QString& code = batteryConfigs.at(i).uniqueCode();
        if (!code.isEmpty())
            positions.insert(code, i);
    }

    QPointer<NotificationService> self(this);
    const QString today = dateKey(m_clock->now().toLocalTime().date());
    int counter = 0;
    std::optional<ordered_json> changedList; // a copy of the list, made at the first bookkeeping change
    QHash<QString, QHash<QString, double>> previousValues; // code -> key -> value before this evaluation
    for (size_t index = 0; index < stored->entries.size(); ++index) {
        const StoredRules::Entry& entry = stored->entries[index];
        if (!entry.rule)
            co_return failure(entry.rule.error());
        const NotificationRule& rule = *entry.rule;
        if (!rule.isActive)
            continue;
        const auto position = positions.constFind(rule.batteryUniqueCode);
        if (position == positions.constEnd() || *position >= figures.size() ||
            figures.at(*position).isEmpty())
            continue;
        if (!entry.figure)
            continue;
        const QString key = entry.figure->key();
        const QJsonValue figure = entry.figure->valueIn(
            figures.at(*position), m_insights ? m_insights->find(rule.batteryUniqueCode) : nullptr);
        // A figure that is no number (also NaN) leaves the previous value in place, so a
        // crossing during a gap in the data is seen at the first reading after it.
        if (!figure.isDouble() || std::isnan(figure.toDouble()))
            continue;
        const double current = figure.toDouble();

        // Every rule of one evaluation compares with the value of the evaluation before: a second
        // rule on the same sensor (10 % after 20 %) must see the crossing the first one saw.
        QHash<QString, double>& seen = m_lastValues[rule.batteryUniqueCode];
        QHash<QString, double>& before = previousValues[rule.batteryUniqueCode];
        auto previousIt = before.constFind(key);
        if (previousIt == before.constEnd())
            previousIt = before.insert(key, seen.value(key, current));
        const double previous = *previousIt;
        seen.insert(key, current);
        if (!crosses(rule.stateTrigger, previous, current, rule.thresholdValue))
            continue;

        const QString ruleKey = QStringLiteral("%1_%2_%3")
                                    .arg(rule.batteryUniqueCode, key)
                                    .arg(static_cast<int>(rule.stateTrigger));
        const QDateTime now = m_clock->now();
        const auto last = m_lastNotifiedAt.constFind(ruleKey);
        if (last != m_lastNotifiedAt.constEnd() && last->msecsTo(now) < kCooldownMs)
            continue;
        m_lastNotifiedAt.insert(ruleKey, now);

        const ordered_json& object = changedList ? (*changedList)[index] : stored->list[index];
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
        notification.body = notificationText::body(rule.sensorType, *entry.figure, current);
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

        if (rule.recurrence != NotificationRecurrence::always) {
            if (!changedList)
                changedList = stored->list;
            if (rule.recurrence == NotificationRecurrence::once)
                (*changedList)[index]["isActive"] = false;
            else
                (*changedList)[index]["lastTriggeredDate"] = today.toStdString();
        }
        ++counter;
    }
    if (changedList)
        writeBookkeeping(*stored, *changedList);
    co_return {};
}

void NotificationService::writeBookkeeping(const StoredRules& read, const ordered_json& changed) {
    const std::optional<QString> now = m_prefs->find(prefKeys::notificationRules);
    ordered_json list = changed;
    if (now && *now != read.text) {
        // The list was stored again while the notifications were shown (the automation screen):
        // what the user wrote stays, and each rule this evaluation notified is found in it by its
        // fields and gets its bookkeeping there. A rule the user changed or deleted gets none.
        const QByteArray utf8 = now->toUtf8();
        if (jsonTextNestsDeeperThan(utf8, kMaxJsonDepth))
            return; // not a list the bookkeeping could go into: the user's text stays
        list = ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
        if (!list.is_array())
            return; // no list the bookkeeping could go into: the user's text stays as written
        for (size_t i = 0; i < read.entries.size() && i < changed.size(); ++i) {
            if (changed[i] == read.list[i] || !read.entries[i].rule)
                continue;
            const std::optional<size_t> at = findStoredRule(list, *read.entries[i].rule, i);
            if (!at)
                continue;
            for (const char* key : {"isActive", "lastTriggeredDate"})
                if (changed[i].contains(key))
                    list[*at][key] = changed[i][key];
        }
    }
    m_prefs->setValue(
        prefKeys::notificationRules,
        QString::fromStdString(list.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
    Q_EMIT storedRulesChanged();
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

QString body(const QString& sensorType, const sensors::SensorFigure& figure, double value) {
    const QString number = std::abs(value) >= 1e21
                               ? QString::number(value, 'g', QLocale::FloatingPointShortest)
                               : QString::number(value, 'f', sensors::bodyDecimals(figure));
    const QString unit = sensors::unit(figure);
    const QString separator = unit.isEmpty() || unit == QLatin1String("%") ? QString() : QStringLiteral(" ");
    return QStringLiteral("%1 is %2%3%4").arg(sensorType, number, separator, unit);
}

} // namespace notificationText

std::optional<int> batteryIndexForRuleKey(const QString& ruleKey,
                                          const QList<StoredBatteryConfig>& batteryConfigs) {
    std::optional<int> best;
    qsizetype bestLength = -1;
    for (int i = 0; i < batteryConfigs.size(); ++i) {
        const QString& code = batteryConfigs.at(i).uniqueCode();
        if (ruleKey.startsWith(code + QLatin1Char('_')) && code.size() > bestLength) {
            best = i;
            bestLength = code.size();
        }
    }
    return best;
}
