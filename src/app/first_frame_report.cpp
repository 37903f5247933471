#include "app/first_frame_report.h"

#include "app/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace app {
namespace {

// A time stamp in ns since the epoch, as `date +%s%N` gives it (after 2001), not a mere flag.
bool isEpochTime(double ns) {
    return ns > 1e18;
}

double realtimeNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// Waits for the first paint in the window, then reports right after that paint pass (a
// high-priority event is delivered once the update request being handled is done, before work the
// screens queued for after their first frame).
class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget* window, double launchedAtNs)
        : QObject(window), m_window(window), m_launchedAtNs(launchedAtNs) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != m_window)
            return false;
        m_seen = true;
        markStartup("first-paint");
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        return false;
    }

    void customEvent(QEvent*) override {
        const double launch =
            isEpochTime(m_launchedAtNs) ? (realtimeNs() - m_launchedAtNs) / 1e6 : msSinceProgramStart();
        std::printf("first_frame_ms main=%.1f launch=%.1f cpu=%.1f\n", msSinceProgramStart(), launch,
                    processCpuMs());
        std::fflush(stdout);
        std::quick_exit(0); // nothing after the frame is measured
    }

private:
    QWidget* m_window;
    double m_launchedAtNs;
    bool m_seen = false;
};

} // namespace

void reportFirstFrameIfAsked(QWidget* window) {
    if (!qEnvironmentVariableIsSet("ZELVION_REPORT_FIRST_FRAME"))
        return;
    new FirstFrameWatch(window, qEnvironmentVariable("ZELVION_REPORT_FIRST_FRAME").toDouble());
}

} // namespace app
