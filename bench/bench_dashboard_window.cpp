// A window for start-up and idle measurements. `--bare-text`: the bare window with one label.
// `--bare`: an empty QWidget of the dashboard's size (1100x900).
// Default: the app's root window (1100x900) showing the dashboard with 20 batteries, all connected and
// charging, polled from the simulator at `--cloud URL --token T` (a zelvion-sim process), or
// from an in-process simulator without `--cloud`. `--first-frame`: print the time to the first
// frame (for the dashboard: the first frame with its battery cards drawn) and exit; otherwise
// run until killed. `--launched-at NS`: the wall-clock time (CLOCK_REALTIME, ns since the epoch)
// at which the caller launched this program, for the time from launch to the first frame.
// `--hide-after MS`: hide the window MS after showing it, as closing it to the tray does.
#include "bench_world.h"
#include "core/app/theme_provider.h"
#include "core/dashboard/main_screen_state.h"
#include "core/platform/app_lifecycle.h"
#include "core/platform/logging.h"
#include "ui/app/desktop_brightness.h"
#include "ui/app/font_warm_up.h"
#include "ui/app/root_window.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/main_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

QElapsedTimer g_sinceMain;
double g_launchedAtNs = -1; // from --launched-at
double g_setupMs = 0;       // the benchmark's own set-up (store, simulator): not counted
const bool g_trace = qEnvironmentVariableIsSet("ZELVION_BENCH_TRACE");
void mark(const char* what) {
    if (g_trace)
        std::fprintf(stderr, "%7.1f ms  %s\n", double(g_sinceMain.nsecsElapsed()) / 1e6, what);
}

// Milliseconds since the caller launched this program (--launched-at), or else since the kernel
// started this process (10 ms ticks), or -1.
double msSinceLaunch() {
    if (g_launchedAtNs > 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return (double(now.tv_sec) * 1e9 + double(now.tv_nsec) - g_launchedAtNs) / 1e6;
    }
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Fields after the command name start at field 3; starttime is field 22.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startTicks = fields.at(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1e3 / double(sysconf(_SC_CLK_TCK));
}

// Watches paint events in one window; reports and quits after the first frame that counts.
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(QWidget* window, bool needCards)
        : m_window(window), m_armed(true), m_needCards(needCards) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (g_trace && event->type() == QEvent::Paint && watched->isWidgetType()) {
            // The time between one paint event and the next is what the first one cost.
            std::fprintf(stderr, "%7.1f ms    paint %s %s\n", double(g_sinceMain.nsecsElapsed()) / 1e6,
                         watched->metaObject()->className(), qPrintable(watched->objectName()));
        }
        if (m_done || !m_armed || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (w->window() != m_window)
            return false;
        if (!m_anyPaint) {
            m_anyPaint = true;
            mark("first paint event");
        }
        if (m_needCards && !isInCard(w))
            return false;
        m_done = true;
        // Report once this paint pass and its flush to the screen are over. A high-priority
        // event is delivered right after the event being handled (the window's update request),
        // ahead of work the screen queued for after its first frame.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        return false;
    }

    void customEvent(QEvent*) override {
        mark("frame done");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        std::printf("first_frame_ms main=%.1f launch=%.1f setup=%.1f cpu=%.1f\n",
                    double(g_sinceMain.nsecsElapsed()) / 1e6 - g_setupMs, msSinceLaunch() - g_setupMs,
                    g_setupMs, cpuMs);
        std::fflush(stdout);
        std::_Exit(0); // nothing after the frame is measured
    }

private:
    static bool isInCard(QWidget* w) {
        for (; w; w = w->parentWidget())
            if (qobject_cast<BatteryCard*>(w))
                return true;
        return false;
    }

    QWidget* m_window;
    bool m_armed;
    bool m_needCards;
    bool m_done = false;
    bool m_anyPaint = false;
};

int runBare(QApplication& app, bool firstFrame, bool withText) {
    QWidget window;
    if (withText) {
        // The same floor with one line of text: what any window that shows text pays for fonts.
        auto* label = new QLabel(QStringLiteral("Zelvion-BMS Monitor"), &window);
        label->move(20, 20);
    }
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1100, 900); // the dashboard's size, so both have the same backing store
    std::unique_ptr<FirstFrameProbe> probe;
    if (firstFrame)
        probe = std::make_unique<FirstFrameProbe>(&window, false);
    window.show();
    return app.exec();
}

int runDashboard(QApplication& app, bool firstFrame, const QString& cloud, const QString& token,
                 int hideAfterMs) {
    QElapsedTimer simStart;
    simStart.start();
    std::unique_ptr<BenchWorld> owned =
        cloud.isEmpty() ? std::make_unique<BenchWorld>(20) : std::make_unique<BenchWorld>(20, cloud, token);
    BenchWorld& world = *owned;
    g_setupMs = double(simStart.nsecsElapsed()) / 1e6;
    if (!world.ok) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(world.error));
        return 1;
    }
    DesktopBrightness brightness;
    ThemeProvider theme(world.env->prefs(), brightness);
    mark("world");
    ZelvionBMSMonitorApp root(theme, world.env->lifecycle());
    mark("root window");
    root.resize(1100, 900);
    std::unique_ptr<FirstFrameProbe> probe;
    if (firstFrame)
        probe = std::make_unique<FirstFrameProbe>(&root, true);
    FirstFrameProbe* p = probe.get();
    root.start([&world, &root, p](const PageRequest& request) -> QWidget* {
        auto* state = new MainScreenState(world.services(*root.navigator()), request.kind);
        mark("state");
        auto* screen = new MainScreen(state);
        mark("main screen");
        return screen;
    });
    mark("started");
    root.show();
    mark("shown");
    if (hideAfterMs >= 0) // as closing the window to the tray does
        QTimer::singleShot(hideAfterMs, &root, [&root] { root.hide(); });
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    g_sinceMain.start();
    bool bare = false;
    bool bareText = false;
    bool firstFrame = false;
    bool quiet = false;
    QString cloud;
    QString token;
    int hideAfterMs = -1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--cloud" && i + 1 < argc)
            cloud = QString::fromLocal8Bit(argv[++i]);
        if (a == "--launched-at" && i + 1 < argc)
            g_launchedAtNs = std::strtod(argv[++i], nullptr);
        if (a == "--hide-after" && i + 1 < argc)
            hideAfterMs = std::atoi(argv[++i]);
        if (a == "--token" && i + 1 < argc)
            token = QString::fromLocal8Bit(argv[++i]);
        bare |= a == "--bare" || a == "--bare-text";
        bareText |= a == "--bare-text";
        firstFrame |= a == "--first-frame";
        quiet |= a == "--quiet";
    }
    if (quiet)
        silenceLogs();
    else
        installPlainLogFormat();
    QApplication app(argc, argv);
    mark("QApplication");
    if (bare)
        return runBare(app, firstFrame, bareText);
    const FontWarmUp fonts; // as the application does
    return runDashboard(app, firstFrame, cloud, token, hideAfterMs);
}
