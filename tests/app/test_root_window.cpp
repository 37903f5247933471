/*
 * These tests run the real root window with a small page factory and check its title, its
 * navigation stack, its theme and its resume signal. The fixture starts and shows the window, and
 * the factory counts the dashboards it builds, so a test can tell a page that was kept from one
 * that was rebuilt. Pushed pages are awaited through a small coroutine that sets a flag on
 * closing. Theme and brightness changes go in through the fixture's own objects and are observed
 * on the window and on the application palette.
 */
#include "core/app/app_globals.h"
#include "core/app/theme_provider.h"
#include "core/platform/app_lifecycle.h"
#include "support/fixed_brightness.h"
#include "support/temp_store.h"
#include "ui/app/placeholder_page.h"
#include "ui/app/root_window.h"
#include "ui/app/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {
// The task is taken by value so that it lives in the coroutine frame while suspended. QCoro tasks
// start at once and keep running when the returned task is dropped, so callers may ignore the
// result, but the flag must still exist when the awaited task ends.
QCoro::Task<> markWhenDone(bool* done, QCoro::Task<> task) {
    co_await std::move(task);
    *done = true;
}
} // namespace

// The root window: title, routes, the navigation stack and the theme mode.
class TestRootWindow : public QObject {
    Q_OBJECT

    struct Fixture {
        // The order of these members matters: the theme takes references to the preferences and
        // the brightness, and the window takes references to the theme and the lifecycle. Each is
        // built after what it uses and destroyed before it.
        TempStore store;
        FixedBrightness brightness{false};
        ThemeProvider theme{*store.prefs, brightness};
        AppLifecycle lifecycle;
        ZelvionBMSMonitorApp root{theme, lifecycle};
        int dashboardsCreated = 0;

        Fixture() {
            // The factory captures this, so a fixture must stay where it was built. It already
            // runs for "/" during start-up, which is why tests begin with a count of 1.
            root.start([this](const PageRequest& request) -> QWidget* {
                if (request.kind == QLatin1String("/")) {
                    ++dashboardsCreated;
                    auto* w = new QLabel(QStringLiteral("dashboard %1").arg(dashboardsCreated));
                    w->setObjectName(QStringLiteral("Dashboard"));
                    return w;
                }
                return new PlaceholderPage(request.kind, QString(), *root.navigator());
            });
            root.show();
        }
    };

private Q_SLOTS:
    void titleAndInitialRoute() {
        Fixture f;
        QCOMPARE(f.root.windowTitle(), QStringLiteral("Zelvion-BMS Monitor"));
        QCOMPARE(f.root.navigator()->currentRouteName(), QStringLiteral("/"));
        QCOMPARE(f.dashboardsCreated, 1);
    }

    void settingsReturnsToTheSameDashboard() {
        Fixture f;
        // The pointer is kept to prove that the covered dashboard stays alive and returns as the
        // same object, with no second call to the factory for "/".
        QWidget* dashboard = f.root.navigator()->currentPage();
        bool closed = false;
        markWhenDone(&closed, f.root.navigator()->push(PageRequest::route(QStringLiteral("/settings"))));
        QCOMPARE(f.root.navigator()->currentRouteName(), QStringLiteral("/settings"));
        QVERIFY(!closed);
        // The way back is reachable by its label.
        auto* back =
            f.root.navigator()->currentPage()->findChild<QAbstractButton*>(QStringLiteral("BackButton"));
        QCOMPARE(back->accessibleName(), QStringLiteral("Back"));
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_VERIFY(closed);
        QCOMPARE(f.root.navigator()->currentPage(), dashboard);
        QCOMPARE(f.dashboardsCreated, 1);
        // The last screen is never popped.
        f.root.navigator()->pop();
        QCOMPARE(f.root.navigator()->depth(), 1);
    }

    // Both pages are popped with no event loop in between, so two awaiting coroutines have to be
    // completed from one turn. The depth goes from 3, the dashboard plus two pages, back to 1.
    void twoScreensClosedInOneTurn() {
        Fixture f;
        bool settingsClosed = false;
        bool detailClosed = false;
        markWhenDone(&settingsClosed,
                     f.root.navigator()->push(PageRequest::route(QStringLiteral("/settings"))));
        markWhenDone(&detailClosed, f.root.navigator()->push(PageRequest{QStringLiteral("detail"), {}}));
        QCOMPARE(f.root.navigator()->depth(), 3);
        f.root.navigator()->pop();
        f.root.navigator()->pop();
        QTRY_VERIFY(settingsClosed && detailClosed);
        QCOMPARE(f.root.navigator()->depth(), 1);
    }

    void homeReplacesWithAFreshDashboard() {
        Fixture f;
        f.root.navigator()->replace(PageRequest{QStringLiteral("detail"), {}});
        // A request built directly from a kind has no route name, unlike one made with
        // PageRequest::route.
        QCOMPARE(f.root.navigator()->currentRouteName(), QString());
        // Nothing to go back to: the screen offers Home, which opens a fresh dashboard.
        auto* page = f.root.navigator()->currentPage();
        QVERIFY(!page->findChild<QAbstractButton*>(QStringLiteral("BackButton")));
        QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("HomeButton")), Qt::LeftButton);
        QCOMPARE(f.root.navigator()->currentRouteName(), QStringLiteral("/"));
        QCOMPARE(f.dashboardsCreated, 2);
        // Replacing never reuses an earlier dashboard: going to "/" again builds the third one,
        // and the depth stays at 1.
        f.root.navigator()->replace(PageRequest{QStringLiteral("detail"), {}});
        f.root.navigator()->replace(PageRequest::route(QStringLiteral("/")));
        QCOMPARE(f.dashboardsCreated, 3);
        QCOMPARE(f.root.navigator()->depth(), 1);
    }

    void themeFollowsTheHolder() {
        Fixture f;
        QSignalSpy changed(&f.theme, &ThemeProvider::changed);
        // The spy is created after the theme and still sees this signal, so loading finishes
        // later, from the event loop. Toggling before that point would mix the load with the
        // change under test.
        QVERIFY(changed.wait(1000)); // the stored choice has been read
        QVERIFY(!f.root.darkThemeApplied());
        QVERIFY(!appTheme::isDark(QApplication::palette()));
        f.theme.toggleTheme(true);
        QVERIFY(f.root.darkThemeApplied());
        QVERIFY(appTheme::isDark(QApplication::palette()));
        // The old look fades out over 200 ms and is gone afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(f.root.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(),
                                  0, 2000);
        // Light is what the system shows here, so this choice means following the system again.
        // That is why the brightness change below reaches the window.
        f.theme.toggleTheme(false);
        QVERIFY(!f.root.darkThemeApplied());
        // While following the system, a darker desktop darkens the window.
        f.brightness.setDark(true);
        QVERIFY(f.root.darkThemeApplied());
    }

    void restoringFromMinimisedReportsResume() {
        Fixture f;
        QSignalSpy resumed(&f.lifecycle, &AppLifecycle::resumed);
        f.root.setWindowState(Qt::WindowMinimized);
        // The minimised state is processed before the window is restored, so the two changes are
        // handled as separate steps. Exactly one resume is expected from the pair.
        QApplication::processEvents();
        f.root.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(resumed.size(), 1);
    }
};

QTEST_MAIN(TestRootWindow)
#include "test_root_window.moc"
