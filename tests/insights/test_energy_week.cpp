// A week of the simulator's batteries at speed, through the app's own polling and recording: each
// day's energy in and out as the recorder integrates it against the simulator's true counters,
// a drifting cell named from the history, and a rule on the weakest cell that notifies.
#include "core/app/preference_keys.h"
#include "core/history/history_store.h"
#include "core/insights/insight_board.h"
#include "support/battery_configs.h"
#include "support/recording_facility.h"
#include "support/simulated_span.h"

#include <QRegularExpression>
#include <QTest>
#include <cmath>

using namespace insights;

class TestEnergyWeek : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWeekMatchesTheSimulatorsCounters() {
        QTemporaryDir dir;
        SimWorld world;
        world.historyPath = dir.filePath(QStringLiteral("history.sqlite"));
        world.rules = nullptr; // the real evaluation, showing through the recording facility
        auto facility = std::make_unique<RecordingFacility>();
        RecordingFacility* shown = facility.get();
        world.facility = std::move(facility);
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.batteries = 1;
        config.cellCount = 16;
        const QTimeZone zone("Europe/Berlin");
        config.siteZone = zone;
        const QDate first(2026, 6, 8);
        config.startTime = QDateTime(first, QTime(0, 0), zone);
        const Result<void> started = world.start(config);
        QVERIFY2(started, qPrintable(started ? QString() : started.error()));
        const QString code = world.sim->batteryCodes().first();
        world.storeBatteries({savedBattery(code, QStringLiteral("Bank"))});
        // Cell 7 falls 6 mV a day further below the others, from the start.
        world.sim->addFault(
            zsim::Fault(zsim::Endpoint::cloudData, zsim::FaultKind::cellDrift, QStringLiteral("7:-6"), code));
        world.env->prefs().setValue(
            prefKeys::notificationRules,
            QStringLiteral("[{\"batteryUniqueCode\":\"%1\",\"stateTrigger\":0,\"sensorType\":\"Weakest Cell "
                           "Deviation\",\"thresholdValue\":25,\"recurrence\":0}]")
                .arg(code));

        // A reading every simulated minute, whatever the machine's speed.
        constexpr qint64 kStep = 60;
        IntegrationOptions options;
        options.zone = zone;
        options.gapSeconds = 3 * kStep;
        world.env->history()->setIntegrationOptions(options);
        world.env->history()->setRawSeconds(qint64(30) * 86400);

        QDate namedOn;
        QObject::connect(&world.env->insights(), &InsightBoard::changed, [&] {
            const BatteryInsight* b = world.env->insights().find(code);
            if (b && !namedOn.isValid() && b->cells.weakestCell == 7 && b->cells.weakestDeviationMv < 0 &&
                b->cells.daysSeen >= 1)
                namedOn = b->cells.latestDay;
        });
        runSteppedSpan(world, 7 * 86400, kStep);
        QCOMPARE(world.env->history()->lastError(), QString());

        history::HistoryStore store;
        QVERIFY(store.open(*world.historyPath));
        const auto days = store.readDays(code, first, first.addDays(6));
        QVERIFY(days);
        const QMap<QDate, zsim::EnergyCounters> truth = world.sim->energyByDay(0);
        QCOMPARE(days->size(), 7);
        for (const DaySummary& d : *days) {
            QVERIFY2(truth.contains(d.day), qPrintable(d.day.toString()));
            const zsim::EnergyCounters& t = truth.value(d.day);
            const auto within = [](double got, double want) { return std::abs(got - want) <= 0.01 * want; };
            const QString line =
                QStringLiteral("%1: charged %2 Wh (true %3), discharged %4 Wh (true %5), covered %6 s")
                    .arg(d.day.toString(Qt::ISODate))
                    .arg(d.chargedWh, 0, 'f', 0)
                    .arg(t.chargedWh, 0, 'f', 0)
                    .arg(d.dischargedWh, 0, 'f', 0)
                    .arg(t.dischargedWh, 0, 'f', 0)
                    .arg(d.coveredSeconds);
            qInfo("%s", qPrintable(line));
            if (const auto dev = d.topDeviationMv())
                qInfo("  top of charge (%d readings): cell 7 %.1f mV", d.topCount, (*dev)[6]);
            QVERIFY2(within(d.chargedWh, t.chargedWh) && within(d.dischargedWh, t.dischargedWh),
                     qPrintable(line));
            QVERIFY2(std::abs(d.dischargedAh - t.dischargedAh) <= 0.01 * t.dischargedAh, qPrintable(line));
            QVERIFY2(d.coveredSeconds >= 86400 - 2 * kStep, qPrintable(line));
        }

        // The drifting cell is named from the third day at the latest, in words.
        QVERIFY2(namedOn.isValid() && namedOn <= first.addDays(2), qPrintable(namedOn.toString()));
        const BatteryInsight* b = world.env->insights().find(code);
        QVERIFY(b);
        QCOMPARE(b->cells.weakestCell, 7);
        const QString words = describeCellHealth(b->cells, QLocale::c());
        qInfo("%s", qPrintable(words));
        QVERIFY2(words.startsWith(QStringLiteral("Cell 7 sits ")) &&
                     words.contains(QStringLiteral("below the pack")) &&
                     words.contains(QStringLiteral("further each week")),
                 qPrintable(words));
        QVERIFY2(std::abs(b->cells.weakestTrendMvPerWeek + 42) < 6,
                 qPrintable(QString::number(b->cells.weakestTrendMvPerWeek)));

        // The rule on the weakest cell notified once it passed 25 mV (again when a new day's first
        // readings at the top of charge start below it and rise through it: the rule is "Always").
        QStringList bodies;
        for (const DesktopNotification& n : shown->shown)
            bodies << n.body;
        QVERIFY2(!bodies.isEmpty() && bodies.size() <= 3, qPrintable(bodies.join(QLatin1Char('|'))));
        for (const QString& body : bodies) {
            static const QRegularExpression kBody(QStringLiteral("^Weakest Cell Deviation is (\\d+) mV$"));
            const QRegularExpressionMatch m = kBody.match(body);
            QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 25, qPrintable(body));
        }
    }
};

QTEST_GUILESS_MAIN(TestEnergyWeek)
#include "test_energy_week.moc"
