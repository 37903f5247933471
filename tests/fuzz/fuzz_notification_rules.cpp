// The stored notification rules, a text the user can edit: decodeNotificationRules as the
// automation screen reads it, NotificationRule::fromJson on every element as the rule evaluation
// reads the list (parsed without a depth limit), and encodeNotificationRules.
//
// Checks: nothing crashes, whatever the text; the list decodes exactly when it is a JSON list of
// objects whose batteryUniqueCode, sensorType and customMessage are absent, null or text; each rule
// holds its element's members, the defaults standing in for values of the wrong type; what decoded
// encodes (eight members in their order, the threshold a real number) and decodes back equal, field
// by field and bit for bit, and encoding that again gives the same text; every rule is found at
// its own place in the stored list (findStoredRule).
#include "core/notifications/notification_rule.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "fuzz_support.h"

#include <cstring>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

QString describe(const NotificationRule& r) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
        .arg(r.ruleId ? QString::number(*r.ruleId) : QStringLiteral("-"), r.batteryUniqueCode,
             QString::number(int(r.stateTrigger)), r.sensorType, QString::number(r.thresholdValue, 'g', 17),
             r.customMessage, QString::number(int(r.recurrence)), boolText(r.isActive));
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool identical(const NotificationRule& a, const NotificationRule& b) {
    return sameRuleApartFromBookkeeping(a, b) && a.isActive == b.isActive &&
           sameBits(a.thresholdValue, b.thresholdValue);
}

// A text member: absent or null, or a string; anything else makes the element unreadable.
bool textOrAbsent(const nlohmann::json& element, const char* key) {
    const auto it = element.find(key);
    return it == element.end() || it->is_null() || it->is_string();
}

// An index member: an integer in [0, count), otherwise the default.
int index(const nlohmann::json& element, const char* key, int count, int absent) {
    const auto it = element.find(key);
    if (it == element.end() || !it->is_number_integer())
        return absent;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() < std::uint64_t(count) ? int(it->get<std::uint64_t>()) : absent;
    return it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() < count ? int(it->get<std::int64_t>())
                                                                           : absent;
}

QString text(const nlohmann::json& element, const char* key, const QString& absent) {
    const auto it = element.find(key);
    return it == element.end() || it->is_null() ? absent : QString::fromStdString(it->get<std::string>());
}

// The rule an element stands for, by the stored form's rules, or none when it is unreadable.
std::optional<NotificationRule> expectedRule(const nlohmann::json& element) {
    if (!element.is_object() || !textOrAbsent(element, "batteryUniqueCode") ||
        !textOrAbsent(element, "sensorType") || !textOrAbsent(element, "customMessage"))
        return std::nullopt;
    NotificationRule rule;
    if (const auto id = element.find("ruleId"); id != element.end() && id->is_number_integer())
        rule.ruleId = id->is_number_unsigned() ? qint64(id->get<std::uint64_t>()) : id->get<std::int64_t>();
    rule.batteryUniqueCode = text(element, "batteryUniqueCode", {});
    rule.stateTrigger = BatteryStateTrigger(index(element, "stateTrigger", 2, 1));
    rule.sensorType = text(element, "sensorType", QStringLiteral("state_of_charge"));
    if (const auto threshold = element.find("thresholdValue");
        threshold != element.end() && threshold->is_number())
        rule.thresholdValue = threshold->get<double>();
    rule.customMessage = text(element, "customMessage", {});
    rule.recurrence = NotificationRecurrence(index(element, "recurrence", 3, 0));
    if (const auto active = element.find("isActive"); active != element.end() && active->is_boolean())
        rule.isActive = active->get<bool>();
    return rule;
}

// The stored text as the rule evaluation reads it: every element on its own, an unreadable one
// skipped. Returns the parsed list, or null when the text is no JSON.
ordered_json readAsTheEvaluation(const QByteArray& utf8, QList<Result<NotificationRule>>& read) {
    ordered_json list = ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (!list.is_array())
        return nullptr;
    for (const ordered_json& element : list) {
        read << NotificationRule::fromJson(element);
        if (!read.last())
            FUZZ_CHECK(!read.last().error().isEmpty(), QStringLiteral("failure without a reason"));
    }
    return list;
}

