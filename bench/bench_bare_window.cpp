// The floor for the start-up and idle measurements: an empty QWidget of the dashboard's size
// (1100x900), linked against Qt Widgets alone, so that it pays for none of the application's
// libraries. `--text`: the same window with one label (what any window that shows text pays for
// fonts). `--first-frame`: print the time to the first frame in the application's own format
// (see src/app/first_frame_report.h) and exit; otherwise run until killed. `--launched-at NS`:
// the wall-clock time (CLOCK_REALTIME, ns since the epoch) at which the caller launched it.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

namespace {

const QElapsedTimer g_sinceStart = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
}();
double g_launchedAtNs = -1;

class FirstFrameProbe : public QObject {
public:
    explicit FirstFrameProbe(QWidget* window) : QObject(window), m_window(window) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != m_window)
            return false;
        m_seen = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        return false;
    }
    void customEvent(QEvent*) override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const double launch =
            g_launchedAtNs > 0 ? (double(now.tv_sec) * 1e9 + double(now.tv_nsec) - g_launchedAtNs) / 1e6 : -1;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        std::printf("first_frame_ms main=%.1f launch=%.1f cpu=%.1f\n",
                    double(g_sinceStart.nsecsElapsed()) / 1e6, launch, cpuMs);
        std::fflush(stdout);
        std::_Exit(0);
    }

private:
    QWidget* m_window;
    bool m_seen = false;
};

} // namespace

int main(int argc, char* argv[]) {
    bool text = false;
    bool firstFrame = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--launched-at" && i + 1 < argc)
            g_launchedAtNs = std::strtod(argv[++i], nullptr);
        text |= a == "--text";
        firstFrame |= a == "--first-frame";
    }
    QApplication app(argc, argv);
    QWidget window;
    if (text) {
        auto* label = new QLabel(QStringLiteral("Zelvion-BMS Monitor"), &window);
        label->move(20, 20);
    }
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1100, 900); // the dashboard's size, so both have the same backing store
    if (firstFrame)
        new FirstFrameProbe(&window);
    window.show();
    return app.exec();
}
