// The stored configuration list: decoded as AppGlobals::loadBatteryConfigs decodes it, each element
// read by BatteryConfig::fromJsonText (and fromJson, as Qt holds it), and what was read written
// back by encodeBatteryConfigs, which must read back equal.
#include "core/app/battery_config.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "fuzz_support.h"

#include <nlohmann/json.hpp>

namespace {

QString describe(const BatteryConfig& c) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(c.id, c.uniqueCode, c.batteryId, boolText(c.isSaved), QString::number(int(c.connectionMethod)),
             c.dnsUrl, boolText(c.dnsSaved));
}

// Every element of a stored list that reads as a configuration, in list order.
QList<BatteryConfig> readConfigs(const QString& stored) {
    QList<BatteryConfig> configs;
    const Result<QList<StoredBatteryConfig>> list = decodeBatteryConfigs(stored);
    // The element texts come from nlohmann-json, which keeps 1 apart from 1.0 as the stored text does.
    const Result<nlohmann::json> json = parseJson(stored.toUtf8());
    FUZZ_CHECK(bool(list) == (json && json->is_array()), list ? QStringLiteral("decoded") : list.error());
    if (!list)
        return configs;
    FUZZ_CHECK(list->size() == qsizetype(json->size()), QString::number(list->size()));
    for (qsizetype i = 0; i < list->size(); ++i) {
        const QString text = jsonTextForLog(json->at(std::size_t(i)));
        const Result<BatteryConfig> config = BatteryConfig::fromJsonText(text);
        if (!list->at(i).stored().isObject()) {
            FUZZ_CHECK(!config, text);
            continue;
        }
        // Qt's form of the same element reads alike, but for the method: Qt holds 1.0 as 1.
        const Result<BatteryConfig> viaQt = BatteryConfig::fromJson(list->at(i).toObject());
        FUZZ_CHECK(bool(config) == bool(viaQt), text);
        if (!config)
            continue;
        FUZZ_CHECK(config->uniqueCode == viaQt->uniqueCode && config->batteryId == viaQt->batteryId &&
                       config->isSaved == viaQt->isSaved && config->dnsUrl == viaQt->dnsUrl &&
                       config->dnsSaved == viaQt->dnsSaved,
                   describe(*config) + QLatin1String(" != ") + describe(*viaQt));
        if (json->at(std::size_t(i)).contains("id") && json->at(std::size_t(i))["id"].is_string())
            FUZZ_CHECK(config->id == viaQt->id, describe(*config) + QLatin1String(" != ") + describe(*viaQt));
        configs << *config;
    }
    return configs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    // The store hands the list over as text, decoded from the file's UTF-8.
    const QList<BatteryConfig> configs = readConfigs(QString::fromUtf8(fuzz::bytes(data, size)));

    const QByteArray stored = encodeBatteryConfigs(configs);
    const QList<BatteryConfig> readBack = readConfigs(QString::fromUtf8(stored));
    FUZZ_CHECK(readBack.size() == configs.size(), QString::fromUtf8(stored));
    for (qsizetype i = 0; i < configs.size(); ++i)
        FUZZ_CHECK(readBack.at(i).sameFields(configs.at(i)),
                   describe(readBack.at(i)) + QLatin1String(" != ") + describe(configs.at(i)));
    // The stored form is a fixed point: writing what was read back gives the same text.
    FUZZ_CHECK(encodeBatteryConfigs(readBack) == stored, QString::fromUtf8(stored));
    return 0;
}