void checkEncoded(const QString& stored, const QList<NotificationRule>& rules) {
    const Result<nlohmann::json> json = parseJson(stored.toUtf8());
    FUZZ_CHECK(json && json->is_array() && json->size() == std::size_t(rules.size()), stored);
    const ordered_json list = ordered_json::parse(stored.toStdString());
    const char* const order[] = {"ruleId",         "batteryUniqueCode", "stateTrigger", "sensorType",
                                 "thresholdValue", "customMessage",     "recurrence",   "isActive"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ordered_json& element = list[i];
        std::size_t at = rules.at(qsizetype(i)).ruleId ? 0 : 1;
        FUZZ_CHECK(element.size() == 8 - at, stored);
        for (auto it = element.begin(); it != element.end(); ++it, ++at)
            FUZZ_CHECK(it.key() == order[at], QString::fromStdString(it.key()));
        FUZZ_CHECK(element["thresholdValue"].is_number_float(), stored);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    // The store hands the list over as text, decoded from the file's UTF-8.
    const QString stored = QString::fromUtf8(fuzz::bytes(data, size));
    const QByteArray utf8 = stored.toUtf8();

    const Result<QList<NotificationRule>> rules = decodeNotificationRules(stored);
    QList<Result<NotificationRule>> evaluated;
    const ordered_json evaluatedList = readAsTheEvaluation(utf8, evaluated);

    // The oracle: the same text read by nlohmann-json with the depth limit of every reader here.
    const Result<nlohmann::json> json = parseJson(utf8);
    bool readable = json && json->is_array();
    QList<NotificationRule> expected;
    if (readable) {
        for (const nlohmann::json& element : *json) {
            const std::optional<NotificationRule> rule = expectedRule(element);
            readable = readable && rule.has_value();
            if (rule)
                expected << *rule;
        }
    }
    FUZZ_CHECK(bool(rules) == readable, rules ? QStringLiteral("decoded") : rules.error());
    if (json && json->is_array()) {
        // The evaluation reads the same elements, each alike.
        FUZZ_CHECK(evaluated.size() == qsizetype(json->size()), QString::number(evaluated.size()));
        qsizetype next = 0;
        for (qsizetype i = 0; i < evaluated.size(); ++i) {
            const std::optional<NotificationRule> rule = expectedRule(json->at(std::size_t(i)));
            FUZZ_CHECK(bool(evaluated.at(i)) == rule.has_value(), QString::number(i));
            if (rule) {
                FUZZ_CHECK(identical(*evaluated.at(i), expected.at(next)),
                           describe(*evaluated.at(i)) + QLatin1String(" != ") + describe(expected.at(next)));
                ++next;
            }
        }
    }
    if (!rules) {
        FUZZ_CHECK(!rules.error().isEmpty(), QStringLiteral("failure without a reason"));
        return 0;
    }
    FUZZ_CHECK(rules->size() == expected.size(), QString::number(rules->size()));
    for (qsizetype i = 0; i < rules->size(); ++i) {
        FUZZ_CHECK(identical(rules->at(i), expected.at(i)),
                   describe(rules->at(i)) + QLatin1String(" != ") + describe(expected.at(i)));
        const std::optional<size_t> found = findStoredRule(evaluatedList, rules->at(i), size_t(i));
        FUZZ_CHECK(found == size_t(i), QString::number(i));
    }

    // What decoded encodes and decodes back equal; the encoded text is a fixed point.
    const QString encoded = encodeNotificationRules(*rules);
    checkEncoded(encoded, *rules);
    const Result<QList<NotificationRule>> again = decodeNotificationRules(encoded);
    FUZZ_CHECK(again && again->size() == rules->size(), again ? encoded : again.error());
    for (qsizetype i = 0; i < rules->size(); ++i)
        FUZZ_CHECK(identical(again->at(i), rules->at(i)),
                   describe(again->at(i)) + QLatin1String(" != ") + describe(rules->at(i)));
    FUZZ_CHECK(encodeNotificationRules(*again) == encoded, encoded);
    return 0;
}
