/*
 * Converts battery configurations between their stored JSON text and two forms in memory.
 * BatteryConfig is the editable record: both of its readers go through readConfig(), which rejects
 * members of the wrong kind, and storedForm() writes it back. StoredBatteryConfig is the lenient
 * read-only view, which accepts whatever an entry holds. Failures travel as Result values with a
 * reason, and encodeBatteryConfigs() merges records with entries that could not be read as one.
 */
#include "core/app/battery_config.h"

#include "core/platform/json.h"
#include "core/platform/logging.h"

#include <QHash>
#include <QUuid>
#include <nlohmann/json.hpp>

QString connectionMethodText(ConnectionMethod method) {
    return method == ConnectionMethod::customDNS ? QStringLiteral("ConnectionMethod.customDNS")
                                                 : QStringLiteral("ConnectionMethod.directServer");
}

QString newUuidV4() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {

// The pointer refers into the object and is valid only while that object lives unchanged. Null
// means absent, which differs from a member holding JSON null; callers check for both.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Accepts the null pointer member() returns. Real numbers get 17 significant digits, enough to
// identify the exact double, so 0.1 is logged as 0.10000000000000001.
QString valueForLog(const nlohmann::json* value) {
    if (!value || value->is_null())
        return QStringLiteral("null");
    if (value->is_string())
        return QString::fromStdString(value->get_ref<const std::string&>());
    if (value->is_number_float())
        return QString::number(value->get<double>(), 'g', 17);
    return jsonTextForLog(*value);
}

// An optional text member: absent and null read as the empty text.
Result<QString> readText(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || value->is_null())
        return QString();
    if (!value->is_string())
        return failure(
            QStringLiteral("'%1' is not a String: %2").arg(QLatin1String(key), valueForLog(value)));
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// An optional boolean member: absent and null read as false.
Result<bool> readBool(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = member(object, key);
    if (!value || value->is_null())
        return false;
    // Nothing is converted: the number 1 or the text "true" fails here.
    if (!value->is_boolean())
        return failure(QStringLiteral("'%1' is not a bool: %2").arg(QLatin1String(key), valueForLog(value)));
    return value->get<bool>();
}

// The members of the stored form, in their stored order.
constexpr std::string_view kMembers[] = {"id",     "uniqueCode", "batteryId", "isSaved", "connectionMethod",
                                         "dnsUrl", "dnsSaved"};

// A missing or non-text id does not fail the read but gets a new UUID. Reading the same text twice
// then gives two records that compare unequal, as identity is the id; an empty text id is kept as
// it is.
Result<BatteryConfig> readConfig(const nlohmann::json& json) {
    ZLOG(lcApp, QStringLiteral("BatteryConfig.fromJson called with JSON: %1").arg(jsonTextForLog(json)));
    const nlohmann::json* idValue = member(json, "id");
    std::optional<QString> loadedId;
    if (idValue && idValue->is_string()) {
        loadedId = QString::fromStdString(idValue->get_ref<const std::string&>());
    } else {
        ZLOG(lcApp,
             QStringLiteral(
                 "BatteryConfig.fromJson: Warning: Loaded ID from JSON is not a String or is null: '%1'")
                 .arg(valueForLog(idValue)));
    }
    ZLOG(lcApp, QStringLiteral("BatteryConfig.fromJson: Parsed loaded ID as String: '%1'")
                    .arg(loadedId ? *loadedId : QStringLiteral("null")));
    BatteryConfig config;
    if (loadedId) {
        config.id = *loadedId;
    } else {
        config.id = newUuidV4();
        ZLOG(lcApp, QStringLiteral("BatteryConfig.fromJson: Generated new UUID: '%1'").arg(config.id));
    }

    // The members are checked in this order and the first bad one supplies the reason. The record
    // is filled only once all five have passed.
    const Result<QString> uniqueCode = readText(json, "uniqueCode");
    if (!uniqueCode)
        return failure(uniqueCode.error());
    const Result<QString> batteryId = readText(json, "batteryId");
    if (!batteryId)
        return failure(batteryId.error());
    const Result<bool> isSaved = readBool(json, "isSaved");
    if (!isSaved)
        return failure(isSaved.error());
    const Result<QString> dnsUrl = readText(json, "dnsUrl");
    if (!dnsUrl)
        return failure(dnsUrl.error());
    const Result<bool> dnsSaved = readBool(json, "dnsSaved");
    if (!dnsSaved)
        return failure(dnsSaved.error());
    config.uniqueCode = *uniqueCode;
    config.batteryId = *batteryId;
    config.isSaved = *isSaved;
    config.dnsUrl = *dnsUrl;
    config.dnsSaved = *dnsSaved;

    // Only an integer counts; 1.0 is a real number and reads as the default.
    const nlohmann::json* method = member(json, "connectionMethod");
    // Other values, such as 2 or the text "1", fall back to directServer without failing the read,
    // whereas pollMethodOf() gives no method for them.
    config.connectionMethod = method && method->is_number_integer() && *method == 1
                                  ? ConnectionMethod::customDNS
                                  : ConnectionMethod::directServer;
    // Gathers the members outside kMembers: {"id":"a","zone":2} leaves {"zone":2}. A member added
    // to the stored form must be added to kMembers too, or it is also kept here as unknown.
    nlohmann::json others = nlohmann::json::object();
    for (auto it = json.begin(); it != json.end(); ++it)
        if (std::find(std::begin(kMembers), std::end(kMembers), it.key()) == std::end(kMembers))
            others[it.key()] = it.value();
    if (!others.empty())
        config.otherMembers =
            QByteArray::fromStdString(others.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    ZLOG(lcApp, QStringLiteral("BatteryConfig.fromJson: Created config with ID: '%1'").arg(config.id));
    return config;
}

// The stored form: the seven members in their stored order.
nlohmann::ordered_json storedForm(const BatteryConfig& config) {
    // The ordered type keeps insertion order, so the order of these assignments is the order in
    // the stored text.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = config.id.toStdString();
    json["uniqueCode"] = config.uniqueCode.toStdString();
    json["batteryId"] = config.batteryId.toStdString();
    json["isSaved"] = config.isSaved;
    json["connectionMethod"] = static_cast<int>(config.connectionMethod);
    json["dnsUrl"] = config.dnsUrl.toStdString();
    json["dnsSaved"] = config.dnsSaved;
    if (!config.otherMembers.isEmpty()) {
        // The extra members are parsed again from their text; text that is no JSON object adds
        // nothing. A name already written above is skipped, so the record's own fields win.
        const Result<nlohmann::json> others = parseJson(config.otherMembers);
        if (others && others->is_object())
            for (auto it = others->begin(); it != others->end(); ++it)
                if (!json.contains(it.key()))
                    json[it.key()] = it.value();
    }
    return json;
}

// The replace handler substitutes invalid UTF-8 with the replacement character, where the default
// handler would throw.
QByteArray compactText(const nlohmann::ordered_json& json) {
    return QByteArray::fromStdString(
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace

Result<BatteryConfig> BatteryConfig::fromJsonText(QStringView text) {
    const Result<nlohmann::json> json = parseJson(text.toUtf8());
    if (!json)
        return failure(json.error());
    if (!json->is_object())
        return failure(QStringLiteral("not a JSON object"));
    return readConfig(*json);
}

Result<BatteryConfig> BatteryConfig::fromJson(const QJsonObject& json) {
    return readConfig(fromQJsonValue(json));
}

// otherMembers is left out, so going through toJson() and fromJson() loses it; toJsonText() keeps
// it.
QJsonObject BatteryConfig::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("uniqueCode"), uniqueCode},
                       {QStringLiteral("batteryId"), batteryId},
                       {QStringLiteral("isSaved"), isSaved},
                       {QStringLiteral("connectionMethod"), static_cast<int>(connectionMethod)},
                       {QStringLiteral("dnsUrl"), dnsUrl},
                       {QStringLiteral("dnsSaved"), dnsSaved}};
}

QByteArray BatteryConfig::toJsonText() const {
    return compactText(storedForm(*this));
}

// An argument without a value keeps the field, while an empty text overwrites it. Unless newId is
// given, the copy still equals the original under operator==, whatever else changed.
BatteryConfig BatteryConfig::copyWith(std::optional<QString> newId, std::optional<bool> newIsSaved,
                                      std::optional<QString> newUniqueCode) const {
    BatteryConfig copy = *this;
    if (newId)
        copy.id = *newId;
    if (newIsSaved)
        copy.isSaved = *newIsSaved;
    if (newUniqueCode)
        copy.uniqueCode = *newUniqueCode;
    return copy;
}

// Compares the seven known members, which operator== does not; otherMembers does not count.
bool BatteryConfig::sameFields(const BatteryConfig& o) const {
    return id == o.id && uniqueCode == o.uniqueCode && batteryId == o.batteryId && isSaved == o.isSaved &&
           connectionMethod == o.connectionMethod && dnsUrl == o.dnsUrl && dnsSaved == o.dnsSaved;
}

// Must use the id alone to match operator==, because equal records need equal hashes.
size_t qHash(const BatteryConfig& config, size_t seed) {
    return qHash(config.id, seed);
}

// Qt's JSON numbers compare as doubles here, so 1 and 1.0 both give customDNS; 2, 0.5 and the text
// "1" give no method.
std::optional<ConnectionMethod> pollMethodOf(const QJsonObject& config) {
    const QJsonValue v = config.value(QLatin1String("connectionMethod"));
    if (v.isUndefined() || v.isNull())
        return ConnectionMethod::directServer;
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d == 0)
        return ConnectionMethod::directServer;
    if (d == 1)
        return ConnectionMethod::customDNS;
    return std::nullopt;
}

