// Ten batteries on the dashboard's polling cycle, one of them a module that answers with an
// endless body as fast as loopback carries it; the other nine are healthy batteries of the
// in-process simulator. Runs for --seconds N (default 60) and prints, per cycle, how many of the
// healthy batteries showed their figures and the cycle's length, then the process's peak
// resident memory. Exits with status 1 when a healthy battery missed a cycle or the peak
// passed --max-rss-mb (default 100).
#include "bench_world.h"
#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"
#include "core/dashboard/main_screen_state.h"
#include "core/telemetry/dashboard_poller.h"
#include "support/hostile_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdio>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace {
qint64 statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ':';
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stoll(line.substr(prefix.size()));
    return 0;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int maxRssMb = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[++i]);
        else if (qstrcmp(argv[i], "--max-rss-mb") == 0)
            maxRssMb = std::atoi(argv[++i]);
    }
    silenceLogs();

    constexpr int kHealthy = 9;
    BenchWorld world(kHealthy);
    if (!world.ok) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(world.error));
        return 1;
    }
    HostileServer endless(HostileServer::Behaviour::endlessBody);
    if (!endless.listen()) {
        std::fprintf(stderr, "the endless server did not start\n");
        return 1;
    }
    // The endless module sits in the middle of the list, so that batteries after it are polled
    // after it in every cycle.
    QList<BatteryConfig> list;
    QStringList ids;
    const QStringList codes = world.sim->batteryCodes();
    for (int i = 0; i < kHealthy; ++i) {
        BatteryConfig c;
        c.uniqueCode = codes[i];
        c.isSaved = true;
        list << c;
        if (i == 4) {
            BatteryConfig hostile;
            hostile.uniqueCode = QStringLiteral("66666666");
            hostile.connectionMethod = ConnectionMethod::customDNS;
            hostile.dnsUrl = QStringLiteral("127.0.0.1:%1").arg(endless.port());
            hostile.isSaved = true;
            hostile.dnsSaved = true;
            list << hostile;
        }
    }
    for (const BatteryConfig& c : list)
        ids << c.id;
    world.env->prefs().setValue(prefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs(list)));
    world.env->prefs().setValue(prefKeys::summaryBatteryIds, ids);

    MainScreenState state(world.services(), QStringLiteral("/other"));
    state.setFetchPeriod(4s);
    QSignalSpy cycles(&state, &MainScreenState::cycleFinished);
    QElapsedTimer clock;
    clock.start();
    state.start();

    int missed = 0;
    int cycle = 0;
    qint64 lastEnd = 0;
    std::printf("cycle  healthy shown  endless battery  cycle ms  RSS MB\n");
    while (clock.elapsed() < seconds * 1000LL) {
        if (!cycles.wait(30000)) {
            std::fprintf(stderr, "no cycle finished within 30 s\n");
            return 1;
        }
        const QList<bool>& flags = state.poller().connectedFlags();
        int shown = 0;
        for (int i = 0; i < flags.size(); ++i)
            if (i != 5 && flags[i])
                ++shown;
        missed += kHealthy - shown;
        const qint64 now = clock.elapsed();
        std::printf("%5d  %7d of %d  %15s  %8lld  %6.1f\n", ++cycle, shown, kHealthy,
                    flags.value(5) ? "shown (wrong)" : "not connected", static_cast<long long>(now - lastEnd),
                    double(statusKb("VmRSS")) / 1024.0);
        std::fflush(stdout);
        lastEnd = now;
    }
    const double peakMb = double(statusKb("VmHWM")) / 1024.0;
    std::printf("cycles: %d, healthy batteries missed: %d, bytes the endless server sent: %lld\n", cycle,
                missed, static_cast<long long>(endless.bytesSent()));
    std::printf("peak resident memory: %.1f MB (limit %d MB)\n", peakMb, maxRssMb);
    return missed == 0 && peakMb < maxRssMb ? 0 : 1;
}
