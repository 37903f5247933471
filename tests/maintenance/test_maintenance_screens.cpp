// The maintenance screens as a user meets them: the upgrade screen opened as the detail page's
// bell opens it and through the settings screen's firmware panel, the remote check's verdicts
// in the settings panel, and the Wi-Fi setup views. Pictures go to ZELVION_SCREENSHOT_DIR when set.

#include "core/app/theme_provider.h"
#include "core/maintenance/remote_upgrade_check.h"
#include "core/maintenance/upgrade_page_state.h"
#include "core/maintenance/wifi_setup_state.h"
#include "fixed_network_watch.h"
#include "sim/firmware.h"
#include "support/battery_configs.h"
#include "support/fixed_brightness.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"
#include "ui/app/theme.h"
#include "ui/app/window_prompts.h"
#include "ui/maintenance/upgrade_page.h"
#include "ui/maintenance/wifi_setup_page.h"
#include "ui/settings/settings_page.h"
#include "upload_listener.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace maintenance;

namespace {

// The verdicts word for word as the panel shows them.
const QString possibleVerdict = QStringLiteral("✅ Congratulations – remote firmware upgrade is possible.");
// Expected when the home battery's module is seen at a public address other than the computer's
// own.
const QString natVerdict =
    QStringLiteral("⚠️ Your module is behind NAT. Upgrades only work on the same LAN.");
// Expected for the saved battery without a code, for which no module address can be looked up.
const QString unverifiedVerdict = QStringLiteral(
    "Could not verify module IP. Ensure the module reported data and you’re on the same network.");

// Searches all levels below `root` and returns null when no widget has both the name and the type.
// The tests use most results unchecked, so an object name changed in a page has to be changed here
// as well.
template <typename T = QWidget> T* child(QWidget* root, const QString& objectName) {
    return root->findChild<T*>(objectName);
}

// Finds the first visible button with this accessible name. Hidden ones are skipped, so null also
// tells that a button is out of sight, for instance in a closed panel. A disabled button is still
// found, which the tests use to check for exactly that.
QPushButton* buttonNamed(QWidget* root, const QString& accessibleName) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->accessibleName() == accessibleName && b->isVisible())
            return b;
    return nullptr;
}

// Delivers the waiting layout requests without running the event loop, so no timer or network
// reply can change the screen between the checked state and its picture. It repeats because laying
// out one widget can post a new request for another.
void settle() {
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Always drawn (a grab runs every paint path); saved when a folder is set.
void shoot(QWidget& w, const QString& name) {
    settle();
    const QPixmap picture = w.grab();
    QVERIFY(!picture.isNull());
    const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // Also creates missing parent folders, and succeeds when the folder is already there.
    QDir().mkpath(dir);
    QVERIFY(picture.save(dir + QLatin1Char('/') + name));
}

// A click on a radio button's indicator (its middle may lie beyond its text).
void choose(QRadioButton* radio) {
    // A real click is sent because setChecked() would not emit clicked(), and a page listening for
    // that would not react.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

// Every text the user can see below `root`: visible labels, button texts (as drawn, "&&" being
// one "&") and the hints of visible inputs.
QStringList shownTexts(QWidget* root) {
    QStringList texts;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A widget counts as visible only when all its parents are shown too, so the page must be
        // on screen before this is called; otherwise the list is empty.
        if (!w->isVisible())
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        else if (auto* input = qobject_cast<QLineEdit*>(w))
            texts << input->placeholderText();
    }
    return texts;
}

// Ends a picture's name, so that the light and the dark round do not overwrite each other's files.
QString themeSuffix(bool dark) {
    return dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
}

} // namespace

