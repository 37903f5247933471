// End to end, as a new user: a rule made on the automation screen, the simulator's battery
// falling through 20 %, and a real notification daemon (dunst, on the private session bus that
// with_notification_daemon.sh starts) receiving the alert.
#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/notifications/notification_rule.h"
#include "core/notifications/notification_service.h"
#include "core/telemetry/dashboard_poller.h"
#include "notifications/notification_daemon.h"
#include "sim/battery_model.h"
#include "support/recording_prompts.h"
#include "support/result_checks.h"
#include "support/sim_world.h"
#include "ui/notifications/choice_card.h"
#include "ui/notifications/notification_automation_page.h"

#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// The three texts of a notification as the daemon got them, not as the app meant to send them.
struct Received {
    QString app;
    QString summary;
    QString body;
};

// Every notification the daemon received so far: closes the shown ones into its history and
// reads the history.
QList<Received> received() {
    // Closing moves the popups into the history, so after each received() the displayed count
    // starts again from zero. Tests that wait on displayed() must do so before they call this.
    dunstctl({QStringLiteral("close-all")});
    const QJsonObject history = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")})).object();
    QList<Received> list;
    // The history is an array of groups, each an array of entries, hence the two loops.
    for (const QJsonValue& group : history.value(QStringLiteral("data")).toArray())
        for (const QJsonValue& entry : group.toArray()) {
            const QJsonObject n = entry.toObject();
            // Each field is wrapped in an object of its own that holds the value under "data". A
            // missing field gives an empty string.
            const auto text = [&n](const char* key) {
                return n.value(QLatin1String(key))
                    .toObject()
                    .value(QStringLiteral("data"))
                    .toVariant()
                    .toString();
            };
            list << Received{text("appname"), text("summary"), text("body")};
        }
    return list;
}

// The popups on screen right now, as opposed to received(), which counts all so far. The daemon's
// answer is text with a line end, so it is trimmed before the conversion.
int displayed() {
    return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt();
}

// Finds the card by its object name. A missing card fails the test here, before a null widget is
// clicked.
void clickChoice(QWidget* page, const char* name) {
    auto* card = page->findChild<ChoiceCard*>(QLatin1String(name));
    QVERIFY2(card, name);
    QTest::mouseClick(card, Qt::LeftButton);
}

} // namespace

class TestDesktopDelivery : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    // Built on the world's services, so it is declared after world and goes first when both are
    // destroyed.
    std::unique_ptr<DashboardPoller> poller;

    // Runs one polling round to its end, so the lines after it can rely on the new figures having
    // been fetched.
    bool cycle() {
        QCoro::waitFor(poller->fetchDataForAllBatteries());
        return true;
    }

    // Fills the form as a user does and presses "Save Rule".
    void makeRule(NotificationAutomationPage& page, int battery, const char* recurrenceChoice) {
        auto* batteries = page.findChild<QComboBox*>(QStringLiteral("BatteryBox"));
        QVERIFY(batteries);
        batteries->setCurrentIndex(battery);
        // setCurrentIndex() does not emit activated, which Qt sends only for a choice by the user,
        // so the test emits it itself.
        Q_EMIT batteries->activated(battery);
        clickChoice(&page, "DischargingChoice");
        auto* sensors = page.findChild<QComboBox*>(QStringLiteral("SensorBox"));
        QCOMPARE(sensors->currentText(), QStringLiteral("State Of Charge"));
        auto* value = page.findChild<QLineEdit*>(QStringLiteral("ValueField"));
        // Key clicks add to what the field holds. For the second rule this relies on the first
        // save having emptied it; otherwise the value would read "2020".
        QTest::keyClicks(value, QStringLiteral("20"));
        clickChoice(&page, recurrenceChoice);
        QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("SaveRuleButton")), Qt::LeftButton);
    }

