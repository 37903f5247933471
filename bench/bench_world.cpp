#include "bench_world.h"

#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"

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
        writer.setValue(prefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs(list)));
        writer.setValue(prefKeys::summaryBatteryIds, ids);
        writer.setValue(prefKeys::openOverviewOnStartup, true);
        writer.sync();
    }
    AppEnvironment::Options options;
    options.storePath = path;
    DeploymentSettings deployment;
    deployment.cloudUrl = cloudUrl;
    deployment.serverToken = token;
    // Nothing here asks the echo service or a setup module; should anything, it reaches the
    // simulator, never the outside world.
    deployment.ipEchoUrl = cloudUrl;
    deployment.setupModuleUrl = cloudUrl;
    options.deployment = deployment;
    // ZELVION_BENCH_HISTORY=FILE keeps the history there, to compare the idle cost with it on.
    if (const QString history = qEnvironmentVariable("ZELVION_BENCH_HISTORY"); !history.isEmpty())
        options.historyPath = history;
    env = std::make_unique<AppEnvironment>(std::move(options));
}
