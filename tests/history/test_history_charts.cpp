#include "core/app/app_locale.h"
#include "core/app/preference_keys.h"
#include "core/history/history_recorder.h"
#include "core/history/history_settings_state.h"
#include "sim/battery_model.h"
#include "support/recording_prompts.h"
#include "support/temp_store.h"
#include "ui/app/theme.h"
#include "ui/history/history_chart_view.h"
#include "ui/history/history_export_dialog.h"
#include "ui/settings/history_panel.h"

#include <QChartView>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolTip>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace history;

// The detail page's history charts over a day and a year of the simulator's battery model,
// recorded through the reading hub as the app records its polls.
class TestHistoryCharts : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path;
    const QDateTime end{QDate(2026, 12, 15), QTime(18, 0), QTimeZone::utc()};
    const QString code = QStringLiteral("20231187");

    static void shoot(QWidget& w, const QString& name) {
        const QString out = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        if (out.isEmpty())
            return;
        QDir().mkpath(out);
        // The pointer over nothing, through the window (a widget's own mouseMove only sets the
        // cursor, which the offscreen platform never reports): no button drawn hovered.
        QTest::mouseMove(w.window()->windowHandle(), w.mapTo(w.window(), QPoint(w.width() - 2, 2)));
        QTest::qWait(20);
        QVERIFY(w.grab().save(out + QLatin1Char('/') + name));
    }

    std::unique_ptr<HistoryChartView> makeView() {
        auto view = std::make_unique<HistoryChartView>(path);
        view->setNow([this] { return end; });
        view->resize(560, 520);
        view->setBattery(code);
        view->show();
        return view;
    }

