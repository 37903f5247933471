// A simulated day in the history: the app's recording path (the dashboard's poller and the
// history recorder, built as the app builds them) runs against the simulator at 60 times real
// speed for one simulated day (24 real minutes), keeping the history in a temporary file; then
// the detail page's charts of that day are drawn to PNG in both themes.
//
//   QT_QPA_PLATFORM=offscreen build/bin/history_day [--speed 60] [--hours 24]
//       [--start 2026-12-14T00:00:00Z] [--cells 16] [--out docs/screenshots] [--keep FILE]
//   QT_QPA_PLATFORM=offscreen build/bin/history_day --render-only FILE --start ... --hours ...
//
// Writes history-day-light.png and history-day-dark.png (state of charge, power and voltage)
// and history-day-cells-light.png and history-day-cells-dark.png (every cell and the spread).
#include "core/platform/logging.h"
#include "support/battery_configs.h"
#include "support/simulated_span.h"
#include "ui/app/theme.h"
#include "ui/history/history_chart_view.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The charts of one battery over the day that ends at `end`, in the current palette.
bool render(const QString& path, const QString& code, const QDateTime& end, const QString& outDir,
            const QString& theme) {
    HistoryChartView view(path);
    view.setNow([end] { return end; });
    view.resize(760, 640);
    view.setRange(history::ChartRange::day);
    view.setBattery(code);
    view.show();
    if (view.data().isEmpty()) {
        std::fprintf(stderr, "no history for %s in the day to %s\n", qPrintable(code),
                     qPrintable(end.toString(Qt::ISODate)));
        return false;
    }
    // State of charge, power and voltage: the main chart of each, one above the other.
    QList<QImage> charts;
    for (auto metric : {HistoryChartView::Metric::soc, HistoryChartView::Metric::power,
                        HistoryChartView::Metric::voltage}) {
        view.setMetric(metric);
        QTest::qWait(50);
        charts << view.findChild<QWidget*>(QStringLiteral("HistoryChart"))->grab().toImage();
    }
    QImage stacked(charts[0].width(), charts[0].height() * 3, QImage::Format_ARGB32_Premultiplied);
    stacked.setDevicePixelRatio(charts[0].devicePixelRatio());
    stacked.fill(view.palette().color(QPalette::Window));
    {
        QPainter p(&stacked);
        for (int i = 0; i < charts.size(); ++i)
            p.drawImage(QPointF(0, i * charts[0].height() / charts[0].devicePixelRatio()), charts[i]);
    }
    view.setMetric(HistoryChartView::Metric::cells);
    QTest::qWait(50);
    const QString day = outDir + QStringLiteral("/history-day-%1.png").arg(theme);
    const QString cells = outDir + QStringLiteral("/history-day-cells-%1.png").arg(theme);
    if (!stacked.save(day) || !view.grab().save(cells)) {
        std::fprintf(stderr, "cannot write to %s\n", qPrintable(outDir));
        return false;
    }
    std::printf("wrote %s and %s\n", qPrintable(day), qPrintable(cells));
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption speedOption(QStringLiteral("speed"),
                                         QStringLiteral("Simulated seconds per second."),
                                         QStringLiteral("factor"), QStringLiteral("60"));
    const QCommandLineOption hoursOption(QStringLiteral("hours"),
                                         QStringLiteral("Simulated hours to record."),
                                         QStringLiteral("hours"), QStringLiteral("24"));
    const QCommandLineOption startOption(QStringLiteral("start"),
                                         QStringLiteral("Simulated start (ISO 8601)."),
                                         QStringLiteral("time"), QStringLiteral("2026-12-14T00:00:00Z"));
    const QCommandLineOption cellsOption(QStringLiteral("cells"), QStringLiteral("Cells of the battery."),
                                         QStringLiteral("count"), QStringLiteral("16"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the PNGs."),
                                       QStringLiteral("dir"), QStringLiteral("docs/screenshots"));
    const QCommandLineOption keepOption(
        QStringLiteral("keep"), QStringLiteral("Keep the history in this file (default: a temporary one)."),
        QStringLiteral("file"));
    const QCommandLineOption renderOption(
        QStringLiteral("render-only"), QStringLiteral("Draw the charts from a history file recorded before."),
        QStringLiteral("file"));
    parser.addOptions(
        {speedOption, hoursOption, startOption, cellsOption, outOption, keepOption, renderOption});
    parser.process(app);

    const double speed = parser.value(speedOption).toDouble();
    const double hours = parser.value(hoursOption).toDouble();
    QDateTime start = QDateTime::fromString(parser.value(startOption), Qt::ISODate);
    if (!(speed > 0) || !(hours > 0) || !start.isValid()) {
        std::fprintf(stderr, "--speed and --hours need positive numbers, --start an ISO 8601 time\n");
        return 2;
    }
    start = start.toUTC();
    const QDateTime end = start.addSecs(qint64(hours * 3600));
    const QString code = zsim::SimConfig::batteryCode(0);
    QDir().mkpath(parser.value(outOption));

    QTemporaryDir dir;
    QString path = parser.value(renderOption);
    if (path.isEmpty()) {
        qInstallMessageHandler(dropMessage);
        path = parser.isSet(keepOption) ? parser.value(keepOption)
                                        : dir.filePath(QStringLiteral("history.sqlite"));
        QFile::remove(path);
        SimWorld world;
        world.historyPath = path;
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.batteries = 1;
        config.cellCount = parser.value(cellsOption).toInt();
        config.startTime = start;
        config.siteZone = QTimeZone::utc();
        if (const Result<void> started = world.start(config); !started) {
            std::fprintf(stderr, "simulator: %s\n", qPrintable(started.error()));
            return 1;
        }
        world.storeBatteries({savedBattery(code, QStringLiteral("Simulated day"))});
        // Keep every raw sample of the day however long ago it lies.
        world.env->history()->setRawSeconds(qint64(5) * 365 * 86400);
        SimulatedSpan span;
        span.speed = speed;
        span.seconds = qint64(hours * 3600);
        qint64 lastHour = -1;
        span.progress = [&lastHour](qint64 done) {
            if (done / 3600 != lastHour) {
                lastHour = done / 3600;
                std::printf("simulated %lld h\n", static_cast<long long>(lastHour));
                std::fflush(stdout);
            }
        };
        std::printf("recording %s from %s at %gx for %g simulated hours into %s\n", qPrintable(code),
                    qPrintable(start.toString(Qt::ISODate)), speed, hours, qPrintable(path));
        std::fflush(stdout);
        runSimulatedSpan(world, span);
        if (const QString error = world.env->history()->lastError(); !error.isEmpty()) {
            std::fprintf(stderr, "history: %s\n", qPrintable(error));
            return 1;
        }
        qInstallMessageHandler(nullptr);
    }

    bool ok = true;
    for (const bool dark : {false, true}) {
        QApplication::setPalette(appTheme::palette(dark));
        ok = render(path, code, end, parser.value(outOption),
                    dark ? QStringLiteral("dark") : QStringLiteral("light")) &&
             ok;
    }
    return ok ? 0 : 1;
}