// Drives the real pages with typed keys and clicks against a simulated world. Each test function,
// and each row of a data table, gets its own world, so an upgraded module or a logged request does
// not carry over to the next. Within one test the loops over the themes share the world and the
// recorded prompts.
class TestMaintenanceScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    std::unique_ptr<FixedBrightness> brightness;
    // Made from the world's preferences and the brightness, so init() creates it after both and
    // cleanup() drops it before the world.
    std::unique_ptr<ThemeProvider> theme;
    // Collects the messages and outcomes of all pages opened in a test. Nothing empties it between
    // two pages, so counts add up until the next init().
    RecordingPrompts prompts;

    // Sets both the provider and the application's palette, since standard widgets take their
    // colours from the palette. The palette belongs to the whole process, which is why init() goes
    // back to light after a test that ended dark.
    void useTheme(bool dark) {
        theme->toggleTheme(dark);
        QApplication::setPalette(appTheme::palette(dark));
    }

    // Types the address and upgrade port of a simulated module over what the page filled in. Both
    // fields are cleared first, as typed keys would be added to the existing text. Typing, unlike
    // setText(), also emits textEdited(), as it does for a user.
    void pointAtModule(QWidget* page, int index) {
        auto* host = child<QLineEdit>(page, "HostField");
        auto* port = child<QLineEdit>(page, "PortField");
        host->clear();
        QTest::keyClicks(host, world->sim->module(index).address.toString());
        port->clear();
        QTest::keyClicks(port, QString::number(world->sim->module(index).upgradePort));
    }

