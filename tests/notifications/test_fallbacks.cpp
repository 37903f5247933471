// Without a notification service on the session bus: the tray's balloon takes over, and without a
// tray either, every show request fails. Without a tray, closing the window closes it.
#include "core/notifications/desktop_notifications.h"
#include "core/notifications/notification_service.h"
#include "support/recording_facility.h"
#include "support/temp_store.h"
#include "ui/app/tray_icon.h"

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

// QTest runs initTestCase before the test slots, so each facility built here meets the unreachable
// bus. The tests then put a recorder or the real tray in the second place and check which kind
// init reports and where a show request ends up.
class TestFallbacks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // A session bus that cannot be reached: no notification service answers.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelvion-test-bus");
    }

    void theBalloonTakesOverWithoutAService() {
        DesktopNotifications desktop;
        RecordingFacility balloon;
        balloon.kindToReport = FacilityKind::trayBalloon;
        // Set before init, because init reports the fallback's own kind once the service is out of
        // reach.
        desktop.setFallback(&balloon);
        QCOMPARE(QCoro::waitFor(desktop.init()), FacilityKind::trayBalloon);
        QVERIFY(desktop.description().startsWith(QStringLiteral("no session bus")));
        DesktopNotification n;
        n.title = QStringLiteral("Battery Bank 2 Notification Alert");
        n.payload = QStringLiteral("{\"ruleKey\":\"10458_state_of_charge_1\"}");
        QVERIFY(QCoro::waitFor(desktop.show(n)));
        QCOMPARE(balloon.shown.size(), 1);
        QCOMPARE(balloon.shown.at(0).title, n.title);
        // The spy listens to the outer object: a click on the balloon has to come through
        // desktop's own signal, so callers connect to one facility whichever is in use.
        QSignalSpy clicked(&desktop, &NotificationFacility::activated);
        balloon.click(n.payload);
        QCOMPARE(clicked.size(), 1);
    }

    void withNeitherEveryShowFails() {
        TempStore store;
        DesktopNotifications desktop;
        RecordingFacility noTray;
        noTray.kindToReport = FacilityKind::none;
        desktop.setFallback(&noTray);
        QCOMPARE(QCoro::waitFor(desktop.init()), FacilityKind::none);
        const Result<void> shown = QCoro::waitFor(desktop.show(DesktopNotification{}));
        QVERIFY(!shown);
        QVERIFY(shown.error().startsWith(QStringLiteral("no notification facility is available")));
        // The show fails inside desktop: a fallback of kind none is not even asked.
        QCOMPARE(noTray.requests, 0);
    }

    void withoutATrayTheWindowCloses() {
        // On a desktop with a tray the checks for a missing one would fail, so the test is skipped
        // there.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("this desktop has a system tray");
        TempStore store;
        NotificationService service;
        AppTray tray(*store.prefs, service);
        QVERIFY(!tray.isAvailable());
        TrayBalloon balloon(tray);
        QCOMPARE(QCoro::waitFor(balloon.init()), FacilityKind::none);
        QVERIFY(!QCoro::waitFor(balloon.show(DesktopNotification{})));
        QMainWindow window;
        tray.attachWindow(&window);
        window.show();
        // QWidget::close returns true only if the close event was accepted, so an event that
        // attachWindow's handling held back would show here.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    }
};

// QMainWindow and the tray need a QApplication, which this macro creates.
QTEST_MAIN(TestFallbacks)
#include "test_fallbacks.moc"
