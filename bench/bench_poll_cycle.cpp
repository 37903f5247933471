// Times the dashboard's polling cycle over 20 batteries against the in-process simulator, and
// the same requests made with a bare QNetworkAccessManager, one at a time on fresh connections.
// The difference per battery is what the app itself spends on a battery per cycle.
#include "bench_world.h"
#include "core/dashboard/main_screen_state.h"
#include "core/telemetry/dashboard_poller.h"
#include "core/telemetry/protocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kBatteries = 20;

// Sorts its own copy; an even count gives the mean of the two middle values. Needs at least one
// value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The start value must be 0.0: with a plain 0 the sum would be an int and lose its fractions at
// each step. Needs at least one value.
double mean(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

// Returns true when a cycle finished and false after 30 seconds without one. The signal is
// connected only here, so a cycle that ended before the call goes unnoticed; call it straight
// after starting a cycle. The loop is the context of both the connection and the timer, so neither
// outlives the call to touch its local variables.
bool waitCycle(MainScreenState& state) {
    QEventLoop loop;
    bool done = false;
    QObject::connect(&state, &MainScreenState::cycleFinished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return done;
}

// One GET as the app makes it (Connection: close, HTTP/1.1), in milliseconds; -1 on failure.
double bareGet(QNetworkAccessManager& manager, const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QElapsedTimer t;
    t.start();
    // The request proceeds in the event loop, so finished can still be connected after this call.
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    // Taken after the body was read, so the transfer of the whole answer is included.
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // An empty body counts as a failure too, even when the request itself reports no error.
    const bool ok = reply->error() == QNetworkReply::NoError && !body.isEmpty();
    // The manager owns its replies and would otherwise keep every one until it is destroyed.
    reply->deleteLater();
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int cycles = 30;
    const QStringList args = app.arguments();
    // Without a value after it the option is ignored; 0, a negative number or text becomes 1
    // cycle.
    if (const qsizetype i = args.indexOf(QStringLiteral("--cycles")); i >= 0 && i + 1 < args.size())
        cycles = std::max(1, args.at(i + 1).toInt());
    silenceLogs();

    BenchWorld world(kBatteries);
    if (!world.ok) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(world.error));
        return 1;
    }
    MainScreenState state(world.services());
    state.setFetchPeriod(1h); // cycles are started by hand, back to back
    state.start();
    if (!waitCycle(state)) { // warm-up: settings load, first connections
        std::fprintf(stderr, "the first cycle did not finish\n");
        return 1;
    }

    QNetworkAccessManager manager;
    const QStringList codes = world.sim->batteryCodes();
    std::vector<double> perBattery; // app: cycle wall time / batteries, per cycle
    std::vector<double> bare;       // bare: one request
    int failures = 0;
    int disconnected = 0;
    // Each round times one app cycle and then one bare request per battery, so a slow spell of the
    // machine tends to fall on both series and not on one alone.
    for (int c = 0; c < cycles; ++c) {
        QElapsedTimer t;
        t.start();
        state.refresh();
        if (!waitCycle(state)) {
            std::fprintf(stderr, "cycle %d did not finish\n", c);
            return 1;
        }
        // A cycle of 60 ms over 20 batteries is recorded as 3 ms.
        perBattery.push_back(double(t.nsecsElapsed()) / 1e6 / kBatteries);
        const QList<bool>& flags = state.poller().connectedFlags();
        // Adds up over the cycles: one battery that stays disconnected for 30 cycles counts 30.
        disconnected += int(std::count(flags.begin(), flags.end(), false));
        for (const QString& code : codes) {
            // Made anew for each request, since the current time is part of it.
            const QUrl url(telemetry::cloudDataUrl(world.env->deployment().cloudUrl,
                                                   world.env->deployment().serverToken, code,
                                                   QDateTime::currentMSecsSinceEpoch()));
            const double ms = bareGet(manager, url);
            // Failures are counted apart; a -1 among the times would pull down the mean and become
            // the minimum.
            if (ms < 0)
                ++failures;
            else
                bare.push_back(ms);
        }
    }
    // The median, the mean and the minimum below all need at least one time.
    if (bare.empty()) {
        std::fprintf(stderr, "every bare request failed\n");
        return 1;
    }

    const double appMed = median(perBattery);
    const double bareMed = median(bare);
    // Successes and failures together give cycles x 20 requests, 600 by default.
    std::printf("bench_poll_cycle: %d batteries, %d cycles back to back, %zu bare requests (%d failed)\n",
                kBatteries, cycles, bare.size() + size_t(failures), failures);
    std::printf("  batteries not connected after a cycle (sum over cycles): %d\n", disconnected);
    std::printf("  cycle time per battery    median %.3f ms  mean %.3f ms  min %.3f ms\n", appMed,
                mean(perBattery), *std::min_element(perBattery.begin(), perBattery.end()));
    std::printf("  bare request time         median %.3f ms  mean %.3f ms  min %.3f ms\n", bareMed,
                mean(bare), *std::min_element(bare.begin(), bare.end()));
    // Differences of the two series: medians of 3.2 ms and 2.5 ms leave 0.7 ms. Noise can make the
    // result negative when the two lie close together.
    std::printf("  app cost per battery      median %.3f ms  mean %.3f ms  (target <= 1 ms)\n",
                appMed - bareMed, mean(perBattery) - mean(bare));
    return 0;
}
