/*
 * Drives the real dashboard screen with mouse, wheel and keys while a device simulator answers its
 * requests. Before a test, init builds a new SimWorld, which holds the simulator, the preferences
 * and a navigator that records page changes instead of showing pages. A test stores its batteries
 * and preferences first and creates the screen after that, since the screen starts from what is
 * stored. It then waits for a fetch cycle to finish where it needs figures, and compares the
 * widgets with the screen's state, the navigator's record or the simulator's request log. Screens
 * are locals of the tests, so they are gone before cleanup destroys the world they work on.
 */
#include "core/dashboard/main_screen_state.h"
#include "sim/battery_model.h"
#include "support/log_capture.h"
#include "support/sim_world.h"
#include "ui/app/theme.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/main_screen.h"
#include "ui/dashboard/overview_tile.h"
#include "ui/dashboard/summary_panel.h"
#include "ui/widgets/figure_rows.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

using namespace std::chrono_literals;

// The dashboard screen driven as a user would, against the device simulator.
class TestDashboardScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    // This pointer and the navigator below are borrowed from world. They are set in init and must
    // not be used once cleanup has reset the world.
    zsim::SimServer* sim = nullptr;
    RecordingNavigator* navigator = nullptr;

    // Names repeat in threes, and the empty one at index 1 leads to the title "Battery 2". The
    // battery at index 2 is reached through its own DNS address, so tests that count cloud
    // requests stay below three batteries. Past the end of the simulator's list, value(i) gives an
    // empty code, so count may exceed the number of simulated batteries.
    QList<BatteryConfig> configs(int count) {
        QList<BatteryConfig> list;
        const QStringList names{QStringLiteral("House bank"), QString(), QStringLiteral("Cabin")};
        for (int i = 0; i < count; ++i) {
            BatteryConfig c;
            c.uniqueCode = sim->batteryCodes().value(i);
            c.batteryId = names.value(i % 3);
            c.isSaved = true;
            if (i == 2) {
                c.connectionMethod = ConnectionMethod::customDNS;
                c.dnsUrl = sim->module(2).dnsAddress();
            }
            list << c;
        }
        return list;
    }

    void storeBatteries(const QList<BatteryConfig>& list) { world->storeBatteries(list); }

    std::unique_ptr<MainScreen> makeScreen(int width = 1000, int height = 900) {
        const AppServices s = world->services();
        auto* state = new MainScreenState(s, QStringLiteral("/"));
        // With an hour between fetches no periodic cycle falls into a test. The cycles seen are
        // the one at start-up and those that the test causes itself, which makes the request
        // counts exact.
        state->setFetchPeriod(1h);
        auto screen = std::make_unique<MainScreen>(state);
        screen->resize(width, height);
        screen->show();
        return screen;
    }

    // Waits for a cycle that ends after this call; one that has already ended is not seen, and the
    // wait then runs into its 10 seconds and gives false. Call it right after the step that starts
    // a cycle, and check the result with QVERIFY.
    static bool waitCycle(MainScreen& screen) {
        QSignalSpy done(screen.state(), &MainScreenState::cycleFinished);
        if (!done.wait(10000))
            return false;
        QTest::qWait(20); // the redraw is queued to the next turn of the event loop
        return true;
    }

    // Does nothing unless the environment variable names a folder, so normal runs write no files.
    // A failing QVERIFY marks the test as failed but leaves just this helper; the calling test
    // goes on.
    static void shoot(QWidget& w, const QString& name) {
        const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QVERIFY(w.grab().save(dir + QLatin1Char('/') + name));
    }

