#include "core/platform/deployment_settings.h"

#include <QSettings>

const QString DeploymentSettings::kDefaultCloudUrl = QStringLiteral("https://bms.zelvion.com");
const QString DeploymentSettings::kDefaultIpEchoUrl = QStringLiteral("https://api.ipify.org");
const QString DeploymentSettings::kDefaultSetupModuleUrl = QStringLiteral("http://192.168.4.1");
const QString DeploymentSettings::kDefaultDemoCodes = QStringLiteral("10458,20231187,20231188");

DeploymentSettings DeploymentSettings::load(const QSettings& store) {
    DeploymentSettings d;
    auto read = [&store](const char* key, const QString& fallback) {
        const QVariant v = store.value(QStringLiteral("deployment/") + QLatin1String(key));
        if (!v.isValid())
            return fallback;
        // A value with commas reads back as a list; join it again.
        if (v.typeId() == QMetaType::QStringList)
            return v.toStringList().join(QLatin1Char(','));
        return v.toString();
    };
    d.cloudUrl = read("cloudUrl", kDefaultCloudUrl);
    d.serverToken = read("serverToken", QString());
    d.ipEchoUrl = read("ipEchoUrl", kDefaultIpEchoUrl);
    d.setupModuleUrl = read("setupModuleUrl", kDefaultSetupModuleUrl);
    d.demoCodes = read("demoCodes", kDefaultDemoCodes);
    while (d.cloudUrl.endsWith(QLatin1Char('/')))
        d.cloudUrl.chop(1);
    return d;
}

QStringList DeploymentSettings::demoCodeList() const {
    QStringList codes;
    for (const QString& part : demoCodes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString code = part.trimmed();
        if (!code.isEmpty())
            codes << code;
    }
    return codes;
}
