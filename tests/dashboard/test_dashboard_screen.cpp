#include "core/dashboard/main_screen_state.h"
#include "support/log_capture.h"
#include "support/sim_world.h"
#include "ui/app/theme.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/main_screen.h"
#include "ui/dashboard/overview_tile.h"
#include "ui/dashboard/power_flow_indicator.h"
#include "ui/dashboard/summary_panel.h"

#include <QAbstractButton>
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
    zsim::SimServer* sim = nullptr;
    RecordingNavigator* navigator = nullptr;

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
        state->setFetchPeriod(1h);
        auto screen = std::make_unique<MainScreen>(state);
        screen->resize(width, height);
        screen->show();
        return screen;
    }

    static bool waitCycle(MainScreen& screen) {
        QSignalSpy done(screen.state(), &MainScreenState::cycleFinished);
        if (!done.wait(10000))
            return false;
        QTest::qWait(20); // the redraw is queued to the next turn of the event loop
        return true;
    }

    static void shoot(QWidget& w, const QString& name) {
        const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QVERIFY(w.grab().save(dir + QLatin1Char('/') + name));
    }

private Q_SLOTS:
    void init() {
        zsim::SimConfig config = zsim::SimConfig::forTests();
        config.batteries = 4;
        world = std::make_unique<SimWorld>();
        QVERIFY(world->start(config));
        sim = world->sim.get();
        navigator = &world->navigator;
        QApplication::setPalette(appTheme::palette(false));
    }
    void cleanup() { world.reset(); }

    void emptyStateShowsTheDemoCodes() {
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
        QVERIFY(texts.contains(
            QStringLiteral("These are live JK\u2011BMS batteries running in 2 different homes.")));
        QVERIFY(screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_false")));
        // App bar controls are reachable by what a person sees.
        QCOMPARE(screen->findChild<QAbstractButton*>(QStringLiteral("HomeButton"))->accessibleName(),
                 QStringLiteral("Home"));
        QCOMPARE(screen->findChild<QAbstractButton*>(QStringLiteral("SettingsButton"))->accessibleName(),
                 QStringLiteral("Settings"));
        QCOMPARE(sim->requestLog().size(), 0);
        shoot(*screen, QStringLiteral("dashboard-empty.png"));
        QApplication::setPalette(appTheme::palette(true));
        QTest::qWait(50);
        shoot(*screen, QStringLiteral("dashboard-empty-dark.png"));
    }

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
        QCOMPARE(tile->panel()->rowLabel(3), QStringLiteral("Grid @ 230V"));
        const BatteryCardContent content = screen->state()->cardContent(0);
        QVERIFY(content.connected);
        QCOMPARE(content.rows[3].label, QStringLiteral("Grid (230V)"));

        // Clicking a card opens that battery's detail page.
        QTest::mouseClick(screen->cards()[1], Qt::LeftButton, {}, QPoint(40, 200));
        QCOMPARE(navigator->pushed.size(), 1);
        QCOMPARE(navigator->pushed[0].kind, QStringLiteral("detail"));
        QCOMPARE(navigator->pushed[0].args.value(QStringLiteral("batteryIndex")).toInt(), 1);
        LogCapture log;
        navigator->pop();
        QTRY_VERIFY(log.contains(QStringLiteral("[_loadBatteryConfigsAndReevaluate] Called.")));

        // Closing the overview is logged and not stored.
        QVERIFY(waitCycle(*screen));
        tile = screen->findChild<SystemOverviewTile*>(QStringLiteral("SummaryPanel_true"));
        QTest::mouseClick(static_cast<QWidget*>(tile->header()), Qt::LeftButton);
        QVERIFY(log.contains(QStringLiteral("[onExpansionChanged] Panel expanded state changed to: false")));
        QCOMPARE(world->prefs().find(prefKeys::openOverviewOnStartup), std::optional<bool>(true));
    }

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
        auto* state = new MainScreenState(s, QStringLiteral("/"));
        state->setFetchPeriod(1h);
        MainScreen screen(state);
        screen.resize(1000, 800);
        const int early = int(screen.cards().size());
        QVERIFY2(early > 0 && early < count, qPrintable(QString::number(early)));
        auto* host = screen.findChild<QWidget*>(QStringLiteral("BatteryGridHost"));
        const int reserved = host->sizeHint().height();

        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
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
        const auto before = sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size();
        auto* viewport = screen->findChild<QScrollArea*>(QStringLiteral("BatteryGrid"))->viewport();
        QSignalSpy done(screen->state(), &MainScreenState::cycleFinished);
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
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QTest::keyClick(screen.get(), Qt::Key_F5);
        QVERIFY(done.wait(10000));
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size(), before + 4);
    }

    void failingBatteryTurnsToNotConnected() {
        storeBatteries(configs(3));
        auto screen = makeScreen();
        QVERIFY(waitCycle(*screen));
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("500"),
                       sim->batteryCodes()[1]});
        screen->state()->refresh();
        QVERIFY(waitCycle(*screen));
        QCOMPARE(screen->state()->cardContent(1).estimate, QStringLiteral("Not Connected"));
        QCOMPARE(screen->state()->cardContent(1).rows[0].value, QStringLiteral("--"));
        QCOMPARE(screen->state()->dotStatus(1), DotStatus::appOffline);
        QVERIFY(screen->state()->cardContent(0).connected);
    }

    void onlyCardsInViewAnimate() {
        storeBatteries(configs(4));
        auto screen = makeScreen(500, 700); // one column: the first card or two are in view
        QVERIFY(waitCycle(*screen));
        const auto cards = screen->cards();
        QTRY_VERIFY(cards[0]->powerFlow()->isTicking());
        QVERIFY(!cards[3]->powerFlow()->isTicking());
        auto* scroll = screen->findChild<QScrollArea*>(QStringLiteral("BatteryGrid"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTRY_VERIFY(cards[3]->powerFlow()->isTicking());
        QVERIFY(!cards[0]->powerFlow()->isTicking());
    }

    // Writes the README's pictures when ZELVION_SCREENSHOT_DIR is set.
    void screenshots() {
        if (qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR"))
            QSKIP("set ZELVION_SCREENSHOT_DIR to write screenshots");
        storeBatteries(configs(4));
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        world->prefs().setValue(prefKeys::openOverviewOnStartup, true);
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::tsStale, QStringLiteral("7200"),
                       sim->batteryCodes()[3]});
        for (bool dark : {false, true}) {
            QApplication::setPalette(appTheme::palette(dark));
            auto screen = makeScreen(1100, 1250);
            QVERIFY(waitCycle(*screen));
            QTest::qWait(1300); // let the needles settle
            shoot(*screen,
                  dark ? QStringLiteral("dashboard-dark.png") : QStringLiteral("dashboard-light.png"));
            if (!dark) {
                screen->resize(480, 1000);
                QTest::qWait(1300);
                shoot(*screen, QStringLiteral("dashboard-one-column.png"));
            }
        }
    }
};

QTEST_MAIN(TestDashboardScreen)
#include "test_dashboard_screen.moc"
