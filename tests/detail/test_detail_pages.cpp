/*
 * Drives the battery detail page and the parameter page as real widgets and checks what they show,
 * by object name, accessible name and colour. A test starts a simulated world, stores battery
 * configurations, builds a page with long or short timings, waits for the stacked view to switch
 * and then inspects the children. The world is shared through the fixture: it has to exist before
 * a page is built and is dropped in cleanup(), while pages are locals of their test and are gone
 * by then. Two tests put a local server with a fixed body in the cloud's place, so that exact
 * texts can be expected.
 */
#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/dashboard/main_screen_state.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/detail/parameter_page_state.h"
#include "core/history/history_recorder.h"
#include "detail_sim_fixture.h"
#include "support/hostile_server.h"
#include "support/sim_world.h"
#include "ui/app/stack_navigator.h"
#include "ui/app/theme.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/main_screen.h"
#include "ui/detail/battery_detail_page.h"
#include "ui/detail/detail_widgets.h"
#include "ui/detail/parameter_page.h"
#include "ui/history/history_chart_view.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

// The battery detail page and the parameter page as a user sees them, against the simulator.
class TestDetailPages : public QObject, private DetailSimFixture {
    Q_OBJECT

    static inline const QString houseBank = QStringLiteral("House bank");

    // Builds and shows a page around its own state. With the default period of an hour a test sees
    // the outcome of the first poll and nothing changes under its checks; tests about failing
    // polls pass a short period. The timings are set before the page takes the state, so they
    // already hold when polling begins.
    std::unique_ptr<BatteryDetailPage> makePage(int index, std::chrono::milliseconds period = 1h,
                                                std::chrono::milliseconds connectCheck = 3s) {
        auto* state = new BatteryDetailPageState(world->services(), index);
        state->setPollPeriod(period);
        // The request timeout lies below the default connect check of 3 s but above the 300 ms
        // that notConnectedViewWaitsThenFails passes, so in that test the check fires while the
        // request is still open.
        state->setRequestTimeout(2s);
        state->setConnectCheckDelay(connectCheck);
        auto page = std::make_unique<BatteryDetailPage>(state);
        page->resize(560, 1000);
        page->show();
        return page;
    }

    // Names the view on display: the current widget of the first QStackedWidget found below the
    // page. Nothing is checked for null, so the page must hold a stack with a current widget.
    static QString view(const QWidget& page) {
        return page.findChild<QStackedWidget*>()->currentWidget()->objectName();
    }

    // Does nothing unless the environment variable names a directory, so ordinary runs write no
    // pictures. QVERIFY returns from this helper alone: a failed save marks the test as failed,
    // but the caller carries on.
    static void shoot(QWidget& w, const QString& name) {
        const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QVERIFY(w.grab().save(dir + QLatin1Char('/') + name));
    }

    // Light, then dark.
    static void shootBoth(QWidget& w, const QString& base) {
        QApplication::setPalette(appTheme::palette(false));
        // The wait runs the event loop so that the palette change and the repaint reach the widget
        // before it is grabbed.
        QTest::qWait(50);
        shoot(w, base + QStringLiteral(".png"));
        QApplication::setPalette(appTheme::palette(true));
        QTest::qWait(50);
        shoot(w, base + QStringLiteral("-dark.png"));
        // The palette belongs to the whole application, so light has to be put back for the colour
        // checks that may follow in the same test.
        QApplication::setPalette(appTheme::palette(false));
    }

    // Points the pages' cloud address (the baseUrl setting) at a fake server on 127.0.0.1.
    void useCloud(const HostileServer& cloud) {
        // The port is known once the server listens, so listen() comes before this call. The
        // stored address reaches the services through loadGlobalSettings(), so both steps have to
        // precede the making of a page.
        world->prefs().setValue(prefKeys::baseUrl, QStringLiteral("http://127.0.0.1:%1").arg(cloud.port()));
        world->services().globals.loadGlobalSettings();
    }