private Q_SLOTS:
    void init() {
        world = std::make_unique<SimWorld>();
        QVERIFY(world->start());
        brightness = std::make_unique<FixedBrightness>(false);
        theme = std::make_unique<ThemeProvider>(world->prefs(), *brightness);
        // Assigned over and not replaced, so the object that pages are given stays the same while
        // its records are emptied.
        prompts = RecordingPrompts();
        useTheme(false);
    }
    void cleanup() {
        theme.reset();
        world.reset();
    }

    // As the detail page's bell opens it: the battery fixed, its own version and file; the
    // upgrade reaches the module, which then reports the new version.
    void upgradeFromTheBatterysOwnArguments() {
        world->storeBatteries({savedBattery("10458", "House bank"), savedBattery("20231187", "Cabin")});
        // "20231187" belongs to module 1, whose address is passed too. The keys are those that
        // UpgradeArgs::fromMap reads.
        const QVariantMap args{{"deviceIp", world->sim->module(1).address.toString()},
                               {"firmwareVersion", world->sim->publishedVersion()},
                               {"firmwareFile", world->sim->publishedFile()},
                               {"uniqueCode", "20231187"}};
        UpgradePage page(world->services(), prompts, UpgradeArgs::fromMap(args));
        page.resize(640, 900);
        page.show();
        QCOMPARE(child<QLabel>(&page, "FixedBatteryCode")->text(), QStringLiteral("20231187"));
        // A battery given by the opener leaves nothing to choose, so its code is shown as text and
        // the drop-down stays hidden.
        QVERIFY(!child<QComboBox>(&page, "BatteryChoice")->isVisible());
        QCOMPARE(child<QLabel>(&page, "FirmwareVersion")->text(),
                 "Version " + world->sim->publishedVersion());
        QCOMPARE(child<QRadioButton>(&page, "LocalMethod")->text(),
                 "Local (same Wi-Fi) \u2014 " + world->sim->module(1).address.toString());
        // The public address arrives from a look-up after the page is shown, hence the wait. It
        // ends in 11 for module 1, as it ends in 12 for module 2 in the next test.
        QTRY_VERIFY(child<QLabel>(&page, "ModuleAddresses")->text().contains("Public IP:  198.51.100.11"));
        pointAtModule(&page, 1);
        // Created before the click, so the signal cannot be missed.
        QSignalSpy finished(page.state(), &UpgradePageState::upgradeFinished);
        QTest::mouseClick(buttonNamed(&page, "Start Upgrade"), Qt::LeftButton);
        QVERIFY(finished.wait(15000));
        QCOMPARE(prompts.messageTexts().last(), QStringLiteral("Upgrade succeeded!"));
        QCOMPARE(world->sim->firmwareVersion(1), world->sim->publishedVersion());
        // Module 0 keeps its old version: the upgrade went to the addressed module and to no
        // other.
        QCOMPARE(world->sim->firmwareVersion(0), QStringLiteral("1.4.2"));
        // The button is called "Updating…" during an upload, so finding it under this name shows
        // that the page is ready again.
        QVERIFY(buttonNamed(&page, "Start Upgrade"));
    }

    // From the settings screen: the firmware panel reads the manifest, the upgrade screen opens
    // with it, the user picks the battery in the drop-down and upgrades its module.
    void upgradeFromTheSettingsScreen() {
        // The second battery's code belongs to module 2 of the simulator, although it is entry 1
        // in the drop-down.
        world->storeBatteries({savedBattery("10458", "House bank"), savedBattery("20231188", "Shed")});
        SettingsPage settings(world->services(), prompts, *theme);
        settings.show();
        // Tapping the panel's header opens the flow (it does not expand the panel).
        QWidget* header = nullptr;
        // The name alone does not single out the header, so the focus policy is tested as well; if
        // several widgets match, the last one is used.
        for (QWidget* w : settings.findChildren<QWidget*>())
            if (w->accessibleName() == "Upgrade Firmware" && w->focusPolicy() == Qt::StrongFocus)
                header = w;
        QVERIFY(header);
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(10, 10));
        // The manifest is fetched before the page is requested, so the push comes some time after
        // the click.
        QTRY_COMPARE(world->navigator.pushed.size(), 1);
        const PageRequest opened = world->navigator.pushed.first();
        QCOMPARE(opened.kind, QStringLiteral("upgrade"));
        // The navigator only records the request. The test opens the page from the recorded
        // arguments, which checks that they are enough to build it.
        UpgradePage page(world->services(), prompts, UpgradeArgs::fromMap(opened.args));
        page.resize(640, 900);
        page.show();
        auto* combo = child<QComboBox>(&page, "BatteryChoice");
        // The opener gave no battery, so this time the drop-down is offered, with the first saved
        // battery chosen.
        QTRY_VERIFY(combo->isVisible());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), QStringLiteral("House bank"));
        combo->setCurrentIndex(1);
        // setCurrentIndex() does not emit activated(), which Qt sends only for a user's choice, so
        // the test emits it itself.
        Q_EMIT combo->activated(1);
        // The new battery's local address comes from a look-up; once it is known, the host field
        // has to follow it.
        QTRY_COMPARE(page.state()->localIp(), world->sim->module(2).address.toString());
        QCOMPARE(child<QLineEdit>(&page, "HostField")->text(), world->sim->module(2).address.toString());
        // The remote method shows its port-forwarding note and puts the public address in the host field.
        choose(child<QRadioButton>(&page, "RemoteMethod"));
        QVERIFY(child<QLabel>(&page, "RemoteNote")->isVisible());
        // The public address of module 2, so the switch of method uses the battery picked above
        // and not the first one.
        QCOMPARE(child<QLineEdit>(&page, "HostField")->text(), QStringLiteral("198.51.100.12"));
        choose(child<QRadioButton>(&page, "LocalMethod"));
        QVERIFY(!child<QLabel>(&page, "RemoteNote")->isVisible());
        // Typed after the return to the local method, because changing the method rewrites the
        // host field.
        pointAtModule(&page, 2);
        QSignalSpy finished(page.state(), &UpgradePageState::upgradeFinished);
        QTest::mouseClick(buttonNamed(&page, "Start Upgrade"), Qt::LeftButton);
        QVERIFY(finished.wait(15000));
        QCOMPARE(prompts.messageTexts().last(), QStringLiteral("Upgrade succeeded!"));
        QCOMPARE(world->sim->firmwareVersion(2), world->sim->publishedVersion());
    }

    // Closing the screen (its widget deleted) during the upload: at most one more chunk goes out,
    // the connection is closed and no message appears.
    void closingTheScreenStopsTheUpload() {
        // A listener stands in for the simulator's module here, because it counts the bytes that
        // arrive and the connections that close.
        UploadListener module;
        QVERIFY(module.listen());
        world->storeBatteries({savedBattery("10458", "House bank")});
        auto* page = new UpgradePage(world->services(), prompts,
                                     {"127.0.0.1", world->sim->publishedVersion(),
                                      world->sim->publishedFile(), "10458", std::nullopt});
        page->show();
        auto* port = child<QLineEdit>(page, "PortField");
        port->clear();
        QTest::keyClicks(port, QString::number(module.port()));
        // Passing the page as context ends the connection with the page, so the lambda cannot run
        // on a deleted one.
        connect(page->state(), &UpgradePageState::changed, page, [page] {
            // Progress leaves 30 only once the first chunk is out, so the screen closes in the
            // middle of an upload. deleteLater() is needed because this runs inside a signal of
            // the page's own state; further calls before the deletion do no harm.
            if (page->state()->progress() > 30)
                page->deleteLater();
        });
        // Turns null when the page is deleted; the raw pointer must not be used after that.
        QPointer<UpgradePage> alive(page);
        QTest::mouseClick(buttonNamed(page, "Start Upgrade"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!alive, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(module.disconnections, 1, 5000);
        // Leaves time for a late chunk or message to show up before both are ruled out.
        QTest::qWait(100);
        const qsizetype body = module.received.size() - module.bodyStart();
        // The bound is three chunks of 1024 bytes, counted without the request head.
        QVERIFY2(body <= 3 * 1024, qPrintable(QString::number(body)));
        QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.messageTexts().join('|')));
    }

    void upgradeScreenPictures() {
        world->storeBatteries({savedBattery("10458", "House bank"), savedBattery("20231187", "Cabin")});
        for (bool dark : {false, true}) {
            useTheme(dark);
            QMainWindow window;
            window.resize(640, 980);
            // Real prompts, so that the messages appear in the window that is photographed.
            WindowPrompts real(&window);
            // No battery is named, so the page starts with the first saved one, whose module 0
            // also provides the address. The published digest is passed and has to match the
            // downloaded file.
            UpgradeArgs args{world->sim->module(0).address.toString(), world->sim->publishedVersion(),
                             world->sim->publishedFile(), std::nullopt, world->sim->publishedSha256()};
            auto* page = new UpgradePage(world->services(), real, args);
            window.setCentralWidget(page);
            window.show();
            // The look-up must be over, or the idle picture would lack the addresses.
            QTRY_VERIFY(!page->state()->publicIp().isEmpty());
            shoot(window, "upgrade-idle" + themeSuffix(dark));

            // Mid-upload: the picture is taken as the progress passes one half.
            pointAtModule(page, 0);
            bool taken = false;
            // Captures locals by reference, which holds because the upload runs inside
            // finished.wait() below, while they still exist. A failed check in here leaves only
            // the lambda, but still fails the test.
            connect(page->state(), &UpgradePageState::changed, page, [&] {
                if (!taken && page->state()->progress() >= 50) {
                    taken = true;
                    // The first value from 50 up has to lie below 60. Each chunk adds 70 * 1024 /
                    // size points, so the image must be at least 7168 bytes long for a step of no
                    // more than 10.
                    QVERIFY(child<QLabel>(page, "ProgressText")->text().startsWith("Downloading\u2026 5"));
                    QVERIFY(buttonNamed(page, "Updating\u2026"));
                    shoot(window, "upgrade-uploading" + themeSuffix(dark));
                }
            });
            QSignalSpy finished(page->state(), &UpgradePageState::upgradeFinished);
            QTest::mouseClick(buttonNamed(page, "Start Upgrade"), Qt::LeftButton);
            QVERIFY(finished.wait(15000));
            // Fails if no change was reported from one half onward, in which case the picture
            // would be missing without notice.
            QVERIFY(taken);

            // A file that is not a firmware image: refused with its message, nothing sent.
            auto* refused = new UpgradePage(world->services(), real,
                                            {world->sim->module(1).address.toString(), "1.5.0",
                                             zsim::kBadMagicFile, "20231187", std::nullopt});
            // The window deletes its former central widget, so `page` must not be used from here
            // on.
            window.setCentralWidget(refused);
            refused->show();
            pointAtModule(refused, 1);
            QSignalSpy refusedDone(refused->state(), &UpgradePageState::upgradeFinished);
            QTest::mouseClick(buttonNamed(refused, "Start Upgrade"), Qt::LeftButton);
            QVERIFY(refusedDone.wait(15000));
            // The one request is the good upload before it; the refused file added none. This
            // count depends on the log being cleared at the end of each round.
            QVERIFY(world->sim->requestsTo(zsim::ServerKind::moduleUpgrade, "/ota").size() == 1);
            shoot(window, "upgrade-refused-file" + themeSuffix(dark));
            world->sim->clearRequestLog();
        }
    }

    // The remote check in the settings panel, with each verdict.
    void remoteCheckVerdicts() {
        world->storeBatteries({savedBattery("10458", "House bank"), savedBattery("20231187", "Cabin"),
                               savedBattery("", "DNS only")});
        // `home` is a position in the drop-down, in the order in which the batteries were stored
        // above.
        struct Case {
            int home;
            QString verdict;
            QString picture;
        };
        const QList<Case> cases{{0, possibleVerdict, "remote-check-possible"},
                                {1, natVerdict, "remote-check-nat"},
                                {2, unverifiedVerdict, "remote-check-unverified"}};
        for (bool dark : {false, true}) {
            useTheme(dark);
            for (const Case& c : cases) {
                QMainWindow window;
                window.resize(760, 1000);
                // A new page for each case, so the panel starts closed and no earlier verdict can
                // be mistaken for the new one.
                auto* settings = new SettingsPage(world->services(), prompts, *theme);
                window.setCentralWidget(settings);
                window.show();
                QPushButton* check = buttonNamed(settings, "Check my IP");
                QVERIFY(check == nullptr || !check->isEnabled()); // panel closed, or no home battery
                QAbstractButton* arrow = nullptr;
                for (QAbstractButton* b : settings->findChildren<QAbstractButton*>())
                    if (b->accessibleName() == "Expand Remote Upgrade Check")
                        arrow = b;
                QVERIFY(arrow);
                // The arrow opens the panel in place. Its accessible name begins with "Expand"
                // only while the panel is closed.
                QTest::mouseClick(arrow, Qt::LeftButton);
                // Lets the panel finish opening before its controls are used.
                QTest::qWait(400);
                // Takes the first drop-down found on the page, as no name is given; another one
                // placed before it would be picked instead.
                auto* home = settings->findChild<QComboBox*>();
                QVERIFY(home);
                home->setCurrentIndex(c.home);
                // Sent by hand as a user's choice would send it. It matters most for index 0,
                // where setCurrentIndex() may change nothing and so emit nothing.
                Q_EMIT home->activated(c.home);
                // Looked up again, because the first search gave null if the button was hidden in
                // the closed panel.
                check = buttonNamed(settings, "Check my IP");
                QVERIFY(check && check->isEnabled());
                QTest::mouseClick(check, Qt::LeftButton);
                // The button is disabled while the check runs, so its return marks the end. This
                // relies on the click disabling it at once; otherwise the wait would pass before
                // the verdict is there.
                QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), 15000);
                auto* verdict = child<QLabel>(settings, "NatResult");
                QCOMPARE(verdict->text(), c.verdict);
                QVERIFY(verdict->isVisible());
                // The computer's own address is the same in all cases; the verdict changes with
                // the module's side alone.
                QCOMPARE(child<QLabel>(settings, "OwnPublicIp")->text(), QStringLiteral("203.0.113.7"));
                shoot(window, c.picture + themeSuffix(dark));
            }
        }
    }

    // The fixed texts each screen shows, word for word (the upgrade screen in both methods, the
    // Wi-Fi screen away from and on the setup network).
    void fixedTexts_data() {
        // `screen` is a key that fixedTexts() turns into a page and its state: "upgrade" has no
        // module address, "upgrade local" and "upgrade remote" have one, "wifi away" and "wifi
        // form" differ in the computer's address.
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shown");
        QTest::newRow("upgrade screen: title") << "upgrade" << QStringLiteral("Upgrade Firmware") << true;
        QTest::newRow("upgrade screen: new firmware")
            << "upgrade" << QStringLiteral("New firmware available:") << true;
        // Only the bare "upgrade" key can show this, since the other two pass a module address.
        QTest::newRow("upgrade screen: no addresses yet")
            << "upgrade" << QStringLiteral("IPs will appear once the device responds.") << true;
        QTest::newRow("upgrade screen: method heading")
            << "upgrade" << QStringLiteral("Choose Method:") << true;
        QTest::newRow("upgrade screen: remote method")
            << "upgrade" << QStringLiteral("Remote (DNS/public IP)") << true;
        QTest::newRow("upgrade screen: port label")
            << "upgrade" << QStringLiteral("Port (default 7000)") << true;
        QTest::newRow("upgrade screen: orange warning")
            << "upgrade"
            << QStringLiteral(
                   "\u26a0\ufe0f Keep this screen OPEN and CONNECTED \u2014 do NOT close the app, lock the "
                   "device, shut down the PC, or lose Wi-Fi until the progress bar reaches 100 %.")
            << true;
        // The address is the one that fixedTexts() passes for this key; the two must be changed
        // together.
        QTest::newRow("upgrade screen, remote: local method")
            << "upgrade remote" << QStringLiteral("Local (same Wi-Fi) \u2014 192.168.1.50") << true;
        QTest::newRow("upgrade screen, remote: port-forward note")
            << "upgrade remote"
            << QStringLiteral(
                   "\u26a0\ufe0f To enable remote firmware upgrades, forward external port 7000 to "
                   "192.168.1.50:7000. For each additional module, forward a different external port (for "
                   "example, 8000, 9000) to that module\u2019s local IP on port 7000.")
            << true;
        QTest::newRow("upgrade screen, remote: orange warning")
            << "upgrade remote"
            << QStringLiteral(
                   "\u26a0\ufe0f Keep this screen OPEN and CONNECTED \u2014 do NOT close the app, lock the "
                   "device, shut down the PC, or lose Wi-Fi until the progress bar reaches 100 %.")
            << true;
        QTest::newRow("Wi-Fi screen: title") << "wifi away" << QStringLiteral("Wi\u2011Fi Setup") << true;
        QTest::newRow("Wi-Fi screen: not connected")
            << "wifi away" << QStringLiteral("You are not connected to \u201czelvion_setup\u201d.") << true;
        QTest::newRow("Wi-Fi screen: instructions")
            << "wifi away"
            << QStringLiteral(
                   "Go to your Wi-Fi settings and select \u201czelvion_setup\u201d from the list.\n\nIf you "
                   "can\u2019t find it, press and hold the button on the module for 5 seconds to reset "
                   "it.\n\nThen wait a moment and connect again to \u201czelvion_setup\u201d. After "
                   "connecting, come back to this page and tap Retry.")
            << true;
        QTest::newRow("Wi-Fi screen: retry")
            << "wifi away" << QStringLiteral("Retry after connecting to 'zelvion_setup'") << true;
        QTest::newRow("Wi-Fi form: connected")
            << "wifi form" << QStringLiteral("Connected to zelvion_setup") << true;
        QTest::newRow("Wi-Fi form: network label")
            << "wifi form" << QStringLiteral("Target Wi\u2011Fi network (SSID):") << true;
        // A hint and not a label: it is found through the input's placeholder text.
        QTest::newRow("Wi-Fi form: network hint") << "wifi form" << QStringLiteral("e.g. MyHomeWiFi") << true;
        QTest::newRow("Wi-Fi form: password label")
            << "wifi form" << QStringLiteral("Wi\u2011Fi password:") << true;
        // The button's own text holds "&&", which shownTexts() reduces to the single "&" that is
        // drawn.
        QTest::newRow("Wi-Fi form: send") << "wifi form" << QStringLiteral("Save & send") << true;
        QTest::newRow("Wi-Fi form: case note")
            << "wifi form"
            << QStringLiteral(
                   "\u26a0  SSID is case\u2011sensitive \u2013 type it exactly as shown on your router.")
            << true;
        // Must stay equal to the note in the remote row. If only that one were updated, this row
        // would pass merely because the old wording appears nowhere.
        QTest::newRow("upgrade screen, local: no port-forward note")
            << "upgrade local"
            << QStringLiteral(
                   "\u26a0\ufe0f To enable remote firmware upgrades, forward external port 7000 to "
                   "192.168.1.50:7000. For each additional module, forward a different external port (for "
                   "example, 8000, 9000) to that module\u2019s local IP on port 7000.")
            << false;
    }
    void fixedTexts() {
        QFETCH(QString, screen);
        QFETCH(QString, text);
        QFETCH(bool, shown);
        FixedNetworkWatch network({screen == "wifi form" ? "192.168.4.23" : "10.0.0.5"});
        std::unique_ptr<QWidget> page;
        if (screen.startsWith("upgrade")) {
            // No battery configured: no address look-up, so the addresses stay the opener's.
            const QString deviceIp = screen == "upgrade" ? QString() : QStringLiteral("192.168.1.50");
            auto* upgrade = new UpgradePage(world->services(), prompts,
                                            {deviceIp, "1.5.0", "fw.bin", std::nullopt, std::nullopt});
            page.reset(upgrade);
            page->resize(640, 980);
            page->show();
            // "upgrade local" needs no click, because the page opens with the local method.
            if (screen == "upgrade remote")
                choose(child<QRadioButton>(upgrade, "RemoteMethod"));
        } else {
            page = std::make_unique<WifiSetupPage>(world->services(), prompts, network);
            page->resize(640, 760);
            page->show();
        }
        const QStringList texts = shownTexts(page.get());
        // Compares whole texts, not parts of them, so one changed character fails the row; the
        // message then lists everything that was on screen.
        QVERIFY2(texts.contains(text) == shown, qPrintable(texts.join(QStringLiteral("\n---\n"))));
    }

    void wifiViews() {
        for (bool dark : {false, true}) {
            useTheme(dark);
            FixedNetworkWatch network({"10.0.0.5"});
            QMainWindow window;
            window.resize(640, 760);
            auto* page = new WifiSetupPage(world->services(), prompts, network);
            window.setCentralWidget(page);
            window.show();
            auto* views = page->findChild<QStackedWidget*>();
            // Checked without a wait: the page has to choose its view from the current addresses
            // when it is built or shown.
            QCOMPARE(views->currentWidget()->objectName(), QStringLiteral("InstructionsView"));
            QVERIFY(buttonNamed(page, "Retry after connecting to 'zelvion_setup'"));
            shoot(window, "wifi-not-connected" + themeSuffix(dark));

            // Emits the change event, and the page switches within this call, so the next line
            // needs no wait either.
            network.set({"192.168.4.23"});
            QCOMPARE(views->currentWidget()->objectName(), QStringLiteral("FormView"));
            auto* password = child<QLineEdit>(page, "PasswordField");
            QTest::keyClicks(password, "secret pass");
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            QTest::mouseClick(child<QToolButton>(page, "PasswordEye"), Qt::LeftButton);
            QCOMPARE(password->echoMode(), QLineEdit::Normal);
            // The network name is still empty, so the page reports that and sends nothing; the
            // count of outcomes below would show an extra attempt.
            QTest::mouseClick(buttonNamed(page, "Save & send"), Qt::LeftButton);
            QCOMPARE(child<QLabel>(page, "SsidError")->text(), QStringLiteral("Enter SSID"));
            QVERIFY(child<QLabel>(page, "SsidError")->isVisible());
            shoot(window, "wifi-form" + themeSuffix(dark));

            // The blanks around the name are typed on purpose: they must be gone in what is sent
            // but stay in the field.
            QTest::keyClicks(child<QLineEdit>(page, "SsidField"), " MyHomeWiFi ");
            QVERIFY(!child<QLabel>(page, "SsidError")->isVisible());
            QTest::mouseClick(buttonNamed(page, "Save & send"), Qt::LeftButton);
            // Disabled as soon as the click returns, so a second click cannot send the data twice.
            // The button is still visible, which lets buttonNamed() find it.
            QVERIFY(!buttonNamed(page, "Save & send")->isEnabled());
            // The outcomes of both rounds add up, since init() does not run between them: one
            // after the light round, two after the dark one.
            QTRY_COMPARE(prompts.outcomes.size(), dark ? 2 : 1);
            QCOMPARE(world->sim->lastWifiCredentials().ssid, QStringLiteral("MyHomeWiFi"));
            // The password goes out unchanged, with its inner space.
            QCOMPARE(world->sim->lastWifiCredentials().password, QStringLiteral("secret pass"));

            // Leaving the setup network brings the instructions back but keeps the form's
            // contents, so a short loss of the connection costs the user no typing.
            network.set({"10.0.0.5"});
            QCOMPARE(views->currentWidget()->objectName(), QStringLiteral("InstructionsView"));
            network.set({"192.168.4.23"});
            QCOMPARE(child<QLineEdit>(page, "SsidField")->text(), QStringLiteral(" MyHomeWiFi "));
        }
    }
};

// Widgets need a full QApplication, so a platform plugin must be available to run this test.
QTEST_MAIN(TestMaintenanceScreens)
#include "test_maintenance_screens.moc"
