// The tray on a desktop that has one (trayer on the virtual display that
// with_notification_daemon.sh starts, drawn through xcb): closing the window hides it while
// polling goes on, the switch off lets it close, and the tooltip sums up the bank.
#include "core/app/preference_keys.h"
#include "core/notifications/notification_service.h"
#include "support/json_text.h"
#include "support/temp_store.h"
#include "ui/app/tray_icon.h"

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QTest>

class TestTray : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"),
                 "run through with_notification_daemon.sh with QT_QPA_PLATFORM=xcb");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 5000);
    }

    void closingTheWindowKeepsTheAppInTheTray() {
        TempStore store;
        NotificationService service;
        AppTray tray(*store.prefs, service);
        QVERIFY(tray.isAvailable());
        QVERIFY(tray.icon()->isVisible());
        QMainWindow window;
        tray.attachWindow(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.close()); // refused: hidden instead
        QVERIFY(!window.isVisible());
        tray.showWindow();
        QVERIFY(window.isVisible());

        store.prefs->setValue(prefKeys::keepRunningInTray, false);
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    }

    void theTooltipFollowsThePolls() {
        TempStore store;
        NotificationService service;
        AppTray tray(*store.prefs, service);
        const QJsonArray configs{JObject("{'uniqueCode':'10458','batteryId':'Bank 2'}"),
                                 JObject("{'uniqueCode':'20231187','batteryId':'Shed'}")};
        QVERIFY(QCoro::waitFor(
            service.checkRules({JObject("{'state_of_charge':64}"), JObject("{'state_of_charge':19.2}")},
                               storedBatteryConfigs(configs))));
        QCOMPARE(tray.icon()->toolTip(),
                 QStringLiteral("Zelvion-BMS Monitor\n2 of 2 batteries online · lowest charge 19% (Shed)"));
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"