QByteArray encodeBatteryConfigs(const QList<BatteryConfig>& configs, const QList<KeptBatteryEntry>& kept) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BatteryConfig& config : configs)
        list.push_back(storedForm(config));
    QList<KeptBatteryEntry> byPosition = kept;
    // Inserting from the lowest position up makes each position count the entries already put
    // back. With records A and B and kept entries at 0 and 2, the list becomes K0, A, B and then
    // K0, A, K2, B; the reverse order would put K2 last.
    std::stable_sort(
        byPosition.begin(), byPosition.end(),
        [](const KeptBatteryEntry& a, const KeptBatteryEntry& b) { return a.position < b.position; });
    for (const KeptBatteryEntry& entry : byPosition) {
        // Read keeping the members' order; the text is what the editor wrote when it loaded the list.
        nlohmann::ordered_json value =
            nlohmann::ordered_json::parse(entry.json.cbegin(), entry.json.cend(), nullptr, false);
        // Parsing runs with exceptions off, so bad text arrives as a discarded value. That entry
        // is dropped and the others are still written.
        if (value.is_discarded())
            continue;
        // Clamped to the list: a negative position becomes 0, and position 5 in a list of two
        // appends.
        const std::size_t at = std::min(std::size_t(std::max<qsizetype>(entry.position, 0)), list.size());
        list.insert(list.begin() + std::ptrdiff_t(at), std::move(value));
    }
    return compactText(list);
}

