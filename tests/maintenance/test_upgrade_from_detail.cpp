// A firmware upgrade as a battery owner runs it, end to end in the real window against the
// simulator: the dashboard's card opens the battery's detail page, the page rings the bell for
// the module's older firmware, the bell opens the upgrade screen with that battery fixed, the
// image goes to the battery's module, and the page's next poll shows the new version without the
// bell. The window's routes are built as the application's page factory builds them.

#include "core/app/theme_provider.h"
#include "core/dashboard/main_screen_state.h"
#include "core/detail/battery_detail_page_state.h"
#include "core/detail/parameter_page_state.h"
#include "core/maintenance/upgrade_page_state.h"
#include "support/battery_configs.h"
#include "support/fixed_brightness.h"
#include "support/sim_world.h"
#include "ui/app/root_window.h"
#include "ui/app/window_prompts.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/main_screen.h"
#include "ui/detail/battery_detail_page.h"
#include "ui/detail/detail_widgets.h"
#include "ui/detail/parameter_page.h"
#include "ui/maintenance/upgrade_page.h"
#include "ui/notifications/notification_automation_page.h"
#include "ui/settings/settings_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;
using maintenance::UpgradePageState;

namespace {

template <typename T = QWidget> T* child(QWidget* root, const char* objectName) {
    return root ? root->findChild<T*>(QString::fromLatin1(objectName)) : nullptr;
}

QPushButton* visibleButton(QWidget* root, const QString& accessibleName) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->accessibleName() == accessibleName && b->isVisible())
            return b;
    return nullptr;
}

QString detailView(QWidget* page) {
    return page->findChild<QStackedWidget*>()->currentWidget()->objectName();
}

} // namespace

class TestUpgradeFromDetail : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    std::unique_ptr<FixedBrightness> brightness;
    std::unique_ptr<ThemeProvider> theme;
    std::unique_ptr<ZelvionBMSMonitorApp> root;
    std::unique_ptr<WindowPrompts> prompts;
    BatteryDetailPage* detail = nullptr;

    // The application's routes, from the same classes; the detail page polls every half second
    // so that its "next poll" comes soon.
    QWidget* createPage(const PageRequest& request) {
        const AppServices services = world->env->services(*root->navigator());
        if (request.kind == QLatin1String("/"))
            return new MainScreen(new MainScreenState(services, request.kind));
        if (request.kind == QLatin1String("/settings"))
            return new SettingsPage(services, *prompts, *theme);
        if (request.kind == QLatin1String("upgrade"))
            return new UpgradePage(services, *prompts, maintenance::UpgradeArgs::fromMap(request.args));
        if (request.kind == QLatin1String("detail")) {
            auto* state = new BatteryDetailPageState(
                services, request.args.value(QStringLiteral("batteryIndex")).toInt());
            state->setPollPeriod(500ms);
            return new BatteryDetailPage(state);
        }
        if (request.kind == QLatin1String("parameters"))
            return new ParameterPage(
                new ParameterPageState(
                    services,
                    QJsonObject::fromVariantMap(request.args.value(QStringLiteral("batteryConfig")).toMap())),
                services.navigator);
        if (request.kind == QLatin1String("notificationAutomation"))
            return new NotificationAutomationPage(services, *prompts);
        return nullptr;
    }

    QWidget* current() const { return root->navigator()->currentPage(); }

    QString messageBarText() const {
        auto* text = child<QLabel>(prompts->messageBar(), "MessageBarText");
        return text && prompts->messageBar()->isVisible() ? text->text() : QString();
    }

    // The window on the dashboard with the two batteries, then the second one's detail page opened
    // by a click on its card.
    void openCabinDetail() {
        world->storeBatteries({savedBattery(QStringLiteral("10458"), QStringLiteral("House bank")),
                               savedBattery(QStringLiteral("20231187"), QStringLiteral("Cabin"))});
        root->start([this](const PageRequest& request) { return createPage(request); });
        root->resize(760, 900);
        root->show();
        auto* dashboard = qobject_cast<MainScreen*>(current());
        QVERIFY(dashboard);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard->cards().size(), 2, 10000);
        BatteryCard* card = dashboard->cards().at(1);
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        detail = qobject_cast<BatteryDetailPage*>(current());
        QVERIFY(detail);
        QCOMPARE(detail->state()->batteryIndex(), 1);
    }

    // The whole window in both themes, saved when a folder is set; the window is left light.
    void shootWindow(const QString& name) {
        for (const bool dark : {false, true}) {
            theme->toggleTheme(dark);
            QTest::qWait(ZelvionBMSMonitorApp::kThemeChangeMs + 150); // past the cross-fade
            const QPixmap picture = root->grab();
            QVERIFY(!picture.isNull());
            const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
            if (dir.isEmpty())
                continue;
            QDir().mkpath(dir);
            QVERIFY(
                picture.save(dir + QStringLiteral("/window-%1-%2.png").arg(name, dark ? "dark" : "light")));
        }
        theme->toggleTheme(false);
        QTest::qWait(ZelvionBMSMonitorApp::kThemeChangeMs + 150);
    }