private Q_SLOTS:
    // Qt Test calls this before each test method and again before each data row, so preferences,
    // faults and recorded requests never carry over from one to the next.
    void init() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.batteries = 4;
        world = std::make_unique<SimWorld>();
        QVERIFY(world->start(config));
        sim = world->sim.get();
        navigator = &world->navigator;
        // The palette belongs to the application, not to the world, and some tests leave it dark.
        // It has to be set back here.
        QApplication::setPalette(appTheme::palette(false));
    }
    void cleanup() { world.reset(); }

    void emptyStateShowsTheDemoCodes() {
        // Has to be set before the screen is built. The first code belongs to the first home and
        // the other two to the second, which the label joins with "and".
        world->deployment().demoCodes = QStringLiteral("10458,20231187,20231188");
        auto screen = makeScreen(800, 700);
        QTest::qWait(20);
        auto* pages = screen->findChild<QStackedWidget*>();
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("EmptyPage"));
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("DemoFirstHome"))->text(),
                 QStringLiteral("🏠 1st Home: 10458"));
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("DemoSecondHome"))->text(),
                 QStringLiteral("🏠 2nd Home: 20231187 and 20231188"));
        QStringList texts;
        for (QLabel* l : screen->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("No batteries configured.")));
        // The text contains U+2011, a hyphen that does not break the line. The comparison is
        // exact, so an ordinary hyphen in either place would not match.
        QVERIFY(texts.contains(
            QStringLiteral("These are live JK\u2011BMS batteries running in 2 different homes.")));
        // The object name ends in the state the overview has at start: no preference was stored,
        // so it is closed.
        QVERIFY(screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_false")));
        // App bar controls are reachable by what a person sees.
        QCOMPARE(screen->findChild<QAbstractButton*>(QStringLiteral("HomeButton"))->accessibleName(),
                 QStringLiteral("Home"));
        QCOMPARE(screen->findChild<QAbstractButton*>(QStringLiteral("SettingsButton"))->accessibleName(),
                 QStringLiteral("Settings"));
        // With no battery stored there is nothing to fetch, so the simulator must not have seen a
        // single request.
        QCOMPARE(sim->requestLog().size(), 0);
        shoot(*screen, QStringLiteral("dashboard-empty.png"));
        QApplication::setPalette(appTheme::palette(true));
        QTest::qWait(50);
        shoot(*screen, QStringLiteral("dashboard-empty-dark.png"));
    }

    // A single battery needs no grid: the screen shows its loading page and then has itself
    // replaced. Replaced and pushed pages are recorded separately, and a replaced page is not one
    // the user comes back to.
    void singleBatteryShowsOnlyProgress() {
        storeBatteries(configs(1));
        auto screen = makeScreen();
        QTRY_COMPARE(screen->findChild<QStackedWidget*>()->currentWidget()->objectName(),
                     QStringLiteral("LoadingPage"));
        QTRY_COMPARE(navigator->replaced.size(), 1);
    }

    void cardsShowTheBatteries() {
        storeBatteries(configs(3));
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        world->prefs().setValue(prefKeys::openOverviewOnStartup, true);
        auto screen = makeScreen();
        QVERIFY(waitCycle(*screen));
        QCOMPARE(screen->cards().size(), 3);
        QCOMPARE(screen->cards()[0]->accessibleName(), QStringLiteral("House bank"));
        QCOMPARE(screen->cards()[1]->accessibleName(), QStringLiteral("Battery 2"));
        auto* tile = screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_true"));
        QVERIFY(tile && tile->isVisible());
        // The overview and the cards word the grid label differently: "Grid @ 230V" here, "Grid
        // (230V)" on the card below. Both take the voltage from the same preference.
        QCOMPARE(tile->panel()->rowLabel(3), QStringLiteral("Grid @ 230V"));
        const BatteryCardContent content = screen->state()->cardContent(0);
        QVERIFY(content.connected);
        QCOMPARE(content.rows[3].label, QStringLiteral("Grid (230V)"));

        // Clicking a card opens that battery's detail page.
        QTest::mouseClick(screen->cards()[1], Qt::LeftButton, {}, QPoint(40, 200));
        QCOMPARE(navigator->pushed.size(), 1);
        QCOMPARE(navigator->pushed[0].kind, QStringLiteral("detail"));
        QCOMPARE(navigator->pushed[0].args.value(QStringLiteral("batteryIndex")).toInt(), 1);
        // Must exist before pop(), as it can catch only what is logged during its lifetime. It
        // also serves the check on the overview further down.
        LogCapture log;
        navigator->pop();
        QTRY_VERIFY(log.contains(QStringLiteral("[_loadBatteryConfigsAndReevaluate] Called.")));

        // Closing the overview is logged and not stored.
        QVERIFY(waitCycle(*screen));
        // Coming back reloads the configurations and starts another cycle, so the tile is looked
        // up again instead of relying on the pointer from before. It is still found as open,
        // because the preference did not change.
        tile = screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_true"));
        QTest::mouseClick(static_cast<QWidget*>(tile->header()), Qt::LeftButton);
        QVERIFY(log.contains(QStringLiteral("[onExpansionChanged] Panel expanded state changed to: false")));
        // The preference is an optional, so this tells a stored true from a key that is missing as
        // well as from false.
        QCOMPARE(world->prefs().find(prefKeys::openOverviewOnStartup), std::optional<bool>(true));
    }

    // The change from one column to two lies between 600 and 601 pixels. 1200 shows that a wide
    // window does not get a third column.
    void columnsFollowTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("600") << 600 << 1;
        QTest::newRow("601") << 601 << 2;
        QTest::newRow("1200") << 1200 << 2;
    }
    void columnsFollowTheWidth() {
        QFETCH(int, width);
        QFETCH(int, columns);
        storeBatteries(configs(3));
        auto screen = makeScreen(width, 900);
        QVERIFY(waitCycle(*screen));
        QCOMPARE(screen->columnCount(), columns);
        const auto cards = screen->cards();
        QCOMPARE(cards[0]->height(), BatteryCard::kHeight);
        // QRect's right() and bottom() are the last pixel inside the rectangle, hence the extra -
        // 1. A card at x 0 that is 100 wide has right() 99, so a neighbour at 112 leaves 112 - 99
        // - 1 = 12 pixels between them.
        if (columns == 2) {
            QCOMPARE(cards[1]->y(), cards[0]->y());
            QCOMPARE(cards[1]->x() - cards[0]->geometry().right() - 1, MainScreen::kSpacing);
        } else {
            QCOMPARE(cards[1]->x(), cards[0]->x());
            QCOMPARE(cards[1]->y() - cards[0]->geometry().bottom() - 1, MainScreen::kSpacing);
        }
    }

    // Start-up draws the cards in view first; the rest come after the first frame, into room the
    // grid kept for them, so nothing in view moves and the scroll range stays the same.
    void cardsOutOfViewComeAfterTheFirstFrame() {
        const int count = 16;
        storeBatteries(configs(count));
        const AppServices s = world->services();
        // Built by hand and not with makeScreen, because makeScreen shows the window at once and
        // the cards have to be counted before that.
        auto* state = new MainScreenState(s, QStringLiteral("/"));
        state->setFetchPeriod(1h);
        MainScreen screen(state);
        screen.resize(1000, 800);
        const int early = int(screen.cards().size());
        // Both limits matter: with no early card the first frame would be empty, and with all 16
        // there would be nothing left to add later and the test would prove nothing.
        QVERIFY2(early > 0 && early < count, qPrintable(QString::number(early)));
        auto* host = screen.findChild<QWidget*>(QStringLiteral("BatteryGridHost"));
        // Taken while most of the cards do not exist yet. The same height at the end shows that
        // their room was counted from the start.
        const int reserved = host->sizeHint().height();

        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // Copies the positions of the cards that exist once the window is exposed. The list grows
        // later, and the cards recorded here must not move while it does.
        const QList<QPoint> earlyPositions = [&] {
            QList<QPoint> list;
            for (BatteryCard* card : screen.cards())
                list << card->pos();
            return list;
        }();
        QTRY_COMPARE(screen.cards().size(), count);
        for (int i = 0; i < earlyPositions.size(); ++i)
            QCOMPARE(screen.cards()[i]->pos(), earlyPositions[i]);
        const auto cards = screen.cards();
        // 16 cards in two columns make 8 rows, so the last card lies 16 / 2 - 1 = 7 row steps
        // below the first. The layout may need another turn of the event loop, so the check is
        // repeated until it holds.
        QTRY_COMPARE(cards.last()->y(),
                     cards.first()->y() + (count / 2 - 1) * (BatteryCard::kHeight + MainScreen::kSpacing));
        QCOMPARE(host->sizeHint().height(), reserved);
        QCOMPARE(cards.last()->objectName(), QStringLiteral("BatteryCard_%1").arg(count - 1));
        QCOMPARE(cards.last()->accessibleName(), QStringLiteral("House bank")); // its content is there too
    }

    void pullingDownRefreshes() {
        storeBatteries(configs(2));
        auto screen = makeScreen();
        QVERIFY(waitCycle(*screen));
        // Counted after the start-up cycle. Both batteries are read through the cloud, so each
        // refresh adds exactly two requests: before + 2, + 4 and + 6 for the three refreshes
        // below.
        const auto before = sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size();
        auto* viewport = screen->findChild<QScrollArea*>(QStringLiteral("BatteryGrid"))->viewport();
        // Created before the wheel events, so that a cycle ending early is not missed. The same
        // spy serves the later refreshes, as each wait() looks for a new signal.
        QSignalSpy done(screen->state(), &MainScreenState::cycleFinished);
        // A positive delta scrolls towards the top. The grid is already there, so the movement, 3
        // times 40 pixels, counts as a pull.
        for (int i = 0; i < 3; ++i) {
            QWheelEvent wheel(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(0, 40),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
            QApplication::sendEvent(viewport, &wheel);
        }
        QVERIFY(screen->isRefreshing());
        QVERIFY(done.wait(10000));
        QTRY_VERIFY(!screen->isRefreshing());
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), before + 2);
        // F5 does the same.
        screen->activateWindow();
        // Qt delivers shortcuts to the active window, so the key is pressed only after the window
        // has become active.
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QTest::keyClick(screen.get(), Qt::Key_F5);
        QVERIFY(done.wait(10000));
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), before + 4);
        // The refresh has to be over before the next pull. Otherwise isRefreshing() would still be
        // true from F5 and say nothing about the touchpad.
        QTRY_VERIFY(!screen->isRefreshing());
        // A touchpad over a card pulls as well.
        BatteryCard* card = screen->cards()[0];
        for (int i = 0; i < 3; ++i) {
            QWheelEvent wheel(QPointF(60, 60), card->mapToGlobal(QPointF(60, 60)), QPoint(0, 40),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
            QApplication::sendEvent(card, &wheel);
        }
        QVERIFY(screen->isRefreshing());
        QVERIFY(done.wait(10000));
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), before + 6);
        // Scrolling over a card must not be taken for a click that opens its detail page.
        QCOMPARE(navigator->pushed.size(), 0);
    }

    void failingBatteryTurnsToNotConnected() {
        storeBatteries(configs(3));
        auto screen = makeScreen();
        QVERIFY(waitCycle(*screen));
        // Added after a successful cycle, so the card has to change from connected to not
        // connected. The fault carries the code of the second battery, which leaves the others
        // working.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("500"),
                       sim->batteryCodes()[1]});
        screen->state()->refresh();
        QVERIFY(waitCycle(*screen));
        QCOMPARE(screen->state()->cardContent(1).estimate, QStringLiteral("Not Connected"));
        QCOMPARE(screen->state()->cardContent(1).rows[0].value, QStringLiteral("--"));
        QCOMPARE(screen->state()->dotStatus(1), DotStatus::appOffline);
        // One battery's failure must not spread: the first card keeps its connection in the same
        // cycle.
        QVERIFY(screen->state()->cardContent(0).connected);
    }

    void onlyCardsInViewAnimate() {
        storeBatteries(configs(4));
        auto screen = makeScreen(500, 700); // one column: the first card or two are in view
        QVERIFY(waitCycle(*screen));
        const auto cards = screen->cards();
        // The animation may start a little after the cycle, so this is retried. Once the first
        // card moves, the fourth can be checked at once for standing still.
        QTRY_VERIFY(cards[0]->powerFlow()->isTicking());
        QVERIFY(!cards[3]->powerFlow()->isTicking());
        auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("BatteryGrid"));
        // At the end of the range the last card is in view and the first has left it, so the two
        // must change places. A card that went on ticking out of sight would use processor time
        // for nothing.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTRY_VERIFY(cards[3]->powerFlow()->isTicking());
        QVERIFY(!cards[0]->powerFlow()->isTicking());
    }

    // The overview stays in place above the grid; only the cards scroll under it.
    void overviewStaysAboveTheScrollingGrid() {
        // Eight cards make four rows in two columns, more than fits below the open overview at
        // this height. The check on the scroll range further down makes sure of it.
        storeBatteries(configs(8));
        world->prefs().setValue(prefKeys::openOverviewOnStartup, true);
        auto screen = makeScreen(1000, 900);
        QVERIFY(waitCycle(*screen));
        QTRY_COMPARE(screen->cards().size(), 8);
        auto* tile = screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_true"));
        auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("BatteryGrid"));
        QVERIFY(tile && tile->isVisible() && scroll);
        // A tile inside the scroll area would move with the cards, so it must not be one of its
        // descendants.
        QVERIFY(!scroll->isAncestorOf(tile));
        // The two widgets have different parents, so both rectangles are converted to the screen's
        // coordinates before they are compared.
        const QRect tileOnScreen(tile->mapTo(screen.get(), QPoint(0, 0)), tile->size());
        const QRect scrollOnScreen(scroll->mapTo(screen.get(), QPoint(0, 0)), scroll->size());
        QVERIFY(tileOnScreen.bottom() < scrollOnScreen.top());
        QVERIFY(scrollOnScreen.bottom() <= screen->height());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0); // there is something to scroll

        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTest::qWait(20);
        QCOMPARE(tile->mapTo(screen.get(), QPoint(0, 0)), tileOnScreen.topLeft());
        QVERIFY(tile->isVisible());
        QTRY_VERIFY(tile->panel()->powerFlow()->isTicking()); // in view, so it still moves
        // The first card went under the overview, not over it.
        const QRect firstCard(screen->cards()[0]->mapTo(screen.get(), QPoint(0, 0)), QSize(1, 1));
        // The top edge alone matters here, so a size of one pixel is enough for the rectangle
        // above.
        QVERIFY(firstCard.top() < scrollOnScreen.top());
    }

    // Pressing and releasing on a card opens it; moving the pointer by the platform's drag
    // distance or more makes it a drag, and a downward drag from the top is a pull, wherever it
    // starts.
    void dragVersusClick_data() {
        QTest::addColumn<bool>("onCard");
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("refreshes");
        // The rows are built from the platform's own value, so the limit is hit exactly
        // everywhere. If it is 10, a move of 9 still opens the card and one of 10 does not. A move
        // down by just that distance is a drag, but too short a pull to refresh, so neither result
        // is expected.
        const int d = QApplication::startDragDistance();
        QTest::newRow("click on a card") << true << QPoint(0, 0) << true << false;
        QTest::newRow("card, jitter under the drag distance") << true << QPoint(d - 1, 0) << true << false;
        QTest::newRow("card, down by the drag distance") << true << QPoint(0, d) << false << false;
        QTest::newRow("card, pulled down") << true << QPoint(0, 150) << false << true;
        QTest::newRow("card, pulled down and sideways") << true << QPoint(60, 150) << false << true;
        QTest::newRow("card, dragged sideways") << true << QPoint(150, 0) << false << false;
        QTest::newRow("card, dragged up") << true << QPoint(0, -150) << false << false;
        QTest::newRow("click on a gap") << false << QPoint(0, 0) << false << false;
        QTest::newRow("gap, pulled down") << false << QPoint(0, 150) << false << true;
        QTest::newRow("gap, dragged up") << false << QPoint(0, -150) << false << false;
    }
    void dragVersusClick() {
        QFETCH(bool, onCard);
        QFETCH(QPoint, move);
        QFETCH(bool, opens);
        QFETCH(bool, refreshes);
        storeBatteries(configs(4));
        auto screen = makeScreen(1000, 900);
        QVERIFY(waitCycle(*screen));
        QTRY_COMPARE(screen->cards().size(), 4);
        BatteryCard* card = screen->cards()[2]; // second row: room to drag up as well
        auto* host = screen->findChild<QWidget*>(QStringLiteral("BatteryGridHost"));
        // On the card, over its gauge (a child: the card gets the press passed on); or in the
        // gap between the two cards of the second row.
        QWidget* target = onCard ? static_cast<QWidget*>(card->gauge()) : host;
        // The start point is in the coordinates of the target: the gauge's own for a press on the
        // card, the host's for the gap. Card 2 is the left one of its row, so half the spacing
        // beyond its right edge is the middle of the gap.
        const QPoint start = onCard ? card->gauge()->rect().center()
                                    : QPoint(card->geometry().right() + MainScreen::kSpacing / 2,
                                             card->geometry().center().y());
        // Guards the test itself: if a child widget covered the chosen point, the gap rows would
        // be pressing on something else.
        QVERIFY(onCard || host->childAt(start) == nullptr);
        QSignalSpy done(screen->state(), &MainScreenState::cycleFinished);

        // The five moves cover the way in equal parts, so a pull of 150 pixels passes 30, 60, 90,
        // 120 and 150. For a plain click they all stay on the start point.
        QTest::mousePress(target, Qt::LeftButton, {}, start);
        // In steps, as a hand moves.
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(target, start + move * step / 5);
        QTest::mouseRelease(target, Qt::LeftButton, {}, start + move);

        // Checked without waiting, since opening a page and starting a refresh both have to happen
        // by the time the button is released.
        QCOMPARE(navigator->pushed.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(navigator->pushed[0].args.value(QStringLiteral("batteryIndex")).toInt(), 2);
        QCOMPARE(screen->isRefreshing(), refreshes);
        // Lets the refresh run to its end, to show that the pull started a real cycle and that the
        // indicator goes away afterwards.
        if (refreshes) {
            QVERIFY(done.wait(10000));
            QTRY_VERIFY(!screen->isRefreshing());
        }
    }

    // Gauge, strip and figures of the overview form one block, centred in the tile at every
    // width, with nothing cut or overlapping.
    void overviewReadsAsOneGroup_data() {
        // 601 is the narrowest window with two columns. The wide ones are where gauge and figures
        // could drift apart, the narrow ones where they could overlap.
        QTest::addColumn<int>("width");
        for (int width : {601, 800, 1100, 1920, 2560})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    void overviewReadsAsOneGroup() {
        QFETCH(int, width);
        storeBatteries(configs(3));
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        world->prefs().setValue(prefKeys::openOverviewOnStartup, true);
        auto screen = makeScreen(width, 1000);
        QVERIFY(waitCycle(*screen));
        auto* tile = screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_true"));
        QVERIFY(tile);
        SummaryPanel* panel = tile->panel();
        // Gauge, rows and strip can have different parents, so their rectangles are brought into
        // the tile's coordinates before they are united or compared.
        const auto inTile = [tile](QWidget* w, const QRect& r) {
            return QRect(w->mapTo(tile, r.topLeft()), r.size());
        };
        const QRect gauge = inTile(panel->socGauge(), panel->socGauge()->rect());
        const QRect rows = inTile(panel->rows(), panel->rows()->rect());
        PowerFlowIndicator* flow = panel->powerFlow();
        // Uses the parts that are drawn, the icon and the inverter, because the widget itself may
        // be wider than its picture. toAlignedRect() rounds outwards, so no part of a pixel is
        // lost.
        const QRect strip =
            inTile(flow, flow->iconRect().toAlignedRect().united(flow->inverterRect().toAlignedRect()));
        const QRect block = gauge.united(rows).united(strip);

        QVERIFY2(tile->rect().contains(block), qPrintable(QStringLiteral("block %1,%2 %3x%4 in %5")
                                                              .arg(block.x())
                                                              .arg(block.y())
                                                              .arg(block.width())
                                                              .arg(block.height())
                                                              .arg(tile->width())));
        QVERIFY(!gauge.intersects(rows));
        QVERIFY(gauge.right() < rows.left());
        // The strip has to end above both the gauge and the figures, whichever of the two starts
        // higher.
        QVERIFY(strip.bottom() < qMin(gauge.top(), rows.top()));
        // Centred: as much room on the left of the block as on its right.
        const int leftRoom = block.left();
        // right() is the last pixel inside the block, hence the - 1. In a tile 100 wide, a block
        // from 10 to 89 has 10 pixels on the left and 100 - 1 - 89 = 10 on the right.
        const int rightRoom = tile->width() - 1 - block.right();
        // Two pixels of difference are allowed, as an odd remainder cannot be split evenly.
        QVERIFY2(qAbs(leftRoom - rightRoom) <= 2,
                 qPrintable(QStringLiteral("left %1, right %2").arg(leftRoom).arg(rightRoom)));
        // One block: the figures stay near the gauge, not at the far side of a wide tile.
        QVERIFY2(rows.left() - gauge.right() <= 40, qPrintable(QString::number(rows.left() - gauge.right())));
        // Every figure whole.
        for (int i = 0; i < FigureRows::kRows; ++i) {
            // Compares the text as drawn with the full text, so a label or value that was
            // shortened to fit its width fails here.
            QCOMPARE(panel->rows()->shownLabel(i), panel->rowLabel(i));
            QCOMPARE(panel->rows()->shownValue(i), panel->rowValue(i));
        }
    }

    // What a screen reader hears of the drawn figures, asked through the accessibility
    // interface, is what the screen draws, for the overview as for the cards.
    void screenReaderHearsWhatIsDrawn_data() {
        // The last two rows hold the same value and differ by their names alone. The test reads
        // the name to decide whether to open the overview, so renaming "overview left closed"
        // changes what that row does.
        QTest::addColumn<bool>("openAtStart");
        QTest::newRow("overview open at start") << true;
        QTest::newRow("overview opened after the figures came") << false;
        QTest::newRow("overview left closed") << false;
    }
    void screenReaderHearsWhatIsDrawn() {
        QFETCH(bool, openAtStart);
        const QList<BatteryConfig> list = configs(3);
        storeBatteries(list);
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        world->prefs().setValue(prefKeys::openOverviewOnStartup, openAtStart);
        // The overview covers the first two batteries, chosen by the ids of the same list that was
        // stored. The third stays out of it but still has its card.
        world->prefs().setValue(prefKeys::summaryBatteryIds, QStringList{list[0].id, list[1].id});
        // Three different levels, so that a gauge speaking for the wrong battery is noticed.
        sim->battery(0).setStateOfCharge(64);
        sim->battery(1).setStateOfCharge(88);
        sim->battery(2).setStateOfCharge(23);
        auto screen = makeScreen(1100, 1000);
        QVERIFY(waitCycle(*screen));
        const bool leftClosed = QByteArray(QTest::currentDataTag()) == "overview left closed";
        // Opens the overview after the figures have arrived, so it has to show and announce values
        // that came while it was closed.
        if (!openAtStart && !leftClosed) {
            auto* tile = screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_false"));
            QVERIFY(tile);
            QTest::mouseClick(static_cast<QWidget*>(tile->header()), Qt::LeftButton);
            QTest::qWait(20);
            QVERIFY(tile->isExpanded());
        }

        // Kept as a lambda because it runs twice, before and after new figures. It gathers the
        // interfaces afresh each time and does not hold on to old ones.
        const auto check = [&] {
            // Walks the accessibility tree level by level from the window and keeps the progress
            // bars by their widget. A gauge missing from this table cannot be reached by a screen
            // reader, even if asking for its interface directly would work.
            const QHash<QObject*, QAccessibleInterface*> gauges = [&] {
                QHash<QObject*, QAccessibleInterface*> found;
                QList<QAccessibleInterface*> queue{QAccessible::queryAccessibleInterface(screen.get())};
                while (!queue.isEmpty()) {
                    QAccessibleInterface* iface = queue.takeFirst();
                    if (iface->role() == QAccessible::ProgressBar && iface->object())
                        found.insert(iface->object(), iface);
                    for (int i = 0; i < iface->childCount(); ++i)
                        queue << iface->child(i);
                }
                return found;
            }();
            const auto expectGauge = [&](SocGauge* gauge, double soc) {
                QAccessibleInterface* iface = gauges.value(gauge);
                QVERIFY2(iface, qPrintable(gauge->objectName()));
                // Limited to 0 to 100 and rounded to a whole number, so 63.6 has to be heard as
                // 64%. Name, value text and numeric value must agree on it.
                const qint64 percent = std::llround(std::clamp(soc, 0.0, 100.0));
                QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("State of charge %1%").arg(percent));
                QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("%1%").arg(percent));
                QAccessibleValueInterface* value = iface->valueInterface();
                QVERIFY(value);
                QCOMPARE(value->currentValue().toLongLong(), percent);
                QCOMPARE(value->maximumValue().toInt(), 100);
            };
            // The rows are drawn by one widget and exist as separate items only for accessibility.
            // Child, index and parent must therefore fit together, or a screen reader could not
            // move between them.
            const auto expectRows = [&](FigureRows* rows, const QStringList& labels,
                                        const QStringList& values) {
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(rows);
                QCOMPARE(iface->childCount(), FigureRows::kRows);
                for (int i = 0; i < FigureRows::kRows; ++i) {
                    QAccessibleInterface* row = iface->child(i);
                    QCOMPARE(iface->indexOfChild(row), i);
                    QCOMPARE(row->parent(), iface);
                    QCOMPARE(row->text(QAccessible::Name), labels[i]);
                    QCOMPARE(row->text(QAccessible::Value), values[i]);
                    QCOMPARE(rows->shownValue(i), values[i]); // drawn whole
                    // Accessible rectangles are in global coordinates, so the centre is converted
                    // back before checking that it lies within the widget.
                    QVERIFY(rows->rect().contains(rows->mapFromGlobal(row->rect().center())));
                }
            };
            const telemetry::SystemSummary& summary = screen->state()->summary();
            QVERIFY(summary.hasData);
            SummaryPanel* panel = screen->findChild<SummaryPanel*>();
            expectGauge(panel->socGauge(), summary.soc);
            if (!leftClosed) // drawn, so the rows have their width
                expectRows(
                    panel->rows(),
                    {QStringLiteral("Batt Voltage"), QStringLiteral("Current"), QStringLiteral("Power"),
                     QStringLiteral("Grid @ 230V")},
                    {SummaryPanel::formatFigure(1, QStringLiteral(" V"), summary.voltage),
                     SummaryPanel::formatFigure(2, QStringLiteral(" A"), summary.current),
                     SummaryPanel::formatFigure(2, QStringLiteral(" W"), summary.power),
                     SummaryPanel::formatFigure(2, QStringLiteral(" A"), summary.gridCurrent.value_or(-1))});
            // The expected texts come from the state's card content, which also feeds the cards,
            // so heard, drawn and stored figures are compared in one go.
            for (int i = 0; i < 3; ++i) {
                const BatteryCardContent content = screen->state()->cardContent(i);
                expectGauge(screen->cards()[i]->gauge(), content.soc);
                QStringList labels, values;
                for (const CardRow& row : content.rows) {
                    labels << row.label;
                    values << row.value;
                }
                expectRows(screen->cards()[i]->rows(), labels, values);
            }
        };
        check();
        // A failing check inside the lambdas leaves only the lambda it is in. Without this return
        // the test would carry on after a failure and report further ones that follow from it.
        if (QTest::currentTestFailed())
            return;
        // An overview that never got its figures would show 0 and could still agree with itself,
        // so a real value is required.
        QVERIFY(std::llround(screen->state()->summary().soc) != 0);

        // New figures: what is heard follows.
        sim->battery(0).setStateOfCharge(12);
        sim->battery(1).setStateOfCharge(47);
        screen->state()->refresh();
        QVERIFY(waitCycle(*screen));
        // Makes sure that the new level has reached the state. Otherwise the second check could
        // pass on the old figures.
        QCOMPARE(std::llround(screen->state()->cardContent(0).soc), 12);
        check();
    }

    // Writes the README's pictures when ZELVION_SCREENSHOT_DIR is set.
    void screenshots() {
        if (qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR"))
            QSKIP("set ZELVION_SCREENSHOT_DIR to write screenshots");
        storeBatteries(configs(4));
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        world->prefs().setValue(prefKeys::openOverviewOnStartup, true);
        // The fault is tied to the code of the fourth battery, so the pictures show one card with
        // old data next to three normal ones.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::tsStale, QStringLiteral("7200"),
                       sim->batteryCodes()[3]});
        sim->battery(1).setStateOfCharge(80); // a needle near the 80 label
        for (bool dark : {false, true}) {
            // Set before the screen is created, so that it is built in the right colours from the
            // start. Each theme gets a screen of its own.
            QApplication::setPalette(appTheme::palette(dark));
            const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            auto screen = makeScreen(1100, 1250);
            QVERIFY(waitCycle(*screen));
            QTest::qWait(1300); // let the needles settle
            shoot(*screen, QStringLiteral("dashboard-%1.png").arg(theme));
            // The narrowest two-column window and a wide one.
            for (const QSize size : {QSize(601, 1100), QSize(1920, 1100)}) {
                // The same screen is resized, so no new cycle is needed; the short wait gives the
                // layout time to follow.
                screen->resize(size);
                QTest::qWait(300);
                shoot(*screen, QStringLiteral("dashboard-%1-%2.png").arg(size.width()).arg(theme));
            }
            // One picture of the single column is enough, so it is taken in the light theme. At
            // 480 pixels the window is below the limit for two columns.
            if (!dark) {
                screen->resize(480, 1000);
                QTest::qWait(1300);
                shoot(*screen, QStringLiteral("dashboard-one-column.png"));
            }
        }
    }
};

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(TestDashboardScreen)
#include "test_dashboard_screen.moc"
