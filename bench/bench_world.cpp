#include "bench_world.h"

#include "app/battery_config.h"
#include "app/preference_keys.h"

#include <QTimeZone>

namespace {
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void silenceLogs() {
    qInstallMessageHandler(dropMessage);
}

BenchWorld::BenchWorld(int batteries) {
    zsim::SimConfig config = zsim::SimConfig::forTests();
    config.batteries = batteries;
    config.frozenClock = false;
    config.siteZone = QTimeZone::utc();
    config.startTime = QDateTime(QDate::currentDate(), QTime(12, 0), QTimeZone::utc());
    sim = std::make_unique<zsim::SimServer>(config);
    const tl::expected<void, QString> started = sim->start();
    if (!started) {
        error = started.error();
        return;
    }
    fillStore(sim->batteryCodes(), sim->cloudUrl().toString(), sim->token());
    ok = true;
}

BenchWorld::BenchWorld(int batteries, const QString& cloudUrl, const QString& token) {
    QStringList codes;
    for (int i = 0; i < batteries; ++i)
        codes << zsim::SimConfig::batteryCode(i);
    fillStore(codes, cloudUrl, token);
    ok = true;
}

void BenchWorld::fillStore(const QStringList& codes, const QString& cloudUrl, const QString& token) {
    const QString path = dir.filePath(QStringLiteral("zelvion-bms-monitor.conf"));
    QList<BatteryConfig> list;
    QStringList ids;
    for (const QString& code : codes) {
        BatteryConfig c;
        c.uniqueCode = code;
        c.isSaved = true;
        list << c;
        ids << c.id;
    }
    {
        // Written and closed first: the application starts from a store already on disk.
        Preferences writer(path);
        writer.setString(PrefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs(list)));
        writer.setStringList(PrefKeys::summaryBatteryIds, ids);
        writer.setBool(PrefKeys::openOverviewOnStartup, true);
        writer.sync();
    }
    prefs = std::make_unique<Preferences>(path);
    deployment.cloudUrl = cloudUrl;
    deployment.serverToken = token;
    http = std::make_unique<HttpClient>();
    notifications = std::make_unique<NotificationService>();
    globals = std::make_unique<AppGlobals>(*prefs, deployment.cloudUrl);
}

AppServices BenchWorld::services() {
    AppServices s;
    s.prefs = prefs.get();
    s.deployment = &deployment;
    s.clock = &clock;
    s.http = http.get();
    s.navigator = &navigator;
    s.notifications = notifications.get();
    s.globals = globals.get();
    return s;
}