private Q_SLOTS:
    void init() {
        world = std::make_unique<SimWorld>();
        const Result<void> started = world->start();
        QVERIFY2(started, started ? "" : qPrintable(started.error()));
        brightness = std::make_unique<FixedBrightness>(false);
        theme = std::make_unique<ThemeProvider>(world->prefs(), *brightness);
        root = std::make_unique<ZelvionBMSMonitorApp>(*theme, world->env->lifecycle());
        prompts = std::make_unique<WindowPrompts>(root.get());
        detail = nullptr;
    }
    void cleanup() {
        prompts.reset();
        root.reset();
        theme.reset();
        world.reset();
    }

    void bellUpgradesTheModuleAndGoesAway() {
        openCabinDetail();
        QVERIFY(detail);
        BatteryDetailPage* page = detail;
        QTRY_COMPARE_WITH_TIMEOUT(detailView(page), QStringLiteral("ConnectedView"), 10000);
        auto* bell = child<QToolButton>(page, "UpgradeBell");
        QTRY_VERIFY(bell->isVisible());
        QCOMPARE(child<QLabel>(page, "FirmwareLine")->text(), QStringLiteral("Firmware: 1.4.2"));
        QVERIFY(child<QPushButton>(page, "UpgradeFirmwareButton")->isVisible());
        const QString published = world->sim->publishedVersion();
        QVERIFY(published != QLatin1String("1.4.2"));

        // The bell: the upgrade screen with the battery fixed and the battery's own firmware.
        QTest::mouseClick(bell, Qt::LeftButton);
        auto* upgrade = qobject_cast<UpgradePage*>(current());
        QVERIFY(upgrade);
        QCOMPARE(root->navigator()->depth(), 3);
        QCOMPARE(child<QLabel>(upgrade, "FixedBatteryCode")->text(), QStringLiteral("20231187"));
        QVERIFY(child<QLabel>(upgrade, "FixedBatteryCode")->isVisible());
        QVERIFY(!child<QComboBox>(upgrade, "BatteryChoice")->isVisible());
        QCOMPARE(child<QLabel>(upgrade, "FirmwareVersion")->text(), "Version " + published);
        QCOMPARE(upgrade->state()->args().firmwareFile, world->sim->publishedFile());
        // The host field holds the module's LAN address as the page knew it; the user gives the
        // simulator's upgrade port.
        const zsim::ModuleInfo module = world->sim->module(1);
        QTRY_VERIFY(child<QLabel>(upgrade, "ModuleAddresses")->text().contains(module.address.toString()));
        auto* host = child<QLineEdit>(upgrade, "HostField");
        QCOMPARE(host->text(), module.address.toString());
        auto* port = child<QLineEdit>(upgrade, "PortField");
        port->selectAll();
        QTest::keyClicks(port, QString::number(module.upgradePort));

        world->sim->clearRequestLog();
        QSignalSpy finished(upgrade->state(), &UpgradePageState::upgradeFinished);
        QTest::mouseClick(visibleButton(upgrade, QStringLiteral("Start Upgrade")), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QCOMPARE(messageBarText(), QStringLiteral("Upgrade succeeded!"));
        QCOMPARE(world->sim->firmwareVersion(1), published);
        QCOMPARE(world->sim->firmwareVersion(0), QStringLiteral("1.4.2"));
        const QList<zsim::RequestRecord> uploads =
            world->sim->requestsTo(zsim::ServerKind::moduleUpgrade, QStringLiteral("/ota"));
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads.first().batteryIndex, 1);
        QCOMPARE(uploads.first().bodyBytes, qint64(world->sim->publishedImage().size()));

        // Back on the detail page, which polled on under the upgrade screen: its next poll
        // reports the new version and the bell and the button are gone.
        QTest::mouseClick(child<QToolButton>(upgrade, "BackButton"), Qt::LeftButton);
        QCOMPARE(current(), page);
        QTRY_COMPARE(child<QLabel>(page, "FirmwareLine")->text(), "Firmware: " + published);
        QVERIFY(!bell->isVisible());
        QVERIFY(!child<QPushButton>(page, "UpgradeFirmwareButton")->isVisible());
        QCOMPARE(detailView(page), QStringLiteral("ConnectedView"));
    }

    // The button at the end of the page leaves the battery open to change, but starts on this
    // page's battery (not the first stored one), so its module is the one upgraded.
    void buttonUpgradesThisPagesBattery() {
        openCabinDetail();
        QVERIFY(detail);
        auto* button = child<QPushButton>(detail, "UpgradeFirmwareButton");
        QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 10000);
        QTest::mouseClick(button, Qt::LeftButton);
        auto* upgrade = qobject_cast<UpgradePage*>(current());
        QVERIFY(upgrade);
        auto* combo = child<QComboBox>(upgrade, "BatteryChoice");
        QTRY_VERIFY(combo->isVisible());
        QVERIFY(!child<QLabel>(upgrade, "FixedBatteryCode")->isVisible());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), QStringLiteral("Cabin"));
        const zsim::ModuleInfo module = world->sim->module(1);
        QTRY_VERIFY(child<QLabel>(upgrade, "ModuleAddresses")->text().contains(module.address.toString()));
        QCOMPARE(child<QLineEdit>(upgrade, "HostField")->text(), module.address.toString());
        auto* port = child<QLineEdit>(upgrade, "PortField");
        port->selectAll();
        QTest::keyClicks(port, QString::number(module.upgradePort));
        QSignalSpy finished(upgrade->state(), &UpgradePageState::upgradeFinished);
        QTest::mouseClick(visibleButton(upgrade, QStringLiteral("Start Upgrade")), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QCOMPARE(messageBarText(), QStringLiteral("Upgrade succeeded!"));
        QCOMPARE(world->sim->firmwareVersion(1), world->sim->publishedVersion());
        QCOMPARE(world->sim->firmwareVersion(0), QStringLiteral("1.4.2"));
    }

    // A published file that does not match the manifest's digest: the bell's upgrade is refused
    // on the screen before anything reaches the module, which keeps its firmware and its bell.
    void refusedImageLeavesModuleAndBell() {
        world->sim->setPublishedFileCorrupted(true);
        openCabinDetail();
        QVERIFY(detail);
        BatteryDetailPage* page = detail;
        auto* bell = child<QToolButton>(page, "UpgradeBell");
        QTRY_VERIFY_WITH_TIMEOUT(bell->isVisible(), 10000);
        QTest::mouseClick(bell, Qt::LeftButton);
        auto* upgrade = qobject_cast<UpgradePage*>(current());
        QVERIFY(upgrade);
        const zsim::ModuleInfo module = world->sim->module(1);
        QTRY_COMPARE(child<QLineEdit>(upgrade, "HostField")->text(), module.address.toString());
        auto* port = child<QLineEdit>(upgrade, "PortField");
        port->selectAll();
        QTest::keyClicks(port, QString::number(module.upgradePort));
        QSignalSpy finished(upgrade->state(), &UpgradePageState::upgradeFinished);
        QTest::mouseClick(visibleButton(upgrade, QStringLiteral("Start Upgrade")), Qt::LeftButton);
        QVERIFY(finished.wait(20000));
        QVERIFY2(messageBarText().contains(QLatin1String("does not match the published checksum")),
                 qPrintable(messageBarText()));
        QVERIFY(world->sim->requestsTo(zsim::ServerKind::moduleUpgrade, QStringLiteral("/ota")).isEmpty());
        QCOMPARE(world->sim->firmwareVersion(1), QStringLiteral("1.4.2"));
        QTest::mouseClick(child<QToolButton>(upgrade, "BackButton"), Qt::LeftButton);
        QCOMPARE(current(), page);
        const int polls = world->sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size();
        QTRY_VERIFY(world->sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/data.php")).size() >
                    polls);
        QTRY_VERIFY(bell->isVisible());
        QCOMPARE(child<QLabel>(page, "FirmwareLine")->text(), QStringLiteral("Firmware: 1.4.2"));
    }

    // The screens of this flow as they stand in the application's window, switched between the
    // themes while open (pictures when ZELVION_SCREENSHOT_DIR is set).
    void windowPictures() {
        openCabinDetail();
        QVERIFY(detail);
        root->resize(1100, 860); // the window's size when the application opens it
        QTRY_COMPARE_WITH_TIMEOUT(detailView(detail), QStringLiteral("ConnectedView"), 10000);
        QTRY_VERIFY(child<QToolButton>(detail, "UpgradeBell")->isVisible());
        shootWindow(QStringLiteral("detail"));
        detail->findChild<CellGridSection*>()->setExpanded(true);
        auto* scroll = child<QScrollArea>(detail, "ConnectedView");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll->ensureWidgetVisible(detail->findChild<CellGridSection*>(), 0, 0);
        shootWindow(QStringLiteral("detail-cells"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        shootWindow(QStringLiteral("detail-end"));

        QTest::mouseClick(child<QPushButton>(detail, "CheckParametersButton"), Qt::LeftButton);
        QWidget* parameters = current();
        QVERIFY(qobject_cast<ParameterPage*>(parameters));
        QTRY_COMPARE(parameters->findChild<QStackedWidget*>()->currentWidget()->objectName(),
                     QStringLiteral("ParametersList"));
        shootWindow(QStringLiteral("parameters"));
        QTest::mouseClick(child<QToolButton>(parameters, "BackButton"), Qt::LeftButton);
        QCOMPARE(current(), detail);

        QTest::mouseClick(child<QToolButton>(detail, "UpgradeBell"), Qt::LeftButton);
        auto* upgrade = qobject_cast<UpgradePage*>(current());
        QVERIFY(upgrade);
        QTRY_VERIFY(!upgrade->state()->publicIp().isEmpty());
        shootWindow(QStringLiteral("upgrade"));
        QTest::mouseClick(child<QToolButton>(upgrade, "BackButton"), Qt::LeftButton);

        root->navigator()->push(PageRequest::route(QStringLiteral("notificationAutomation")));
        QVERIFY(qobject_cast<NotificationAutomationPage*>(current()));
        shootWindow(QStringLiteral("automation"));
    }
};

QTEST_MAIN(TestUpgradeFromDetail)
#include "test_upgrade_from_detail.moc"
