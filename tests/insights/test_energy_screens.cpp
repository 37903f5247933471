// Where the screens show the energy: the detail page's Energy section over a history file, and
// today's figures in the tool tips and descriptions of the dashboard's cards and System Overview,
// against the simulator.
#include "core/dashboard/main_screen_state.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/history/history_store.h"
#include "core/insights/energy_panel_state.h"
#include "core/insights/insight_board.h"
#include "support/sim_world.h"
#include "ui/app/theme.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/main_screen.h"
#include "ui/dashboard/overview_tile.h"
#include "ui/dashboard/summary_panel.h"
#include "ui/detail/battery_detail_page.h"
#include "ui/detail/energy_section.h"
#include "ui/widgets/energy_chart.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using insights::DaySummary;

namespace {

DaySummary energyDay(const QDate& date, double chargedWh, double dischargedWh, qint64 covered = 86400) {
    DaySummary d;
    d.day = date;
    d.chargedWh = chargedWh;
    d.dischargedWh = dischargedWh;
    d.dischargedAh = dischargedWh / 52;
    d.coveredSeconds = covered;
    d.capacityAh = 280;
    return d;
}

// A month of a house battery: sunny and grey days, a few days away, one cut short, and the
// cells at the top of charge drifting apart.
QList<DaySummary> aMonth(const QDate& today) {
    QList<DaySummary> days;
    for (int back = 45; back >= 0; --back) {
        const QDate date = today.addDays(-back);
        if (back == 9 || back == 10 || back == 11 || back == 24)
            continue; // away: no readings
        const double sun = 0.5 + 0.5 * std::sin(back * 0.7);
        DaySummary d =
            energyDay(date, 2500 + 6000 * sun, 2200 + 4200 * (1 - sun) + 900 * std::cos(back * 1.3),
                      back == 17 ? 7 * 3600 : 86400);
        if (back == 0) // today, half gone
            d.coveredSeconds = 12 * 3600;
        if (back % 3 == 0) {
            d.topCount = 1;
            d.topDeviationSumMv = {3, 2, -0.4 * (30 - back) - 6, 1.5, 2, 1, 0.5, 1.5};
        }
        days.append(d);
    }
    return days;
}

// A month of battery `position` of a bank, each battery's figures apart from the others' so a
// sum shows which were added, and the cells at the top of charge further off the higher its
// position.
QList<DaySummary> aBankMonth(const QDate& today, int position) {
    const double base[] = {1000, 50000, 300};
    QList<DaySummary> days;
    for (int back = 34; back >= 0; --back) {
        DaySummary d = energyDay(today.addDays(-back), base[position] + 10 * back, base[position] / 2 + back);
        if (back % 4 == 0) {
            d.topCount = 1;
            d.topDeviationSumMv = {1, -3.0 - 10 * position, 1, 1};
        }
        days.append(d);
    }
    return days;
}

} // namespace

class TestEnergyScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    QTemporaryDir dir;

    QList<BatteryConfig> configs(int count) {
        QList<BatteryConfig> list;
        for (int i = 0; i < count; ++i) {
            BatteryConfig c;
            c.uniqueCode = world->sim->batteryCodes().value(i);
            c.batteryId = QStringLiteral("Bank %1").arg(i + 1);
            c.isSaved = true;
            list << c;
        }
        return list;
    }

    QDate today() const { return world->clock->now().toLocalTime().date(); }

    // A history file with aBankMonth() for each of the first `count` simulated batteries.
    QString bankHistory(int count) {
        const QString path = dir.filePath(QStringLiteral("bank.sqlite"));
        QFile::remove(path);
        history::HistoryStore store;
        if (!store.open(path))
            return {};
        QList<history::StoredDay> rows;
        for (int i = 0; i < count; ++i)
            for (const DaySummary& d : aBankMonth(today(), i))
                rows.append({world->sim->batteryCodes().value(i), d});
        if (!store.write({}, rows))
            return {};
        return path;
    }

    std::unique_ptr<BatteryDetailPage> makePage(const QString& historyPath, int position = 0) {
        AppServices services = world->services();
        services.historyPath = historyPath;
        auto* state = new BatteryDetailPageState(services, position);
        state->setPollPeriod(1h);
        auto page = std::make_unique<BatteryDetailPage>(state);
        page->resize(600, 1000);
        page->show();
        return page;
    }

    static QString view(const QWidget& page) {
        return page.findChild<QStackedWidget*>()->currentWidget()->objectName();
    }

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void init() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.batteries = 3;
        world = std::make_unique<SimWorld>();
        QVERIFY(world->start(config));
        QApplication::setPalette(appTheme::palette(false));
    }
    void cleanup() { world.reset(); }

    // With a history file the page has an Energy section between the cells and the history:
    // 30 bars, the cycles and the cells in words. Screenshots in both themes.
    void detailPageShowsTheEnergySection() {
        world->storeBatteries(configs(1));
        const QString path = dir.filePath(QStringLiteral("energy.sqlite"));
        {
            history::HistoryStore store;
            QVERIFY(store.open(path));
            QList<history::StoredDay> rows;
            for (const DaySummary& d : aMonth(today()))
                rows.append({world->sim->batteryCodes().value(0), d});
            QVERIFY(store.write({}, rows));
        }
        auto page = makePage(path);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        auto* section = page->findChild<EnergySection*>(QStringLiteral("EnergySection"));
        QVERIFY(section);
        insights::EnergyPanelState* energy = page->state()->energy();
        QVERIFY(energy);
        QCOMPARE(energy->batteries(), QStringList{world->sim->batteryCodes().value(0)});
        EnergyChart* chart = section->chart();
        QCOMPARE(chart->bars().size(), 30);
        QVERIFY(chart->isVisible());
        QCOMPARE(chart->bars().last().day.day, today());
        QCOMPARE(int(chart->bars().at(29 - 9).coverage), int(insights::Coverage::none));
        QCOMPARE(int(chart->bars().at(29 - 17).coverage), int(insights::Coverage::partial));
        const QString cycles = section->findChild<QLabel*>(QStringLiteral("EnergyCycles"))->text();
        QVERIFY2(cycles.startsWith(QStringLiteral("Equivalent full cycles: ")) &&
                     cycles.endsWith(QStringLiteral(" this month")),
                 qPrintable(cycles));
        QCOMPARE(section->findChild<QLabel*>(QStringLiteral("EnergyCells"))->text(), energy->cellText());
        QVERIFY2(energy->cellText().startsWith(QStringLiteral("Cell 3 sits ")),
                 qPrintable(energy->cellText()));
        QVERIFY(section->findChild<QLabel*>(QStringLiteral("EnergyNote"))->isHidden());

        // The page's own redraws (one a poll) leave the chart alone: it follows its state.
        const QString dirName = QStringLiteral(ZELVION_SCREENSHOT_DIR);
        QDir().mkpath(dirName);
        for (const bool dark : {false, true}) {
            QApplication::setPalette(appTheme::palette(dark));
            QTest::qWait(30);
            auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("ConnectedView"));
            scroll->ensureWidgetVisible(section);
            QVERIFY(section->grab().save(dirName + (dark ? QStringLiteral("/energy-section-dark.png")
                                                         : QStringLiteral("/energy-section-light.png"))));
        }
        // The section among its neighbours.
        QApplication::setPalette(appTheme::palette(false));
        QTest::qWait(30);
        QWidget* column = page->findChild<QScrollArea*>(QStringLiteral("ConnectedView"))->widget();
        QVERIFY(column
                    ->grab(QRect(0, section->mapTo(column, QPoint(0, 0)).y() - 200, column->width(),
                                 section->height() + 400))
                    .save(dirName + QStringLiteral("/energy-detail-page.png")));
    }

    // Without a history there is no Energy section; with one that has recorded nothing yet,
    // the section says so instead of drawing empty days.
    void sectionWithoutDays_data() {
        QTest::addColumn<bool>("historyOn");
        QTest::newRow("history off") << false;
        QTest::newRow("nothing recorded") << true;
    }
    void sectionWithoutDays() {
        QFETCH(bool, historyOn);
        world->storeBatteries(configs(1));
        const QString path = historyOn ? dir.filePath(QStringLiteral("not-yet.sqlite")) : QString();
        auto page = makePage(path);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        QCOMPARE(bool(page->state()->energy()), historyOn);
        auto* section = page->findChild<EnergySection*>();
        QCOMPARE(bool(section), historyOn);
        if (!historyOn)
            return;
        QVERIFY(section->chart()->isHidden());
        auto* note = section->findChild<QLabel*>(QStringLiteral("EnergyNote"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(),
                 QStringLiteral("No energy recorded yet: the chart fills in as the history records."));
        QVERIFY(section->findChild<QLabel*>(QStringLiteral("EnergyCycles"))->isHidden());
    }

    // The header offers "This battery" / "Whole bank" when the bank (the batteries chosen for
    // the System Overview, else every configured one, each code once) holds more than one, the
    // page's battery among them.
    void bankChoiceOffered_data() {
        QTest::addColumn<int>("configured");
        QTest::addColumn<QList<int>>("overview"); // positions chosen; -1: an id no battery has
        QTest::addColumn<bool>("sameCodeTwice");
        QTest::addColumn<QList<int>>("bank");
        QTest::newRow("one battery, chosen") << 1 << QList<int>{0} << false << QList<int>{0};
        QTest::newRow("one battery, none chosen") << 1 << QList<int>{} << false << QList<int>{0};
        QTest::newRow("two of three chosen") << 3 << QList<int>{0, 2} << false << QList<int>{0, 2};
        QTest::newRow("another battery alone chosen") << 3 << QList<int>{1} << false << QList<int>{1};
        QTest::newRow("two others chosen") << 3 << QList<int>{1, 2} << false << QList<int>{1, 2};
        QTest::newRow("none chosen: every battery") << 3 << QList<int>{} << false << QList<int>{0, 1, 2};
        QTest::newRow("chosen ids of no battery") << 3 << QList<int>{-1} << false << QList<int>{0, 1, 2};
        QTest::newRow("one code entered twice") << 2 << QList<int>{} << true << QList<int>{0};
    }
    void bankChoiceOffered() {
        QFETCH(int, configured);
        QFETCH(QList<int>, overview);
        QFETCH(bool, sameCodeTwice);
        QFETCH(QList<int>, bank);
        QList<BatteryConfig> list = configs(configured);
        if (sameCodeTwice)
            list[1].uniqueCode = list[0].uniqueCode;
        world->storeBatteries(list);
        QStringList ids;
        for (int position : std::as_const(overview))
            ids << (position < 0 ? QStringLiteral("no-such-battery") : list[position].id);
        world->prefs().setValue(prefKeys::summaryBatteryIds, ids);
        auto page = makePage(bankHistory(3));
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        auto* section = page->findChild<EnergySection*>();
        QVERIFY(section);
        insights::EnergyPanelState* energy = page->state()->energy();
        QStringList codes;
        for (int position : std::as_const(bank))
            codes << world->sim->batteryCodes().value(position);
        QCOMPARE(energy->bank(), codes);
        const bool offered = bank.size() > 1 && bank.contains(0);
        QCOMPARE(section->scopeChoice()->isVisible(), offered);
        QCOMPARE(section->scopeChoice()->isVisibleTo(section), offered);
        // The battery is what shows until the bank is chosen.
        QCOMPARE(energy->batteries(), QStringList{list[0].uniqueCode});
        QVERIFY(section->thisBatteryButton()->isChecked());
        QCOMPARE(section->chart()->accessibleName(), QStringLiteral("Energy over the last 30 days"));
    }

    // "Whole bank" sums, day by day, the batteries chosen for the System Overview and no other,
    // after one read of the file; the choice survives the page's polls, which read nothing. The
    // buttons answer the keyboard and tell a screen reader which is chosen. Screenshots in both
    // themes.
    void wholeBankSumsTheOverviewsBatteries() {
        const QList<BatteryConfig> list = configs(3);
        world->storeBatteries(list);
        world->prefs().setValue(prefKeys::summaryBatteryIds, QStringList{list[0].id, list[2].id});
        const QString path = bankHistory(3);
        QVERIFY(!path.isEmpty());
        auto page = makePage(path);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        auto* section = page->findChild<EnergySection*>();
        QVERIFY(section);
        insights::EnergyPanelState* energy = page->state()->energy();
        QVERIFY(section->scopeChoice()->isVisible());
        const double ownCharged = aBankMonth(today(), 0).last().chargedWh;
        QCOMPARE(section->chart()->bars().last().day.chargedWh, ownCharged);
        QVERIFY2(energy->cellText().startsWith(QStringLiteral("Cell 2 sits ")),
                 qPrintable(energy->cellText()));
        const int reads = energy->fileReads();

        QTest::mouseClick(section->wholeBankButton(), Qt::LeftButton);
        QCOMPARE(energy->fileReads(), reads + 1);
        QVERIFY(energy->showsBank());
        QCOMPARE(energy->batteries(), (QStringList{list[0].uniqueCode, list[2].uniqueCode}));
        QVERIFY(section->wholeBankButton()->isChecked());
        QVERIFY(!section->thisBatteryButton()->isChecked());
        const QList<DaySummary> first = aBankMonth(today(), 0), third = aBankMonth(today(), 2);
        const QList<insights::EnergyBar>& bars = section->chart()->bars();
        QCOMPARE(bars.size(), 30);
        for (qsizetype i = 0; i < bars.size(); ++i) {
            // aBankMonth runs 35 days, today last.
            const qsizetype at = 35 - 30 + i;
            QCOMPARE(bars[i].day.day, first[at].day);
            QCOMPARE(bars[i].day.chargedWh, first[at].chargedWh + third[at].chargedWh);
            QCOMPARE(bars[i].day.dischargedWh, first[at].dischargedWh + third[at].dischargedWh);
        }
        // The cells of the bank's battery furthest off: the third, as the second is not in it.
        QVERIFY2(
            energy->cellText().startsWith(QStringLiteral("Battery %1: Cell 2 sits ").arg(list[2].uniqueCode)),
            qPrintable(energy->cellText()));
        QCOMPARE(section->findChild<QLabel*>(QStringLiteral("EnergyCells"))->text(), energy->cellText());
        QAccessibleInterface* chartReader = QAccessible::queryAccessibleInterface(section->chart());
        QCOMPARE(chartReader->text(QAccessible::Name),
                 QStringLiteral("Energy over the last 30 days \u2014 whole bank"));
        QAccessibleInterface* bankReader = QAccessible::queryAccessibleInterface(section->wholeBankButton());
        QCOMPARE(bankReader->text(QAccessible::Name), QStringLiteral("Whole bank"));
        QVERIFY(bankReader->state().checkable);
        QVERIFY(bankReader->state().checked);
        QVERIFY(!QAccessible::queryAccessibleInterface(section->thisBatteryButton())->state().checked);

        // The page's next poll publishes the battery's reading and redraws the page: the bank stays,
        // and nothing is read before the refresh period.
        QSignalSpy readings(&world->env->readings(), &ReadingHub::readingsArrived);
        page->state()->setPollPeriod(50ms);
        QVERIFY(readings.wait(10000));
        QTest::qWait(20);
        QVERIFY(energy->showsBank());
        QVERIFY(section->wholeBankButton()->isChecked());
        QCOMPARE(energy->batteries(), (QStringList{list[0].uniqueCode, list[2].uniqueCode}));
        QCOMPARE(energy->fileReads(), reads + 1);
        page->state()->setPollPeriod(1h);

        const QString dirName = QStringLiteral(ZELVION_SCREENSHOT_DIR);
        QDir().mkpath(dirName);
        for (const bool dark : {false, true}) {
            QApplication::setPalette(appTheme::palette(dark));
            QTest::qWait(30);
            page->findChild<QScrollArea*>(QStringLiteral("ConnectedView"))->ensureWidgetVisible(section);
            QVERIFY(section->grab().save(dirName + (dark ? QStringLiteral("/energy-bank-dark.png")
                                                         : QStringLiteral("/energy-bank-light.png"))));
        }
        QApplication::setPalette(appTheme::palette(false));

        // The keyboard, as in a group of radio buttons: Tab stops at the chosen button, the arrows
        // move the choice, Space chooses the button a screen reader has moved to.
        page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
        section->wholeBankButton()->setFocus(Qt::TabFocusReason);
        QVERIFY(section->wholeBankButton()->hasFocus());
        QTest::keyClick(section->wholeBankButton(), Qt::Key_Left);
        QVERIFY(section->thisBatteryButton()->hasFocus());
        QVERIFY(section->thisBatteryButton()->isChecked());
        QVERIFY(!energy->showsBank());
        QCOMPARE(section->chart()->bars().last().day.chargedWh, ownCharged);
        QCOMPARE(section->chart()->accessibleName(), QStringLiteral("Energy over the last 30 days"));
        QCOMPARE(energy->fileReads(), reads + 2);
        QTest::keyClick(section->thisBatteryButton(), Qt::Key_Tab);
        QVERIFY(section->chart()->hasFocus());
        QTest::keyClick(section->chart(), Qt::Key_Backtab);
        QVERIFY(section->thisBatteryButton()->hasFocus());
        QTest::keyClick(section->thisBatteryButton(), Qt::Key_Right);
        QVERIFY(section->wholeBankButton()->hasFocus());
        QVERIFY(energy->showsBank());
        QCOMPARE(energy->fileReads(), reads + 3);
        QTest::keyClick(section->wholeBankButton(), Qt::Key_Left);
        QVERIFY(!energy->showsBank());
        section->wholeBankButton()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(section->wholeBankButton(), Qt::Key_Space);
        QVERIFY(energy->showsBank());
        QVERIFY(section->wholeBankButton()->isChecked());
        QCOMPARE(energy->fileReads(), reads + 5);

        // The choice is kept for the next detail page, of any battery of the bank.
        QCOMPARE(world->prefs().value(prefKeys::energyWholeBank), true);
        page.reset();
        auto again = makePage(path, 2);
        QTRY_COMPARE(view(*again), QStringLiteral("ConnectedView"));
        auto* againSection = again->findChild<EnergySection*>();
        QVERIFY(again->state()->energy()->showsBank());
        QVERIFY(againSection->wholeBankButton()->isChecked());
        QCOMPARE(again->state()->energy()->batteries(),
                 (QStringList{list[0].uniqueCode, list[2].uniqueCode}));
        QTest::mouseClick(againSection->thisBatteryButton(), Qt::LeftButton);
        QCOMPARE(world->prefs().value(prefKeys::energyWholeBank), false);
        again.reset();
        auto later = makePage(path);
        QTRY_COMPARE(view(*later), QStringLiteral("ConnectedView"));
        QVERIFY(!later->state()->energy()->showsBank());
        QVERIFY(later->findChild<EnergySection*>()->thisBatteryButton()->isChecked());
    }

    // The cards and the System Overview carry today's figures in their tool tips and
    // descriptions once the board has some, and follow it between cycles; the overview sums
    // the batteries it is set to show.
    void dashboardCarriesToday() {
        QList<BatteryConfig> list = configs(3);
        world->storeBatteries(list);
        world->prefs().setValue(prefKeys::summaryBatteryIds, QStringList{list[0].id, list[1].id});
        world->prefs().setValue(prefKeys::openOverviewOnStartup, true);
        auto* state = new MainScreenState(world->services(), QStringLiteral("/"));
        state->setFetchPeriod(1h);
        MainScreen screen(state);
        screen.resize(1000, 900);
        screen.show();
        QSignalSpy cycle(state, &MainScreenState::cycleFinished);
        QVERIFY(cycle.wait(10000));
        QTest::qWait(20);
        QCOMPARE(screen.cards().size(), 3);
        // No insights kept: no line.
        QCOMPARE(screen.cards()[0]->toolTip(), QString());
        auto* tile = screen.findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_true"));
        QVERIFY(tile);
        QCOMPARE(tile->panel()->toolTip(), QString());

        insights::InsightBoard& board = world->env->insights();
        const auto insight = [](const QString& code, const DaySummary& d) {
            insights::BatteryInsight i;
            i.uniqueCode = code;
            i.today = d;
            return i;
        };
        board.update({insight(list[0].uniqueCode, energyDay(today(), 4100, 3850, 3600)),
                      insight(list[1].uniqueCode, energyDay(today(), 1000, 250, 3600)),
                      insight(list[2].uniqueCode, energyDay(today().addDays(-1), 9000, 9000))});
        const QStringList expected{QStringLiteral("Today: 4.10 kWh in, 3.85 kWh out"),
                                   QStringLiteral("Today: 1.00 kWh in, 0.25 kWh out"),
                                   QStringLiteral("Today: no readings yet")};
        for (int i = 0; i < 3; ++i) {
            QTRY_COMPARE(screen.cards()[i]->toolTip(), expected[i]);
            QVERIFY2(screen.cards()[i]->accessibleDescription().contains(expected[i]),
                     qPrintable(screen.cards()[i]->accessibleDescription()));
        }
        const QString bank = QStringLiteral("Today: 5.10 kWh in, 4.10 kWh out");
        QTRY_COMPARE(tile->panel()->toolTip(), bank);
        QVERIFY(tile->panel()->accessibleDescription().endsWith(bank));
        QCOMPARE(tile->header()->toolTip(), bank);
        QVERIFY(tile->header()->accessibleDescription().endsWith(bank));
        QCOMPARE(state->bankTodayLine(), bank);

        // A later write of the history moves the figures without a polling cycle.
        board.update({insight(list[1].uniqueCode, energyDay(today(), 2000, 250, 7200))});
        QTRY_COMPARE(tile->panel()->toolTip(), QStringLiteral("Today: 6.10 kWh in, 4.10 kWh out"));
        QCOMPARE(screen.cards()[1]->toolTip(), QStringLiteral("Today: 2.00 kWh in, 0.25 kWh out"));
        QCOMPARE(cycle.size(), 1);

        // No battery chosen for the overview: it has no line, the cards keep theirs.
        world->prefs().setValue(prefKeys::summaryBatteryIds, QStringList());
        state->didUpdateWidget();
        QTRY_COMPARE(tile->panel()->toolTip(), QString());
        QCOMPARE(tile->header()->toolTip(), QString());
        QCOMPARE(screen.cards()[0]->toolTip(), expected[0]);
    }
};

QTEST_MAIN(TestEnergyScreens)
#include "test_energy_screens.moc"
