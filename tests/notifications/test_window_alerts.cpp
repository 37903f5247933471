// The window app as it is put together for the user, with one battery and one stored rule (its
// state of charge falling through 20 %), against the simulator and a real notification daemon
// (dunst on the private session bus of with_notification_daemon.sh) and a real system tray. With
// one battery the dashboard hands over to the detail page; the alert must reach the desktop
// while that page is open, with the settings screen above it, and with the window hidden in the
// tray.
#include "app/window_app.h"
#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/platform/preferences.h"
#include "core/telemetry/reading_hub.h"
#include "notifications/notification_daemon.h"
#include "sim/battery_model.h"
#include "sim/sim_server.h"
#include "support/fake_clock.h"
#include "ui/app/root_window.h"
#include "ui/app/stack_navigator.h"
#include "ui/app/tray_icon.h"
#include "ui/detail/battery_detail_page.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestWindowAlerts : public QObject {
    Q_OBJECT

    zsim::SimServer sim{zsim::SimConfig::forTests()};
    QTemporaryDir dir;
    std::unique_ptr<app::WindowApp> window;
    FakeClock* clock = nullptr;
    double lastSoc = -1;

    // Sets the battery's state of charge and waits until a poll of the app has read it.
    bool readAs(double soc) {
        sim.battery(0).setStateOfCharge(soc);
        return QTest::qWaitFor([&] { return qFuzzyCompare(lastSoc, soc); }, 15000);
    }

    BatteryDetailPage* detailPage() {
        // The detail page is the bottom page (the single-battery jump replaced the dashboard).
        return window->root() ? window->root()->findChild<BatteryDetailPage*>() : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run through with_notification_daemon.sh, which starts the private bus and the daemon");
        QVERIFY(sim.start());
        // The user's store: one battery and the rule "State Of Charge falls to 20 %, always".
        const QString storePath = dir.filePath(QStringLiteral("zelvion-bms-monitor.conf"));
        {
            Preferences prefs(storePath);
            BatteryConfig c;
            c.uniqueCode = sim.module(0).code;
            c.batteryId = QStringLiteral("Shed");
            c.isSaved = true;
            prefs.setValue(prefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs({c})));
            prefs.setValue(prefKeys::notificationRules,
                           QStringLiteral("[{\"batteryUniqueCode\":\"%1\",\"stateTrigger\":1,\"sensorType\":"
                                          "\"State Of Charge\",\"thresholdValue\":20.0,\"recurrence\":0,"
                                          "\"isActive\":true}]")
                               .arg(c.uniqueCode));
            prefs.setValue(prefKeys::keepRunningInTray, true);
            prefs.sync();
        }
        AppEnvironment::Options options;
        options.storePath = storePath;
        DeploymentSettings deployment;
        deployment.cloudUrl = sim.cloudUrl().toString();
        deployment.serverToken = sim.token();
        deployment.ipEchoUrl = sim.echoUrl().toString();
        deployment.setupModuleUrl = sim.setupUrl().toString();
        options.deployment = deployment;
        auto fake = std::make_unique<FakeClock>(sim.now());
        clock = fake.get();
        options.clock = std::move(fake);
        options.historyPath = QString();
        window = std::make_unique<app::WindowApp>(std::move(options));
        connect(&window->env().readings(), &ReadingHub::readingsArrived, this,
                [this](const QList<BatteryReading>& readings) {
                    for (const BatteryReading& r : readings)
                        lastSoc = r.figures.numberOr(telemetry::FigureId::stateOfCharge, -1);
                });
        sim.battery(0).setStateOfCharge(25);
        window->run();
        QTRY_VERIFY_WITH_TIMEOUT(detailPage() && detailPage()->state(), 10000);
        detailPage()->state()->setPollPeriod(std::chrono::milliseconds(250));
        QVERIFY(window->application().isMonitoring());
        dunstctl({QStringLiteral("close-all")});
    }
    void cleanupTestCase() { window.reset(); }

    void alerts_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<double>("crossing");
        QTest::newRow("detail page open") << "detail" << 19.0;
        QTest::newRow("settings above the detail page") << "settings" << 18.0;
        QTest::newRow("window hidden in the tray") << "tray" << 17.0;
    }
    void alerts() {
        QFETCH(QString, where);
        QFETCH(double, crossing);
        if (where == QLatin1String("settings")) {
            window->root()->navigator()->push(PageRequest::route(QStringLiteral("/settings")));
            QTRY_COMPARE(window->root()->navigator()->currentRouteName(), QStringLiteral("/settings"));
        }
        if (where == QLatin1String("tray")) {
            QVERIFY2(window->tray()->isAvailable(), "no system tray on the virtual display");
            QVERIFY(!window->root()->close()); // kept running in the tray
            QVERIFY(!window->root()->isVisible());
        }
        clock->advanceSecs(301); // past the cooldown of the previous row's alert
        const int before = int(daemonLog().size());
        QVERIFY(readAs(25));
        QVERIFY(readAs(crossing));
        QTRY_COMPARE_WITH_TIMEOUT(daemonLog().size(), before + 1, 10000);
        QCOMPARE(daemonLog().last(),
                 QStringLiteral("CRITICAL\tZelvion-BMS Monitor\tBattery Shed Notification "
                                "Alert\tState Of Charge is %1%")
                     .arg(crossing, 0, 'f', 1));
        // Further polls of the same low reading raise nothing more.
        QTest::qWait(1000);
        QCOMPARE(daemonLog().size(), before + 1);
        if (where == QLatin1String("settings")) {
            window->root()->navigator()->pop(); // back to the detail page, as the user would
            QTRY_VERIFY(window->root()->navigator()->currentRouteName() != QStringLiteral("/settings"));
        }
    }
};

QTEST_MAIN(TestWindowAlerts)
#include "test_window_alerts.moc"
