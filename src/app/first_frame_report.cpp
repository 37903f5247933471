#include "app/first_frame_report.h"

#include "app/startup_trace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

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

// Waits for the first paint in the window, then runs `then` right after that paint pass (the
// posted event is delivered once the update request being handled, with its flush, is done; a
// high-priority one before work the screens queued for after their first frame).
class FirstFrameWatch final : public QObject {
public:
    // mark: the start-up step the paint itself is, if any (ZELVION_STARTUP_TRACE).
    FirstFrameWatch(QWidget* window, Qt::EventPriority priority, std::function<void()> then,
                    const char* mark = nullptr)
        : QObject(window), m_window(window), m_priority(priority), m_then(std::move(then)), m_mark(mark) {
        qApp->installEventFilter(this);
    }

    // Runs `then` now if the frame has not come yet (a window that is never exposed).
    void runAt(std::chrono::milliseconds deadline) {
        QTimer::singleShot(deadline, this, [this] { finish(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != m_window)
            return false;
        m_seen = true;
        qApp->removeEventFilter(this);
        if (m_mark)
            markStartup(m_mark);
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), m_priority);
        return false;
    }

    void customEvent(QEvent*) override { finish(); }

private:
    void finish() {
        if (!m_then)
            return;
        qApp->removeEventFilter(this);
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        then();
        deleteLater();
    }

    QWidget* m_window;
    Qt::EventPriority m_priority;
    std::function<void()> m_then;
    const char* m_mark;
    bool m_seen = false;
};

} // namespace

void reportFirstFrameIfAsked(QWidget* window) {
    if (!qEnvironmentVariableIsSet("ZELVION_REPORT_FIRST_FRAME"))
        return;
    const double launchedAtNs = qEnvironmentVariable("ZELVION_REPORT_FIRST_FRAME").toDouble();
    new FirstFrameWatch(
        window, Qt::HighEventPriority,
        [launchedAtNs] {
            const double launch =
                isEpochTime(launchedAtNs) ? (realtimeNs() - launchedAtNs) / 1e6 : msSinceProgramStart();
            std::printf("first_frame_ms main=%.1f launch=%.1f cpu=%.1f\n", msSinceProgramStart(), launch,
                        processCpuMs());
            std::fflush(stdout);
            std::quick_exit(0); // nothing after the frame is measured
        },
        "first-paint");
}

void afterFirstFrame(QWidget* window, std::chrono::milliseconds atMost, std::function<void()> then) {
    auto* watch = new FirstFrameWatch(window, Qt::NormalEventPriority, std::move(then));
    watch->runAt(atMost);
}

} // namespace app
