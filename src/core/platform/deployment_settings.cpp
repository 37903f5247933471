/*
 * Builds the settings by asking the store for each key and taking the built-in default where it
 * has no value; the token falls back to empty. The demo codes stay one string until demoCodeList()
 * splits them.
 */
#include "core/platform/deployment_settings.h"

#include "core/platform/preferences.h"

const QString DeploymentSettings::kDefaultCloudUrl = QStringLiteral("https://bms.zelvion.com");
const QString DeploymentSettings::kDefaultIpEchoUrl = QStringLiteral("https://api.ipify.org");
const QString DeploymentSettings::kDefaultSetupModuleUrl = QStringLiteral("http://192.168.4.1");
const QString DeploymentSettings::kDefaultDemoCodes = QStringLiteral("10458,20231187,20231188");

DeploymentSettings DeploymentSettings::load(const Preferences& store) {
    DeploymentSettings d;
    auto read = [&store](const char* key, const QString& fallback) {
        return store.deploymentValue(QLatin1String(key)).value_or(fallback);
    };
    d.cloudUrl = read("cloudUrl", kDefaultCloudUrl);
    d.serverToken = read("serverToken", QString());
    d.ipEchoUrl = read("ipEchoUrl", kDefaultIpEchoUrl);
    d.setupModuleUrl = read("setupModuleUrl", kDefaultSetupModuleUrl);
    d.demoCodes = read("demoCodes", kDefaultDemoCodes);
    // A loop, as there may be several slashes: "a//" becomes "a".
    while (d.cloudUrl.endsWith(QLatin1Char('/')))
        d.cloudUrl.chop(1);
    return d;
}

QStringList DeploymentSettings::demoCodeList() const {
    QStringList codes;
    // SkipEmptyParts drops only parts without characters, so blank ones need the check after
    // trimming: "1, ,2," splits into "1", " " and "2", which leaves two codes.
    for (const QString& part : demoCodes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString code = part.trimmed();
        if (!code.isEmpty())
            codes << code;
    }
    return codes;
}
