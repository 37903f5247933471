#include "core/app/preference_keys.h"
#include "core/history/history_recorder.h"
#include "core/history/history_settings_state.h"
#include "sim/battery_model.h"
#include "support/recording_prompts.h"
#include "support/temp_store.h"
#include "ui/app/theme.h"
#include "ui/history/history_chart_view.h"
#include "ui/settings/history_panel.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>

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
        recorder.flush();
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

    void hoverShowsValueAndTime() {
        auto view = makeView();
        view->setMetric(HistoryChartView::Metric::voltage);
        view->hoverAt(QPointF(double(end.addSecs(-90).toMSecsSinceEpoch()), 53.217),
                      QStringLiteral("Voltage"));
        QCOMPARE(view->hoverText(),
                 QStringLiteral("Voltage: 53.22 V at ") +
                     end.addSecs(-90).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }

    void emptySpanSaysSo() {
        auto view = makeView();
        view->setBattery(QStringLiteral("99999"));
        QVERIFY(view->data().isEmpty());
        QCOMPARE(view->statusText(), QStringLiteral("No history recorded for this span yet"));
    }

    // The export writes the span shown from its tier to the file picked; cancelling writes nothing.
    void exportWritesTheSpanShown() {
        auto view = makeView();
        view->setRange(ChartRange::hour);
        const QString target = dir.filePath(QStringLiteral("out.csv"));
        QString suggested;
        view->setSavePathPicker([&](const QString& s) {
            suggested = s;
            return QString();
        });
        view->exportShown();
        QVERIFY(suggested.endsWith(QStringLiteral("/20231187-20261215-1800.csv")));
        QVERIFY(!QFile::exists(target));
        view->setSavePathPicker([&](const QString&) { return target; });
        view->exportShown();
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY(lines[0].startsWith("time,state_of_charge_pct,"));
        QCOMPARE(lines.size(), 1 + 901 + 1);
        QVERIFY(view->statusText().startsWith(QStringLiteral("Exported to ")));
        view->setSavePathPicker(
            [&](const QString&) { return dir.filePath(QStringLiteral("no/such/dir/x.csv")); });
        view->exportShown();
        QVERIFY(view->statusText().startsWith(QStringLiteral("Cannot write ")));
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
        QCOMPARE(which->count(), 2);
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
        QCOMPARE(recorder.batteries().size(), 1); // declined: kept
    }
};

QTEST_MAIN(TestHistoryCharts)
#include "test_history_charts.moc"