private Q_SLOTS:
    // Builds a fresh world for each test. The two resets must come before start(), and the
    // batteries must be stored before the globals load them and the poller sets up its states.
    void init() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
                 "run through with_notification_daemon.sh, which starts the private bus and the daemon");
        world = std::make_unique<SimWorld>();
        world->rules.reset();    // the real evaluation
        world->facility.reset(); // the desktop's notification service over D-Bus
        const auto started = world->start();
        QVERIFY_RESULT(started);
        BatteryConfig bank2;
        bank2.uniqueCode = QStringLiteral("10458");
        bank2.batteryId = QStringLiteral("Bank 2");
        bank2.isSaved = true;
        BatteryConfig shed;
        shed.uniqueCode = QStringLiteral("20231187");
        shed.batteryId = QStringLiteral("Shed");
        shed.isSaved = true;
        world->storeBatteries({bank2, shed});
        world->env->globals().loadGlobalSettings();
        world->env->globals().loadBatteryConfigs();
        poller = std::make_unique<DashboardPoller>(world->services());
        poller->initializeBatteryStates();
        received(); // an empty history to start from
    }
    // The poller goes first because it works with services that belong to the world.
    void cleanup() {
        poller.reset();
        world.reset();
    }

    void aRuleMadeOnTheScreenReachesTheDaemon() {
        NotificationService& service = world->env->notifications();
        // Initialised before the page is built, so that the banner can already tell which facility
        // was found.
        QCoro::waitFor(service.init());
        QCOMPARE(service.facilityKind(), FacilityKind::desktopService);

        RecordingPrompts prompts;
        NotificationAutomationPage page(world->services(), prompts);
        page.resize(480, 900);
        page.show();
        QVERIFY(page.findChild<QLabel*>(QStringLiteral("FacilityBanner"))
                    ->text()
                    .startsWith(QStringLiteral("🔔 Alerts appear as desktop notifications")));
        // The two rules differ only in battery and recurrence, so the different behaviour later on
        // comes from always against once.
        makeRule(page, 0, "AlwaysChoice");
        makeRule(page, 1, "OnceChoice");
        QCOMPARE(prompts.messages.size(), 2);
        QCOMPARE(prompts.messages.at(1).text, QStringLiteral("Rule saved."));

        // Both batteries at 25 %, then falling through 20 %.
        world->sim->battery(0).setStateOfCharge(25);
        world->sim->battery(1).setStateOfCharge(25);
        QVERIFY(cycle());
        QVERIFY(received().isEmpty());
        world->sim->battery(0).setStateOfCharge(19);
        world->sim->battery(1).setStateOfCharge(19);
        QVERIFY(cycle());
        // The daemon is another process and shows popups in its own time, so the test waits up to
        // five seconds for both.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 2, 5000);
        // Optional picture of the popups, taken only when the variable names a file. It has to
        // come before received(), which closes them.
        if (const QString shots = qEnvironmentVariable("ZELVION_NOTIFICATION_SHOT"); !shots.isEmpty())
            QProcess::execute(QStringLiteral("import"),
                              {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                               QStringLiteral("480x168+544+0"), shots});
        const QList<Received> first = received();
        QCOMPARE(first.size(), 2);
        // A set, because the order in which the two notifications arrive is not fixed.
        QSet<QString> summaries;
        for (const Received& n : first) {
            summaries << n.summary;
            QCOMPARE(n.app, QStringLiteral("Zelvion-BMS Monitor"));
            QCOMPARE(n.body, QStringLiteral("State Of Charge is 19.0%"));
        }
        // A falling value is critical.
        QTRY_COMPARE_WITH_TIMEOUT(daemonLog().size(), 2, 5000);
        QCOMPARE(daemonLog()
                     .filter(QStringLiteral("CRITICAL\tZelvion-BMS Monitor\tBattery Bank 2 Notification "
                                            "Alert\tState Of Charge is 19.0%"))
                     .size(),
                 1);
        QCOMPARE(summaries, (QSet<QString>{QStringLiteral("Battery Bank 2 Notification Alert"),
                                           QStringLiteral("Battery Shed Notification Alert")}));

        // The once rule is stored inactive; the always rule stays active.
        const Result<QList<NotificationRule>> rules =
            decodeNotificationRules(world->prefs().value(prefKeys::notificationRules));
        QVERIFY(rules);
        QCOMPARE(rules->size(), 2);
        QVERIFY(rules->at(0).isActive);
        QVERIFY(!rules->at(1).isActive);

        // A second crossing inside 300 s raises nothing.
        world->clock->advanceSecs(120);
        // Back above 20 first, so that 18 is a real second crossing and only the cooldown can keep
        // it quiet.
        world->sim->battery(0).setStateOfCharge(24);
        QVERIFY(cycle());
        world->sim->battery(0).setStateOfCharge(18);
        QVERIFY(cycle());
        // Gives an unwanted popup time to arrive before the count is taken; without the wait the
        // check could pass too early.
        QTest::qWait(300);
        QCOMPARE(received().size(), 2);

        // After the cooldown the always rule notifies again; clicking it names Bank 2's rule.
        world->clock->advanceSecs(200);
        world->sim->battery(0).setStateOfCharge(24);
        QVERIFY(cycle());
        world->sim->battery(0).setStateOfCharge(17);
        QVERIFY(cycle());
        // One, not three: received() closed the earlier popups. Shed's once rule is inactive and
        // its battery stays at 19.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 5000);
        // The spy is set up before the click, so the signal cannot be missed.
        QSignalSpy clicked(&service, &NotificationService::notificationActivated);
        dunstctl({QStringLiteral("action"), QStringLiteral("0")});
        QVERIFY(clicked.wait(5000));
        QCOMPARE(clicked.at(0).at(0).toString(), QStringLiteral("10458_state_of_charge_1"));
        // The key is enough to find the battery again: it begins with the code 10458, which is
        // index 0.
        QCOMPARE(batteryIndexForRuleKey(clicked.at(0).at(0).toString(), world->env->globals().batteryConfigs),
                 std::optional<int>(0));
        const QList<Received> all = received();
        QCOMPARE(all.size(), 3);
    }
};

// The page consists of widgets, so this test needs the full application and a display, unlike the
// one for the state alone.
QTEST_MAIN(TestDesktopDelivery)
#include "test_desktop_delivery.moc"