private Q_SLOTS:
    void initTestCase() {
        useSupportedLocale();
        path = dir.filePath(QStringLiteral("history.sqlite"));
        zsim::BatteryModel model(zsim::BatteryProfile::make(1, code, 7), end.addDays(-2));
        ReadingHub hub;
        HistoryRecorder recorder(path, hub);
        // The last day polled every 4 s, in cycles as the dashboard publishes them.
        QList<BatteryReading> cycle;
        for (qint64 t = end.addDays(-1).toSecsSinceEpoch(); t <= end.toSecsSinceEpoch(); t += 4) {
            BatteryReading r;
            r.uniqueCode = code;
            r.receivedAt = QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc());
            r.dataTime = r.receivedAt;
            r.figures = model.figures(r.receivedAt);
            cycle.append(r);
            if (cycle.size() == 100) {
                hub.publish(cycle);
                cycle.clear();
            }
        }
        hub.publish(cycle);
        QCoro::waitFor(recorder.flush());
        QCOMPARE(recorder.lastError(), QString());
    }

    void init() { QApplication::setPalette(appTheme::palette(false)); }

    // Each span reads at its own step: the hour raw, the day in minutes; every cell is a line and
    // the spread is drawn below.
    void daySpanShowsEveryCell() {
        auto view = makeView();
        view->setRange(ChartRange::hour);
        QCOMPARE(view->data().soc.size(), 901); // every sample of the hour, both ends
        view->setRange(ChartRange::day);
        QCOMPARE(view->data().soc.size(), 1441);
        QCOMPARE(view->data().cells.size(), 16);
        QCOMPARE(view->data().spread.size(), 1441);
        for (const QPointF& p : view->data().spread)
            QVERIFY2(p.y() >= 0 && p.y() < 500, qPrintable(QString::number(p.y())));
        // The day both charges and discharges.
        double lo = 100, hi = 0;
        for (const QPointF& p : view->data().soc) {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
        QVERIFY2(hi - lo > 10, qPrintable(QStringLiteral("%1..%2").arg(lo).arg(hi)));
        view->setMetric(HistoryChartView::Metric::cells);
        QVERIFY(view->findChild<QWidget*>(QStringLiteral("HistorySpreadChart"))->isVisible());
        QTest::qWait(50);
        shoot(*view, QStringLiteral("history-cells-day.png"));
        QApplication::setPalette(appTheme::palette(true));
        QTest::qWait(50);
        shoot(*view, QStringLiteral("history-cells-day-dark.png"));
        QApplication::setPalette(appTheme::palette(false));
        view->setMetric(HistoryChartView::Metric::power);
        QVERIFY(!view->findChild<QWidget*>(QStringLiteral("HistorySpreadChart"))->isVisible());
        QTest::qWait(50);
        shoot(*view, QStringLiteral("history-power-day.png"));
        QApplication::setPalette(appTheme::palette(true));
        view->setMetric(HistoryChartView::Metric::soc);
        QTest::qWait(50);
        shoot(*view, QStringLiteral("history-soc-day-dark.png"));
    }

    // The pointer over a line shows that line's reading nearest in time as a tooltip: the value
    // with its unit and decimals and the time in the app's locale; off the plot, nothing.
    void hoverShowsValueAndTime_data() {
        QTest::addColumn<int>("range");
        QTest::addColumn<int>("metric");
        QTest::addColumn<bool>("spread");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("decimals");
        using M = HistoryChartView::Metric;
        QTest::newRow("state of charge") << int(ChartRange::day) << int(M::soc) << false << "State of charge"
                                         << "%" << 1;
        QTest::newRow("power") << int(ChartRange::day) << int(M::power) << false << "Power"
                               << "W" << 0;
        QTest::newRow("voltage, raw hour with seconds")
            << int(ChartRange::hour) << int(M::voltage) << false << "Voltage"
            << "V" << 2;
        QTest::newRow("the highest cell") << int(ChartRange::day) << int(M::cells) << false << ""
                                          << "V" << 3;
        QTest::newRow("spread") << int(ChartRange::day) << int(M::cells) << true << "Spread"
                                << "mV" << 0;
    }

    void hoverShowsValueAndTime() {
        QFETCH(int, range);
        QFETCH(int, metric);
        QFETCH(bool, spread);
        QFETCH(QString, expectedName);
        QFETCH(QString, unit);
        QFETCH(int, decimals);
        auto view = makeView();
        view->setRange(ChartRange(range));
        view->setMetric(HistoryChartView::Metric(metric));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* chartView = view->findChild<QChartView*>(spread ? QStringLiteral("HistorySpreadChart")
                                                              : QStringLiteral("HistoryChart"));
        QVERIFY(chartView);

        // The pointer on a reading two thirds along the line (for the cells, the highest cell
        // there). A pixel spans several readings, so any reading drawn within a pixel and a half
        // of the pointer may be the one shown, in this form.
        const ChartData& d = view->data();
        QList<std::pair<QString, const QList<QPointF>*>> lines;
        if (spread)
            lines.append({expectedName, &d.spread});
        else if (HistoryChartView::Metric(metric) == HistoryChartView::Metric::cells)
            for (int c = 0; c < d.cells.size(); ++c)
                lines.append({QStringLiteral("Cell %1").arg(c + 1), &d.cells[c]});
        else
            lines.append({expectedName, metric == 0 ? &d.soc : metric == 1 ? &d.power : &d.voltage});
        const qsizetype k = lines[0].second->size() * 2 / 3;
        QPointF point = (*lines[0].second)[k];
        for (const auto& line : lines)
            if ((*line.second)[k].y() > point.y())
                point = (*line.second)[k];
        QChart* chart = chartView->chart();
        QAbstractSeries* axes = chart->series().last();
        const QPointF inChart = chart->mapToPosition(point, axes);
        const QPoint pos = chartView->mapFromScene(chart->mapToScene(inChart));
        QTest::mouseMove(chartView->viewport(), pos);

        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QString format = ChartRange(range) == ChartRange::hour ? QStringLiteral("M/d/yy h:mm:ss AP")
                                                                     : QStringLiteral("M/d/yy h:mm AP");
        QStringList candidates;
        for (const auto& line : lines) {
            for (const QPointF& p : *line.second) {
                const QPoint at = chartView->mapFromScene(chart->mapToScene(chart->mapToPosition(p, axes)));
                if (std::abs(at.x() - pos.x()) <= 1.5 && std::abs(at.y() - pos.y()) <= 6)
                    candidates << QStringLiteral("%1: %2 %3\n%4")
                                      .arg(line.first, english.toString(p.y(), 'f', decimals), unit,
                                           english.toString(QDateTime::fromMSecsSinceEpoch(qint64(p.x())),
                                                            format));
            }
        }
        QVERIFY(!candidates.isEmpty());
        QVERIFY2(candidates.contains(view->hoverText()),
                 qPrintable(view->hoverText() + QStringLiteral(" not in ") +
                            candidates.join(QStringLiteral(" | "))));
        QTRY_COMPARE(QToolTip::text(), view->hoverText());

        // Below the plot (on the time axis): nothing.
        QTest::mouseMove(chartView->viewport(), QPoint(pos.x(), chartView->viewport()->height() - 2));
        QCOMPARE(view->hoverText(), QString());
    }

    // Which reading the pointer picks: the nearest in time, and among lines at the same time the
    // nearest in value (the cell under the pointer).
    void hoverPick_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("line");
        QTest::addColumn<QPointF>("point");
        QTest::newRow("before the next") << 14.0 << 0.0 << 0 << QPointF(10, 2);
        QTest::newRow("past the middle") << 16.0 << 0.0 << 0 << QPointF(20, 3);
        QTest::newRow("before the first") << -5.0 << 0.0 << 0 << QPointF(0, 1);
        QTest::newRow("after every line") << 99.0 << 9.0 << 2 << QPointF(24, 100);
        QTest::newRow("upper line at the same time") << 9.0 << 5.5 << 1 << QPointF(10, 6);
        QTest::newRow("lower line at the same time") << 9.0 << 1.0 << 0 << QPointF(10, 2);
        QTest::newRow("nearer in time beats nearer in value") << 23.0 << 1.0 << 2 << QPointF(24, 100);
    }

    void hoverPick() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(int, line);
        QFETCH(QPointF, point);
        const QList<QPointF> a{{0, 1}, {10, 2}, {20, 3}}, b{{0, 5}, {10, 6}}, c{{24, 100}}, none;
        const std::optional<HoverPick> pick =
            pickHover({{"A", &a}, {"B", &b}, {"C", &c}, {"empty", &none}}, x, y);
        QVERIFY(pick);
        QCOMPARE(pick->line, line);
        QCOMPARE(pick->point, point);
        QVERIFY(!pickHover({{"empty", &none}}, 1, 1));
        QVERIFY(!pickHover({}, 1, 1));
    }

    void hoverTextForm() {
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const double ms =
            double(QDateTime(QDate(2026, 12, 15), QTime(18, 0, 5), QTimeZone::utc()).toMSecsSinceEpoch());
        QCOMPARE(hoverText("Power", {ms, -1234.6}, "W", 0, false, english, QTimeZone::utc()),
                 QStringLiteral("Power: -1,235 W\n12/15/26 6:00 PM"));
        QCOMPARE(hoverText("Cell 7", {ms, 3.3124}, "V", 3, true, english, QTimeZone(3600)),
                 QStringLiteral("Cell 7: 3.312 V\n12/15/26 7:00:05 PM"));
        QCOMPARE(hoverText("State of charge", {ms, 80.26}, "%", 1, true, QLocale(QLocale::German),
                           QTimeZone::utc()),
                 QStringLiteral("State of charge: 80,3 %\n15.12.26 18:00:05"));
    }

    void emptySpanSaysSo() {
        auto view = makeView();
        view->setBattery(QStringLiteral("99999"));
        QVERIFY(view->data().isEmpty());
        QCOMPARE(view->statusText(), QStringLiteral("No history recorded for this span yet"));
    }

    // The export button opens a dialog on the span shown and its tier; it tells which tiers hold
    // data, refuses an empty choice, reports a file it cannot write and stays open, and writes
    // the file picked; cancelling the file dialog writes nothing.
    void exportDialogWritesTheChosenSpan() {
        auto view = makeView();
        view->setRange(ChartRange::hour);
        QString suggested;
        QString answer;
        view->setSavePathPicker([&](const QString& s) {
            suggested = s;
            return answer;
        });
        view->findChild<QPushButton*>(QStringLiteral("HistoryExport"))->click();
        HistoryExportDialog* dialog = view->exportDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* from = dialog->findChild<QDateTimeEdit*>(QStringLiteral("HistoryExportFrom"));
        auto* to = dialog->findChild<QDateTimeEdit*>(QStringLiteral("HistoryExportTo"));
        auto* tier = dialog->findChild<QComboBox*>(QStringLiteral("HistoryExportTier"));
        auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("HistoryExportAccept"));
        QCOMPARE(from->dateTime(), end.addSecs(-3600).toLocalTime());
        QCOMPARE(to->dateTime(), end.addSecs(1).toLocalTime());
        QCOMPARE(tier->currentText(), QStringLiteral("Raw samples — 901 rows"));
        QCOMPARE(tier->itemText(2), QStringLiteral("Per 15 minutes (min/mean/max) — 5 rows"));
        QCOMPARE(dialog->messageText(), QStringLiteral("901 rows will be written."));
        QTest::qWait(50);
        shoot(*dialog, QStringLiteral("history-export-light.png"));

        tier->setCurrentIndex(2);
        QCOMPARE(dialog->messageText(), QStringLiteral("5 rows will be written."));
        tier->setCurrentIndex(0);
        // A span before the recording: nothing to write, the button is off.
        from->setDateTime(end.addDays(-3).toLocalTime());
        to->setDateTime(end.addDays(-2).toLocalTime());
        // Counted once the edits pause, not at every step.
        QCOMPARE(dialog->messageText(), QStringLiteral("901 rows will be written."));
        QTRY_COMPARE(dialog->messageText(),
                     QStringLiteral("Nothing is recorded for this battery in this span."));
        QVERIFY(!accept->isEnabled());
        QCOMPARE(tier->itemText(0), QStringLiteral("Raw samples — no data"));
        from->setDateTime(end.addSecs(-3600).toLocalTime());
        to->setDateTime(end.addSecs(1).toLocalTime());
        QTRY_VERIFY(accept->isEnabled());

        // Cancelled: nothing written, still open.
        accept->click();
        QVERIFY(suggested.endsWith(
            QStringLiteral("/20231187-") +
            end.addSecs(-3600).toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")) + QLatin1Char('-') +
            end.addSecs(1).toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmm")) +
            QStringLiteral("-raw.csv")));
        QVERIFY(dialog->isVisible());

        answer = dir.filePath(QStringLiteral("no/such/dir/x.csv"));
        accept->click();
        QVERIFY(dialog->isVisible());
        QVERIFY2(dialog->messageText().startsWith(QStringLiteral("Cannot write ") + answer),
                 qPrintable(dialog->messageText()));
        QApplication::setPalette(appTheme::palette(true));
        QTest::qWait(50);
        shoot(*dialog, QStringLiteral("history-export-dark.png"));
        QApplication::setPalette(appTheme::palette(false));

        // The last half hour, exported at once: the edit is taken before the file is written.
        from->setDateTime(end.addSecs(-1800).toLocalTime());
        answer = dir.filePath(QStringLiteral("out.csv"));
        accept->click();
        QTRY_VERIFY(!view->exportDialog());
        QFile file(answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines[0].startsWith("time,state_of_charge_pct,"));
        QCOMPARE(lines.size(), 1 + 451 + 1);
        QCOMPARE(view->statusText(), QStringLiteral("Exported 451 rows to ") + answer);
    }

    // The settings panel: the window, the file's size, the batteries to clear; the button asks.
    void settingsPanel() {
        ReadingHub hub;
        HistoryRecorder recorder(path, hub);
        TempStore store;
        RecordingPrompts prompts;
        HistoryPanel panel(new HistorySettingsState(recorder, *store.prefs, prompts));
        panel.resize(460, 120);
        panel.show();
        auto* which = panel.findChild<QComboBox*>(QStringLiteral("HistoryClearWhich"));
        QTRY_COMPARE(which->count(), 2); // read on the recorder's thread
        QCOMPARE(which->itemText(1), QStringLiteral("Battery 20231187"));
        QVERIFY(panel.findChild<QLabel*>(QStringLiteral("HistoryFileSize"))
                    ->text()
                    .endsWith(QStringLiteral(" MB")));
        panel.findChild<QSpinBox*>(QStringLiteral("HistoryRawDays"))->setValue(14);
        QCOMPARE(store.prefs->find(prefKeys::historyRawDays), QStringLiteral("14"));
        QTest::qWait(50);
        shoot(panel, QStringLiteral("history-settings.png"));
        which->setCurrentIndex(1);
        prompts.answers = {false};
        panel.findChild<QPushButton*>(QStringLiteral("HistoryClear"))->click();
        QTRY_COMPARE(prompts.questions.size(), 1);
        QVERIFY(prompts.questions[0].text.contains(QStringLiteral("battery 20231187")));
        QCOMPARE(QCoro::waitFor(recorder.batteries()).size(), 1); // declined: kept
    }
};

QTEST_MAIN(TestHistoryCharts)
#include "test_history_charts.moc"
