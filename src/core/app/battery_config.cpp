#include "core/app/battery_config.h"

#include "core/platform/json_variant.h"
#include "core/platform/logging.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

QString connectionMethodText(ConnectionMethod method) {
    return method == ConnectionMethod::customDNS ? QStringLiteral("ConnectionMethod.customDNS")
                                                 : QStringLiteral("ConnectionMethod.directServer");
}

QString newUuidV4() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {
QString valueForLog(const QVariant& v) {
    if (!v.isValid() || isJsonNull(v))
        return QStringLiteral("null");
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 17);
    default:
        return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
    }
}

QString jsonForLog(const QVariantMap& json) {
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(json)).toJson(QJsonDocument::Compact));
}

// Reads an optional text member; false when it holds something else.
bool readText(const QVariantMap& json, const char* key, QString& out, QString* error) {
    const QVariant v = json.value(QLatin1String(key));
    if (!v.isValid() || isJsonNull(v)) {
        out.clear();
        return true;
    }
    if (v.typeId() != QMetaType::QString) {
        if (error)
            *error = QStringLiteral("'%1' is not a String: %2").arg(QLatin1String(key), valueForLog(v));
        return false;
    }
    out = v.toString();
    return true;
}

bool readBool(const QVariantMap& json, const char* key, bool& out, QString* error) {
    const QVariant v = json.value(QLatin1String(key));
    if (!v.isValid() || isJsonNull(v)) {
        out = false;
        return true;
    }
    if (v.typeId() != QMetaType::Bool) {
        if (error)
            *error = QStringLiteral("'%1' is not a bool: %2").arg(QLatin1String(key), valueForLog(v));
        return false;
    }
    out = v.toBool();
    return true;
}

QByteArray jsonString(const QString& s) {
    // Let the JSON writer escape the text, then strip the array brackets.
    QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}
} // namespace

bool isJsonInteger(const QJsonValue& v) {
    const int t = v.toVariant().typeId();
    return v.isDouble() && (t == QMetaType::LongLong || t == QMetaType::Int);
}

std::optional<BatteryConfig> BatteryConfig::fromJson(const QJsonObject& json, QString* error) {
    return fromJson(json.toVariantMap(), error);
}

std::optional<BatteryConfig> BatteryConfig::fromJsonText(QStringView text, QString* error) {
    const auto value = parseJsonVariant(text, error);
    if (!value)
        return std::nullopt;
    if (value->typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return fromJson(value->toMap(), error);
}

std::optional<BatteryConfig> BatteryConfig::fromJson(const QVariantMap& json, QString* error) {
    ZLOG(lcApp, QStringLiteral("BatteryConfig.fromJson called with JSON: %1").arg(jsonForLog(json)));
    const QVariant idValue = json.value(QLatin1String("id"));
    std::optional<QString> loadedId;
    if (idValue.typeId() == QMetaType::QString) {
        loadedId = idValue.toString();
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
    if (!readText(json, "uniqueCode", config.uniqueCode, error) ||
        !readText(json, "batteryId", config.batteryId, error) ||
        !readBool(json, "isSaved", config.isSaved, error) ||
        !readText(json, "dnsUrl", config.dnsUrl, error) ||
        !readBool(json, "dnsSaved", config.dnsSaved, error))
        return std::nullopt;

    // Only an integer counts; 1.0 is a real number and reads as the default.
    const QVariant method = json.value(QLatin1String("connectionMethod"));
    config.connectionMethod = isJsonIntegerVariant(method) && method.toLongLong() == 1
                                  ? ConnectionMethod::customDNS
                                  : ConnectionMethod::directServer;
    ZLOG(lcApp, QStringLiteral("BatteryConfig.fromJson: Created config with ID: '%1'").arg(config.id));
    return config;
}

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
    QByteArray out;
    out += "{\"id\":" + jsonString(id);
    out += ",\"uniqueCode\":" + jsonString(uniqueCode);
    out += ",\"batteryId\":" + jsonString(batteryId);
    out += ",\"isSaved\":" + QByteArray(isSaved ? "true" : "false");
    out += ",\"connectionMethod\":" + QByteArray::number(static_cast<int>(connectionMethod));
    out += ",\"dnsUrl\":" + jsonString(dnsUrl);
    out += ",\"dnsSaved\":" + QByteArray(dnsSaved ? "true" : "false");
    out += '}';
    return out;
}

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

bool BatteryConfig::sameFields(const BatteryConfig& o) const {
    return id == o.id && uniqueCode == o.uniqueCode && batteryId == o.batteryId && isSaved == o.isSaved &&
           connectionMethod == o.connectionMethod && dnsUrl == o.dnsUrl && dnsSaved == o.dnsSaved;
}

size_t qHash(const BatteryConfig& config, size_t seed) {
    return qHash(config.id, seed);
}

QByteArray encodeBatteryConfigs(const QList<BatteryConfig>& configs) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < configs.size(); ++i) {
        if (i)
            out += ',';
        out += configs[i].toJsonText();
    }
    out += ']';
    return out;
}