// Reads from m_stored because the parameter has been moved from. An entry that is no object yields
// an empty one, so its texts are empty and its poll method is directServer.
StoredBatteryConfig::StoredBatteryConfig(QJsonValue stored) : m_stored(std::move(stored)) {
    const QJsonObject object = m_stored.toObject();
    m_id = textMember(object, QLatin1String("id"));
    m_uniqueCode = textMember(object, QLatin1String("uniqueCode"));
    m_batteryId = textMember(object, QLatin1String("batteryId"));
    m_dnsUrl = textMember(object, QLatin1String("dnsUrl"));
    m_pollMethod = pollMethodOf(object);
}

// No entry is skipped, so an index here is also the index in the stored list.
QList<StoredBatteryConfig> storedBatteryConfigs(const QJsonArray& list) {
    QList<StoredBatteryConfig> configs;
    configs.reserve(list.size());
    for (const QJsonValue& entry : list)
        configs.append(StoredBatteryConfig(entry));
    return configs;
}

// Only the list as a whole can fail; an odd element is kept as it is. An empty array succeeds with
// an empty list.
Result<QList<StoredBatteryConfig>> decodeBatteryConfigs(QStringView stored) {
    const Result<nlohmann::json> decoded = parseJson(stored.toUtf8());
    if (!decoded)
        return failure(decoded.error());
    if (!decoded->is_array())
        return failure(QStringLiteral("the stored value is not a list"));
    return storedBatteryConfigs(toQJsonValue(*decoded).toArray());
}