    // Gathers label and value of the value rows as one text each, for example "Errors: No Errors",
    // so a test can look for a row without knowing where it stands in the layout.
    static QStringList rowTexts(const QWidget& w) {
        QStringList out;
        for (const ValueRow* row : w.findChildren<ValueRow*>())
            out << row->accessibleName();
        return out;
    }

private Q_SLOTS:
    void init() { QApplication::setPalette(appTheme::palette(false)); }
    // Runs after a test whether it passed or failed, so the next one has to build its own world
    // with startSim().
    void cleanup() { world.reset(); }

    // Expected texts are built from the payload the simulator gives for battery 0 instead of fixed
    // numbers, so what is checked is the choice of field and its formatting: two decimals for the
    // voltage, one for a temperature, three for a cell.
    void connectedViewShowsTheBattery() {
        startSim();
        world->storeBatteries({direct(0, houseBank)});
        auto page = makePage(0);
        QCOMPARE(page->titleText(), QStringLiteral("Battery - House bank"));
        // The first poll is asynchronous, so the view is awaited here. The rows below can then be
        // read without waiting, because they belong to that same reply.
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        const QJsonObject figures = sim->cloudDataPayload(0).value(QLatin1String("sensor")).toObject();

        const QStringList rows = rowTexts(*page);
        QVERIFY2(rows.contains(QStringLiteral("Total Voltage: %1 V")
                                   .arg(figures.value(QLatin1String("total_voltage")).toDouble(), 0, 'f', 2)),
                 qPrintable(rows.join(QLatin1Char('|'))));
        QVERIFY(rows.contains(QStringLiteral("Current Grid @ 0V: N/A"))); // no grid voltage set
        QVERIFY(rows.contains(
            QStringLiteral("Sensor 1: %1 °C")
                .arg(figures.value(QLatin1String("temperature_sensor_1")).toDouble(), 0, 'f', 1)));
        // There must be exactly one Errors row whatever it says; errorsRow checks its wording.
        QCOMPARE(rows.filter(QStringLiteral("Errors: ")).size(), 1);
        QVERIFY(!rows.filter(QStringLiteral("Total Runtime: ")).isEmpty());

        auto* gauge = page->findChild<SocGauge*>(QStringLiteral("DetailSocGauge"));
        QVERIFY(gauge->isActive());
        // The percentage has to be reachable for a screen reader, be it in the name or in the
        // description of the gauge.
        QVERIFY(gauge->accessibleName().contains(gauge->labelText()) ||
                gauge->accessibleDescription().contains(gauge->labelText()));
        QVERIFY(page->findChild<PowerFlowIndicator*>()->hasData());
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("EstimateText"))->text().isEmpty());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("FirmwareLine"))->text(),
                 QStringLiteral("Firmware: 1.4.2"));
        QVERIFY(
            page->findChild<QLabel*>(QStringLiteral("LastUpdateTime"))->text().contains(QLatin1Char(':')));

        // Firmware 1.4.2 against the published 1.5.0: the bell and, with the LAN address known,
        // the button.
        auto* bell = page->findChild<QToolButton*>(QStringLiteral("UpgradeBell"));
        QVERIFY(bell->isVisible());
        QCOMPARE(bell->accessibleName(), QStringLiteral("Upgrade Firmware"));
        QVERIFY(page->findChild<QPushButton*>(QStringLiteral("UpgradeFirmwareButton"))->isVisible());

        // The cell grid starts collapsed and opens on its title.
        auto* cells = page->findChild<CellGridSection*>();
        QVERIFY(!cells->isExpanded());
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("CellVoltagesGrid"))->isVisible());
        shootBoth(*page, QStringLiteral("detail-connected"));
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("CellVoltagesHeader")),
                          Qt::LeftButton);
        QVERIFY(cells->isExpanded());
        QCOMPARE(cells->tiles().size(), 16);
        // Cells are numbered from 1 in the payload and tiles from 0 in the list, so cell 16 is
        // tile 15; hence the minus one at each lookup.
        const int highest = figures.value(QLatin1String("max_voltage_cell")).toInt();
        const int lowest = figures.value(QLatin1String("min_voltage_cell")).toInt();
        CellTileWidget* high = cells->tiles().at(highest - 1);
        QCOMPARE(
            high->accessibleName(),
            QStringLiteral("Cell %1: %2 V, highest")
                .arg(highest)
                .arg(figures.value(QStringLiteral("cell_voltage_%1").arg(highest)).toDouble(), 0, 'f', 3));
        // The green of the highest cell depends on its number: cell 3 is odd and takes the lighter
        // green, cell 4 is even and takes the darker one. The lowest cell is expected in red for
        // odd and even numbers alike.
        QCOMPARE(high->textColor(), QColor(highest % 2 == 1 ? 0x64dd17 : 0x388e3c));
        QCOMPARE(cells->tiles().at(lowest - 1)->textColor(), QColor(0xd32f2f));
        QVERIFY(cells->tiles().at(lowest - 1)->accessibleName().endsWith(QStringLiteral(", lowest")));

        // The expanded state survives the next poll.
        page->state()->setPollPeriod(100ms);
        QTest::qWait(300);
        QVERIFY(cells->isExpanded());
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("ConnectedView"));
        scroll->ensureWidgetVisible(cells->tiles().last());
        shootBoth(*page, QStringLiteral("detail-cells"));
        // The strip scrolled out of view stops ticking, and ticks again when back.
        auto* strip = page->findChild<PowerFlowIndicator*>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(!strip->isTicking());
        scroll->verticalScrollBar()->setValue(0);
        // Being visible again is not enough to tick: the strip also needs something to animate,
        // which depends on the figures. The check therefore compares with isAnimating() instead of
        // expecting true.
        QCOMPARE(strip->isTicking(), strip->isAnimating());
    }

    // With a history the page records its polls through the hub and charts them; the age of
    // the figures stands under the last update.
    void historyAndDataAge() {
        startSim();
        world->storeBatteries({direct(0, houseBank)});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.sqlite"));
        // The recorder listens to the reading hub before the page exists. With an hour between
        // polls the page makes a single one during this test, and a recorder created later could
        // miss it.
        history::HistoryRecorder recorder(path, world->services().readings);
        auto page = makePage(0);
        // The charts get the same file the recorder writes, which is how the page's own polls come
        // back to it as history.
        page->showHistory(path);
        // The test links the charts in; the window program loads them (test_app_startup).
        auto* charts = dynamic_cast<HistoryChartView*>(page->historyView());
        QVERIFY(charts);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        QTRY_VERIFY(
            page->findChild<QLabel*>(QStringLiteral("DataAge"))->text().endsWith(QStringLiteral(" s ago")));
        // Awaited before anything is read back, since a reading handed to the recorder need not
        // have reached the file yet.
        QCoro::waitFor(recorder.flush());
        QVERIFY(!QCoro::waitFor(recorder.batteries()).isEmpty());
        // With the chart's present one second past the world's clock, a reading stamped just now
        // falls inside the hour shown and not on its very end. The lambda reads the world when
        // called, so the world has to outlive the page.
        charts->setNow([this] { return world->clock->now().addSecs(1); });
        charts->setRange(history::ChartRange::hour);
        QVERIFY2(!charts->data().soc.isEmpty(), qPrintable(charts->statusText()));
        QCOMPARE(recorder.lastError(), QString());
    }

    // The missing-figure value is a number that is present in the reply, so the page still
    // connects. Parts that compute with the figure take 0 in its place, which puts the gauge at 0%
    // in the red band. The fault is set before the page is made because its one poll comes right
    // at the start.
    void missingFiguresReadAsZeroWhereTheScreenComputes() {
        startSim();
        // state_of_charge and current written as 2147483647, the missing-figure value.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::missing});
        world->storeBatteries({direct(0, houseBank)});
        auto page = makePage(0);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        auto* gauge = page->findChild<SocGauge*>(QStringLiteral("DetailSocGauge"));
        QCOMPARE(gauge->labelText(), QStringLiteral("0%"));
        QCOMPARE(gauge->band(), dashboard::SocBand::red);
        // The Current row shows the figure as received; the strip gets 0 and stands still.
        QVERIFY(rowTexts(*page).contains(QStringLiteral("Current: 2147483647.00 A")));
        auto* strip = page->findChild<PowerFlowIndicator*>();
        QCOMPARE(strip->current(), 0.0);
        QVERIFY(!strip->showsDot());
    }

    // The world's navigator records requests and opens no real pages, so each click is judged by
    // the request it leaves. closeTop() removes that request, so that top() speaks of the next
    // click.
    void controlsOpenTheirScreens() {
        startSim();
        world->storeBatteries({direct(0, houseBank)});
        auto page = makePage(0);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("UpgradeBell")), Qt::LeftButton);
        QCOMPARE(world->navigator.top().kind, QStringLiteral("upgrade"));
        QCOMPARE(world->navigator.top().args.value(QStringLiteral("uniqueCode")).toString(),
                 QStringLiteral("10458"));
        closeTop();
        // Bell and button lead to the same screen with different inputs: the bell sends the unique
        // code, the button leaves it out. These match openUpgrade(true) and openUpgrade(false) in
        // the polling tests.
        page->findChild<QPushButton*>(QStringLiteral("UpgradeFirmwareButton"))->click();
        QCOMPARE(world->navigator.top().kind, QStringLiteral("upgrade"));
        QVERIFY(!world->navigator.top().args.contains(QStringLiteral("uniqueCode")));
        closeTop();
        // click() triggers the button without a mouse position, so it works even where the button
        // is scrolled out of sight.
        page->findChild<QPushButton*>(QStringLiteral("CheckParametersButton"))->click();
        QCOMPARE(world->navigator.top().kind, QStringLiteral("parameters"));
        closeTop();
        page->findChild<QToolButton*>(QStringLiteral("SettingsButton"))->click();
        QCOMPARE(world->navigator.top().kind, QStringLiteral("/settings"));
        closeTop();
        // There is no dashboard below this page to go back to, so Home replaces the page, and the
        // request is found in replaced and not at the top.
        page->findChild<QToolButton*>(QStringLiteral("HomeButton"))->click();
        QCOMPARE(world->navigator.replaced.last().kind, QStringLiteral("/"));
    }

    void failedPollLeavesTheConnectedView() {
        startSim();
        world->storeBatteries({direct(0, houseBank)});
        // The connect check comes well after the first reply even on a loaded machine, and the
        // poll fails only once the check has found the data.
        QElapsedTimer opened;
        opened.start();
        auto page = makePage(0, 150ms, 1000ms);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        // The connect check is due 1000 ms after opening. Data seen before 900 ms leaves a margin
        // of 100 ms; beyond that the order of reply and check is uncertain and the test would
        // prove nothing.
        if (opened.elapsed() >= 900)
            QSKIP("The first reply took most of a second: too slow a machine for this timing");
        // Waits until about 1200 ms after opening, 200 ms past the check. If the view connected at
        // 250 ms this waits 950 ms; as less than 900 ms have passed, the wait is about 300 ms or
        // more. At a period of 150 ms the fault then hits a poll soon after.
        QTest::qWait(int(1200 - opened.elapsed()));
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("500")});
        QTRY_COMPARE(view(*page), QStringLiteral("NotConnectedView"));
        // The figures are kept. Data had arrived before the connect check, so the page waits
        // rather than reporting a failure.
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("WaitingText"))->text(),
                 QStringLiteral("Connecting... Please wait while we check your battery and network."));
        QVERIFY(!page->state()->sensorData().isEmpty());
    }

    void notConnectedViewWaitsThenFails() {
        startSim();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::hang});
        world->storeBatteries({direct(0, houseBank)});
        // The reply hangs and the check comes after 300 ms, so both texts appear in turn within
        // one test. The waiting text has to be read within those 300 ms.
        auto page = makePage(0, 1h, 300ms);
        QTRY_COMPARE(view(*page), QStringLiteral("NotConnectedView"));
        auto* text = page->findChild<QLabel*>(QStringLiteral("WaitingText"));
        QCOMPARE(text->text(),
                 QStringLiteral("Connecting... Please wait while we check your battery and network."));
        QTRY_COMPARE(text->text(),
                     QStringLiteral("Unable to connect.\nPlease check your internet or battery setup."));
        // findChild also returns hidden widgets, so the bell is tested for visibility and not for
        // existence.
        QVERIFY(!page->findChild<QToolButton*>(QStringLiteral("UpgradeBell"))->isVisible());
        shootBoth(*page, QStringLiteral("detail-not-connected"));
    }

    // No battery is stored, so index 3 is out of bounds. The page must still open, with the error
    // title and without the connected view.
    void failedLoadShowsErrorTitle() {
        startSim();
        auto page = makePage(3);
        QTRY_COMPARE(page->titleText(), QStringLiteral("Battery - Error"));
        QCOMPARE(view(*page), QStringLiteral("NotConnectedView"));
    }

    void dashboardOpensTheDetailPageAndReevaluatesWhenItCloses() {
        startSim();
        // Two batteries are needed at first, since a dashboard with a single battery replaces
        // itself by that battery's page and there would be no card to open.
        world->storeBatteries({direct(0, houseBank), direct(1, houseBank)});
        QStackedWidget window;
        window.resize(900, 900);
        // The factory below captures this pointer by reference and dereferences it for each page
        // it makes. The variable therefore has to be declared before the navigator is built, and
        // no page may be requested before the assignment is done; the first request is the
        // replace() further down.
        StackNavigator* navigator = nullptr;
        navigator = new StackNavigator(
            &window,
            [this, &navigator](const PageRequest& request) -> QWidget* {
                const AppServices services = world->env->services(*navigator);
                if (request.kind == QLatin1String("detail")) {
                    auto* state = new BatteryDetailPageState(
                        services, request.args.value(QStringLiteral("batteryIndex")).toInt());
                    state->setPollPeriod(1h);
                    return new BatteryDetailPage(state);
                }
                // A bare widget will do for the settings: the test needs a page that can be opened
                // and popped, and changes the stored batteries itself.
                if (request.kind == QLatin1String("/settings"))
                    return new QWidget;
                auto* state = new MainScreenState(services, request.kind);
                state->setFetchPeriod(1h);
                return new MainScreen(state);
            },
            &window);
        navigator->replace(PageRequest::route(QStringLiteral("/")));
        window.show();
        auto* dashboard = qobject_cast<MainScreen*>(navigator->currentPage());
        QTRY_COMPARE(dashboard->cards().size(), 2);

        // A card opens the real detail page of its battery.
        dashboard->state()->openDetail(1);
        auto* page = qobject_cast<BatteryDetailPage*>(navigator->currentPage());
        QVERIFY(page);
        QCOMPARE(page->state()->batteryIndex(), 1);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));

        // The settings, opened from the page, leave one battery: the page reloads, finds index 1
        // gone and keeps its old configuration without the connected view; Home goes back to the dashboard,
        // which re-evaluates and, with a single battery, replaces itself by that battery's page.
        page->findChild<QToolButton*>(QStringLiteral("SettingsButton"))->click();
        // Dashboard, detail page and settings are on the stack now.
        QCOMPARE(navigator->depth(), 3);
        world->storeBatteries({direct(0, houseBank)});
        navigator->pop();
        QTRY_COMPARE(view(*page), QStringLiteral("NotConnectedView"));
        QCOMPARE(page->titleText(), QStringLiteral("Battery - House bank"));
        page->findChild<QToolButton*>(QStringLiteral("HomeButton"))->click();
        // The current page is fetched anew because Home has taken the earlier page off the stack.
        // The one found here belongs to index 0 and stands in the dashboard's place, hence a depth
        // of 1 and not 2.
        QTRY_VERIFY(qobject_cast<BatteryDetailPage*>(navigator->currentPage()));
        QCOMPARE(navigator->depth(), 1);
        QCOMPARE(qobject_cast<BatteryDetailPage*>(navigator->currentPage())->state()->batteryIndex(), 0);
    }

    void parameterPageShowsGroupsAndResistances() {
        startSim();
        auto* state = new ParameterPageState(
            world->services(), QJsonObject{{QStringLiteral("uniqueCode"), QStringLiteral("10458")}});
        ParameterPage page(state, world->navigator);
        page.resize(560, 1000);
        page.show();
        // Compared without waiting: no reply can have been handled yet directly after show(), so
        // the loading view has to be there already.
        QCOMPARE(view(page), QStringLiteral("ParametersLoading"));
        QTRY_COMPARE(view(page), QStringLiteral("ParametersList"));
        QVERIFY(page.findChild<SectionCard*>(QStringLiteral("BasicSettingsCard")));
        QVERIFY(page.findChild<SectionCard*>(QStringLiteral("AdvancedSettingsCard")));
        auto* cellCount = page.findChild<ValueRow*>(QStringLiteral("Parameter_cell_count"));
        QCOMPARE(cellCount->accessibleName(), QStringLiteral("Cell Count: 16"));
        QCOMPARE(cellCount->accessibleDescription(), QStringLiteral("Number of cells connected in series."));
        QCOMPARE(page.findChild<ValueRow*>(QStringLiteral("Parameter_cell_voltage_overvoltage_protection"))
                     ->value(),
                 QStringLiteral("3.65"));
        // One resistance row per cell (their texts: resistanceRowsFromAFixture).
        QVERIFY(page.findChild<ValueRow*>(QStringLiteral("Resistance_16")));
        QVERIFY(!page.findChild<ValueRow*>(QStringLiteral("Resistance_17")));
        shootBoth(page, QStringLiteral("parameters"));
        page.findChild<QScrollArea*>(QStringLiteral("ParametersList"))
            ->ensureWidgetVisible(page.findChild<ValueRow*>(QStringLiteral("Resistance_16")));
        shootBoth(page, QStringLiteral("parameters-resistances"));
    }

    // The Errors row from a fixture reply: the integer part of errors_bitmask, not decoded.
    void errorsRow_data() {
        QTest::addColumn<QJsonValue>("bitmask"); // undefined: the figure is absent
        QTest::addColumn<QString>("row");
        QTest::newRow("zero") << QJsonValue(0) << "Errors: No Errors";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Errors: No Errors";
        QTest::newRow("one bit") << QJsonValue(4096) << "Errors: Error code: 4096";
        QTest::newRow("two bits") << QJsonValue(4098) << "Errors: Error code: 4098";
        // Truncated, not rounded: 16.9 gives 16 and not 17.
        QTest::newRow("fraction dropped") << QJsonValue(16.9) << "Errors: Error code: 16";
        QTest::newRow("missing-figure value kept")
            << QJsonValue(2147483647.0) << "Errors: Error code: 2147483647";
        // Text is not converted here, even if it spells a number, and counts as no error. The
        // resistance rows differ: they accept "0.070" given as text.
        QTest::newRow("text is no number") << QJsonValue("4096") << "Errors: No Errors";
    }
    // Starts from the simulator's full payload and changes the one field under test, so the page
    // connects as usual. The field is taken out first and put back unless the row is undefined,
    // which gives the absent case without a branch of its own.
    void errorsRow() {
        QFETCH(QJsonValue, bitmask);
        QFETCH(QString, row);
        startSim();
        QJsonObject reply = sim->cloudDataPayload(0);
        QJsonObject sensor = reply.value(QLatin1String("sensor")).toObject();
        sensor.remove(QLatin1String("errors_bitmask"));
        if (!bitmask.isUndefined())
            sensor.insert(QLatin1String("errors_bitmask"), bitmask);
        // toObject() returned a copy, so the changed sensor object has to be stored back into the
        // reply.
        reply.insert(QLatin1String("sensor"), sensor);
        HostileServer cloud(HostileServer::Behaviour::completeBody);
        cloud.setBody(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        QVERIFY(cloud.listen());
        useCloud(cloud);
        world->storeBatteries({direct(0, houseBank)});
        auto page = makePage(0);
        QTRY_COMPARE(view(*page), QStringLiteral("ConnectedView"));
        const QStringList rows = rowTexts(*page).filter(QStringLiteral("Errors: "));
        // Comparing whole lists also catches a second Errors row or none at all.
        QCOMPARE(rows, QStringList{row});
    }

    // The resistance card from a fixture reply: five cells by cell_count, one absent, one given
    // as text; the lowest red, the highest (the absent one, infinity) green, the rest plain.
    void resistanceRowsFromAFixture() {
        startSim();
        // Five cells with four resistances given: 0.055 is the lowest, and although 0.09 is the
        // largest number given, row 3 stays plain because the absent cell 5 ranks above it. 0.09
        // also shows that values are filled up to three decimals.
        const QJsonObject sensor{{"cell_count", 5},
                                 {"cell_resistance_1", 0.061},
                                 {"cell_resistance_2", 0.055},
                                 {"cell_resistance_3", 0.09},
                                 {"cell_resistance_4", "0.070"}};
        HostileServer cloud(HostileServer::Behaviour::completeBody);
        cloud.setBody(QJsonDocument(QJsonObject{{"sensor", sensor}, {"unique_code", "10458"}})
                          .toJson(QJsonDocument::Compact));
        QVERIFY(cloud.listen());
        useCloud(cloud);
        auto* state = new ParameterPageState(
            world->services(), QJsonObject{{QStringLiteral("uniqueCode"), QStringLiteral("10458")}});
        ParameterPage page(state, world->navigator);
        page.resize(560, 1000);
        page.show();
        QTRY_COMPARE(view(page), QStringLiteral("ParametersList"));
        struct Expected {
            QString text;
            QColor color; // invalid: the normal text colour
        };
        const QColor red(0xe53935);
        const QColor green(0x2e9e4f);
        const QList<Expected> expected{{QStringLiteral("Cell Resistance 1: 0.061 Ω"), {}},
                                       {QStringLiteral("Cell Resistance 2: 0.055 Ω, lowest"), red},
                                       {QStringLiteral("Cell Resistance 3: 0.090 Ω"), {}},
                                       {QStringLiteral("Cell Resistance 4: 0.070 Ω"), {}},
                                       {QStringLiteral("Cell Resistance 5: -- Ω, highest"), green}};
        const QColor plain = page.palette().color(QPalette::WindowText);
        // Row names count from 1 and the list from 0, so Resistance_5 is compared with
        // expected[4].
        for (int i = 0; i < expected.size(); ++i) {
            auto* row = page.findChild<ValueRow*>(QStringLiteral("Resistance_%1").arg(i + 1));
            QVERIFY(row);
            QCOMPARE(row->accessibleName(), expected[i].text);
            // The colour is read from the last label found in the row, so the label that carries
            // the rank colour has to stay the last one.
            const QColor color = row->findChildren<QLabel*>().last()->palette().color(QPalette::WindowText);
            QCOMPARE(color, expected[i].color.isValid() ? expected[i].color : plain);
        }
        QVERIFY(!page.findChild<ValueRow*>(QStringLiteral("Resistance_6")));
    }
};

// Widgets need a QApplication, which this macro creates when the widgets module is in use.
QTEST_MAIN(TestDetailPages)
#include "test_detail_pages.moc"
