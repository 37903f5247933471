/*
 * Drives the settings screen by accessible names, key presses and mouse events against a simulated
 * device world, then checks the prompts shown, the page state and the stored preferences. init()
 * builds a fresh world, theme and prompt recorder before a test; the test usually stores
 * batteries, makes a page, opens a panel with togglePanel(), acts through click() or input(), and
 * compares. The recorder answers questions from `answers`, while the dialog, message bar and
 * screenshot tests use WindowPrompts on a real window. Visible texts double as lookup keys here,
 * so rewording a label can make a control unfindable as well as fail a comparison.
 */
#include "core/app/preference_keys.h"
#include "core/app/theme_provider.h"
#include "core/dashboard/main_screen_state.h"
#include "core/settings/settings_page_state.h"
#include "core/telemetry/dashboard_poller.h"
#include "support/fixed_brightness.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"
#include "ui/app/theme.h"
#include "ui/app/window_prompts.h"
#include "ui/dashboard/main_screen.h"
#include "ui/settings/about_us_panel.h"
#include "ui/settings/battery_config_item_widget.h"
#include "ui/settings/battery_list_view.h"
#include "ui/settings/settings_page.h"
#include "ui/widgets/form_widgets.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

// The visible widget of type T whose accessible name is `name`, searched through the
// accessibility tree below `root` the way a screen reader walks it; null when none.
template <typename T = QWidget> T* findByName(QWidget* root, const QString& name) {
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(root);
    // Taking from the front and appending children at the back makes this breadth-first: of
    // several matches the one nearest to `root` wins, and on one level the earlier child.
    QList<QAccessibleInterface*> queue{top};
    while (!queue.isEmpty()) {
        QAccessibleInterface* iface = queue.takeFirst();
        // The root query and child() may both yield null, so null entries are dropped here instead
        // of being kept out of the queue.
        if (!iface || !iface->isValid())
            continue;
        auto* widget = qobject_cast<QWidget*>(iface->object());
        // Skipping a hidden widget also skips everything below it, because its children are never
        // queued. A control inside a closed panel or a hidden editor therefore counts as absent.
        if (widget && !widget->isVisible())
            continue;
        // A node with the right name but another type does not end the search; its children are
        // still walked. `root` itself cannot match, so a dialog whose own name equals that of a
        // button inside it is not returned in place of the button.
        if (auto* typed = qobject_cast<T*>(widget);
            typed && widget != root && iface->text(QAccessible::Name) == name)
            return typed;
        for (int i = 0; i < iface->childCount(); ++i)
            queue << iface->child(i);
    }
    return nullptr;
}

// Reads the batteries back from the preferences, not from the page state, to prove that a change
// was really written. A missing or unreadable text gives an empty list, while an entry that cannot
// be parsed becomes a default BatteryConfig, so the size still matches the stored array and the
// fault shows in the fields.
QList<BatteryConfig> storedConfigs(Preferences& prefs) {
    QList<BatteryConfig> list;
    const QJsonArray array = QJsonDocument::fromJson(prefs.value(prefKeys::batteryConfigs).toUtf8()).array();
    for (const QJsonValue& v : array)
        list << BatteryConfig::fromJson(v.toObject()).value_or(BatteryConfig{});
    return list;
}

} // namespace

// The settings screen driven by what it shows, against the device simulator.
class TestSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    // Passed by reference to the theme, so it must live at least as long; init() replaces it when
    // cleanup() has already dropped the old theme.
    std::unique_ptr<FixedBrightness> brightness;
    // Built on the world's preferences and on `brightness`, which is why cleanup() releases it
    // before the world.
    std::unique_ptr<ThemeProvider> theme;
    // Handed to pages by reference and kept at one address for the whole run; init() assigns a new
    // value to it, so records of one test do not reach the next.
    RecordingPrompts prompts;

    // The page has no parent and belongs to the caller. As a local of the test it is destroyed
    // before cleanup() takes away the theme and the world it was built on. It is shown at once
    // because findByName() ignores invisible widgets.
    std::unique_ptr<SettingsPage> makePage(UserPrompts& with, int width = 900, int height = 1100) {
        auto page = std::make_unique<SettingsPage>(world->services(), with, *theme);
        page->resize(width, height);
        page->show();
        return page;
    }

    // Activates the visible, enabled control named `name` below `root` through its accessibility
    // interface, as a screen reader does: presses a button and waits until it has been clicked,
    // toggles a switch, box or radio.
    static bool click(QWidget* root, const QString& name) {
        auto* w = findByName<QAbstractButton>(root, name);
        // A missing or disabled control gives false and no test failure by itself, so callers wrap
        // the call in QVERIFY.
        if (!w || !w->isEnabled())
            return false;
        QAccessibleActionInterface* action = QAccessible::queryAccessibleInterface(w)->actionInterface();
        // Read before the action, because the click may lead the page to rebuild its widgets, and
        // the result below must not touch `w` after that.
        const bool checkable = w->isCheckable();
        const QString verb = checkable ? QAccessibleActionInterface::toggleAction()
                                       : QAccessibleActionInterface::pressAction();
        if (!action || !action->actionNames().contains(verb))
            return false;
        // The spy has to exist before the action. Qt's press action animates the button and the
        // click follows a moment later, hence the wait of up to 2 seconds when nothing has been
        // recorded yet.
        QSignalSpy clicked(w, &QAbstractButton::clicked);
        action->doAction(verb);
        // A checkable control returns true without waiting: QAbstractButton::toggle() emits
        // toggled and not clicked, so a wait would run out. True then means the action was sent,
        // and the caller checks the new state itself.
        return checkable || !clicked.isEmpty() || clicked.wait(2000);
    }

    // The accessible descriptions of the visible widgets named `name` below `root`, one line each.
    static QString describe(QWidget* root, const QString& name) {
        // Same walk as findByName(), but `root` may match too and elements that are not widgets
        // count as well. With no match the result is empty. Since matches are joined, startsWith()
        // on the result tests the first match, while contains() tests all of them.
        QStringList found;
        QList<QAccessibleInterface*> queue{QAccessible::queryAccessibleInterface(root)};
        while (!queue.isEmpty()) {
            QAccessibleInterface* iface = queue.takeFirst();
            if (!iface || !iface->isValid())
                continue;
            if (auto* widget = qobject_cast<QWidget*>(iface->object()); widget && !widget->isVisible())
                continue;
            if (iface->text(QAccessible::Name) == name)
                found << iface->text(QAccessible::Description);
            for (int i = 0; i < iface->childCount(); ++i)
                queue << iface->child(i);
        }
        return found.join(u'\n');
    }

    // Whether every panel of the page has finished sliding.
    static bool panelsSettled(QWidget* page) {
        // Hidden panels are included, and a page without panels counts as settled.
        const auto panels = page->findChildren<ExpansionPanel*>();
        return std::all_of(panels.cbegin(), panels.cend(), [](ExpansionPanel* p) { return p->isSettled(); });
    }

    // Opens or closes a panel by its arrow and waits until it has settled.
    static bool togglePanel(QWidget* page, const QString& arrowName) {
        // The arrow's name tells what it would do next, "Expand ..." or "Collapse ...", so asking
        // to expand a panel that is already open finds nothing and returns false.
        if (!click(page, arrowName))
            return false;
        // Lookups depend on visibility and pictures on geometry, so the slide has to end first.
        // qWaitFor() runs the event loop meanwhile and returns false when its time is up.
        return QTest::qWaitFor([page] { return panelsSettled(page); });
    }

    // A disabled field is still found, since the search tests visibility alone; null means the
    // field is not on show. Tests use both facts, the first for locked fields and the second for
    // the hidden DNS address.
    static QLineEdit* input(QWidget* root, const QString& name) { return findByName<QLineEdit>(root, name); }

    // The editors in the order seen on screen. Steps such as validating or adding a battery can
    // replace the widgets, so callers ask for the list again afterwards instead of keeping old
    // pointers.
    QList<BatteryConfigItemWidget*> editors(SettingsPage& page) {
        QList<BatteryConfigItemWidget*> list;
        for (auto* e : page.findChildren<BatteryConfigItemWidget*>())
            if (e->isVisible())
                list << e;
        // findChildren() follows the object tree, which need not match the order on screen. y() is
        // relative to the parent, so the comparison relies on the editors sharing one.
        std::sort(list.begin(), list.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return list;
    }

    // Saves a picture of `w`, or does nothing when the variable is not set, so tests with another
    // purpose can call it too.
    static void shoot(QWidget& w, const QString& name) {
        const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        // Nested layouts settle one level per pass: let every pending one run before the picture.
        for (int pass = 0; pass < 4; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // QVERIFY returns from this helper and not from the calling test: a failed save marks the
        // test as failed, but its remaining steps still run.
        QVERIFY(w.grab().save(dir + QLatin1Char('/') + name));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function, and again for each data row, so rows do not
    // see each other's stored batteries or prompts. The world comes first because the theme needs
    // its preferences.
    void init() {
        world = std::make_unique<SimWorld>();
        QVERIFY(world->start());
        brightness = std::make_unique<FixedBrightness>(false);
        theme = std::make_unique<ThemeProvider>(world->prefs(), *brightness);
        prompts = RecordingPrompts();
        // The palette belongs to the application and outlives a test; without this line the dark
        // one set by screenshots() would remain for whatever runs next.
        QApplication::setPalette(appTheme::palette(false));
    }
    // The theme was given the world's preferences by reference, so it has to go before the world
    // does.
    void cleanup() {
        theme.reset();
        world.reset();
    }

    // A new user, from an empty store, by what the screen shows: validates a demo code, names the
    // battery, adds a second one read from its module, reorders them and sets the grid voltage;
    // the store then holds what the dashboard reads, and the dashboard polls both.
    void configureTwoBatteriesAndClose() {
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Battery Configurations")));
        // An empty store still yields one blank editor, and it comes up open, so a new user can
        // type right away.
        QCOMPARE(editors(*page).size(), 1);
        BatteryConfigItemWidget* first = editors(*page).first();
        QVERIFY(first->isExpanded());

        QLineEdit* code = input(first, QStringLiteral("Battery Identification code"));
        QVERIFY(code);
        // The blanks around the code are typed on purpose. The comparison with the store near the
        // end of this test expects "10458" without them.
        QTest::keyClicks(code, QStringLiteral(" 10458 "));
        QTest::keyClick(code, Qt::Key_Return);
        // Return starts a check that runs against the simulator, so the outcome arrives later and
        // is waited for.
        QTRY_COMPARE(prompts.outcomes.size(), 1);
        QCOMPARE(prompts.outcomes.first().text, QStringLiteral("Code is correct."));
        QCOMPARE(prompts.outcomes.first().icon, OutcomeIcon::success);
        QCOMPARE(prompts.progressTexts,
                 QStringList{QStringLiteral("Connecting to server\nChecking code\u2026")});
        // By the time the outcome is shown the progress dialog must be closed again; a count above
        // 0 would mean that it was left over the page.
        QCOMPARE(prompts.openProgressDialogs, 0);

        // The validated battery is the active one now: its editor starts over, closed.
        QTRY_COMPARE(editors(*page).size(), 1);
        // Fetched again because validation starts the editor over, and the earlier pointer may
        // name a widget that is gone.
        first = editors(*page).first();
        QVERIFY(!first->isExpanded());
        QVERIFY(findByName(page.get(), QStringLiteral("Done")));
        // A battery without a name is called "Battery 1" alone; once it has one the arrow reads
        // "Expand Battery 1 - Shed", so lookups after naming need the longer text.
        QVERIFY(click(first, QStringLiteral("Expand Battery 1")));
        QVERIFY(findByName(first, QStringLiteral("Code Validated")));
        QLineEdit* name = input(first, QStringLiteral("Battery ID (Optional)"));
        // A valid code enables the name field here. The second battery reaches the same point
        // further down through a saved DNS address, without a validated code.
        QVERIFY(name && name->isEnabled());
        QTest::keyClicks(name, QStringLiteral("Shed"));
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(prompts.messageTexts().last(), QStringLiteral("Battery ID saved."));
        QVERIFY(click(page.get(), QStringLiteral("Done")));

        // A second battery read from its module.
        QVERIFY(click(page.get(), QStringLiteral("Add Battery")));
        QTRY_COMPARE(editors(*page).size(), 2);
        // A new battery goes to the top of the list, so first() is the added one and the validated
        // battery has moved to second place.
        BatteryConfigItemWidget* added = editors(*page).first();
        QVERIFY(added->isExpanded());
        QVERIFY(findByName(added, QStringLiteral("Requires Valid Code or Saved Custom DNS")));
        // The dashboard asks a module for its battery's figures by the battery's code.
        const QString moduleCode = world->sim->batteryCodes().value(1);
        // This code is typed but never validated. It must be stored all the same, with isSaved
        // false, as the final checks show.
        QTest::keyClicks(input(added, QStringLiteral("Battery Identification code")), moduleCode);
        QVERIFY(click(added, QStringLiteral("Custom DNS")));
        QTRY_VERIFY(input(editors(*page).first(), QStringLiteral("DNS Server URL")));
        // Choosing the connection method may rebuild the editor, so the pointer is renewed once
        // the address field has appeared.
        added = editors(*page).first();
        const QString address = world->sim->module(1).dnsAddress();
        QLineEdit* dnsInput = input(added, QStringLiteral("DNS Server URL"));
        // The bare address goes first: without a scheme it must be refused with a message, and the
        // field must stay enabled so that it can be corrected.
        QTest::keyClicks(dnsInput, address);
        QTest::keyClick(dnsInput, Qt::Key_Return);
        QCOMPARE(prompts.messageTexts().last(),
                 QStringLiteral("Please include http:// or https:// in your DNS URL"));
        QVERIFY(dnsInput->isEnabled());
        const QString dns = QStringLiteral("http://") + address;
        // keyClicks() inserts at the cursor, so the refused address has to be removed before the
        // full one is typed.
        dnsInput->clear();
        // One slash is added to the end; the field, and later the store, must hold the address
        // without it.
        QTest::keyClicks(dnsInput, dns + QLatin1Char('/'));
        QTest::keyClick(dnsInput, Qt::Key_Return);
        QCOMPARE(prompts.messageTexts().last(), QStringLiteral("DNS URL saved!"));
        QCOMPARE(dnsInput->text(), dns);
        QVERIFY(findByName(added, QStringLiteral("DNS Saved")));
        QLineEdit* moduleName = input(added, QStringLiteral("Battery ID (Optional)"));
        QVERIFY(moduleName->isEnabled());
        QTest::keyClicks(moduleName, QStringLiteral("Module"));
        QVERIFY(click(added, QStringLiteral("Save")));
        QVERIFY(click(page.get(), QStringLiteral("Done")));
        QTRY_COMPARE(editors(*page).size(), 2);
        QCOMPARE(page->state()->configList().at(0).batteryId, QStringLiteral("Module"));

        // Dragging the module's battery below the other one.
        QList<BatteryConfigItemWidget*> list = editors(*page);
        // The list is [Module, Shed] at this point, and the drag has to turn it into [Shed,
        // Module].
        QWidget* handle = list.first()->dragHandle();
        QVERIFY(handle->isVisible());
        QWidget* below = list.last();
        // The events go to the handle, so the drop point is translated into the handle's
        // coordinates. It lies 4 pixels above the lower edge of the last editor, far enough down
        // to count as below it.
        const QPoint target = handle->mapFromGlobal(below->mapToGlobal(QPoint(20, below->height() - 4)));
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
        // Built by hand to control both button arguments: a move is caused by no button, but it
        // must report the left one as held to count as part of a drag.
        QMouseEvent move(QEvent::MouseMove, target, handle->mapToGlobal(target), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, target);
        QTRY_COMPARE(page->state()->configList().at(0).batteryId, QStringLiteral("Shed"));
        // The number in a title is the position in the list, so both titles change with the drop.
        QVERIFY(findByName(page.get(), QStringLiteral("Battery 1 - Shed")));
        QVERIFY(findByName(page.get(), QStringLiteral("Battery 2 - Module")));

        // Two configured batteries bring the Summary panel; Grid Voltage follows it.
        QVERIFY(findByName(page.get(), QStringLiteral("Summary Panel Setup")));
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Grid Voltage")));
        // Panels are numbered from 0 in the order shown. With the Summary panel at 1, Grid Voltage
        // is at 2; with a single battery it is at 1, as headersThatNavigate() notes.
        QCOMPARE(page->state()->expandedPanelIndex(), std::optional<int>(2));
        QLineEdit* grid = input(page.get(), QStringLiteral("Grid Voltage (V)"));
        QVERIFY(grid);
        grid->selectAll();
        // The selected text is replaced by the first key. The "V" must be filtered out as it is
        // typed, leaving "230".
        QTest::keyClicks(grid, QStringLiteral("230V"));
        QCOMPARE(grid->text(), QStringLiteral("230"));
        QVERIFY(click(page.get(), QStringLiteral("Save Grid Voltage")));
        QCOMPARE(prompts.messageTexts().last(), QStringLiteral("Grid voltage saved."));
        QVERIFY(findByName(page.get(), QStringLiteral("Saved: 230 V")));

        // Leaving by "Home" comes before the store is read, so the checks below cover what is
        // there after the screen has closed.
        QVERIFY(click(page.get(), QStringLiteral("Home")));
        QCOMPARE(world->navigator.replaced.last().kind, QStringLiteral("/"));
        QVERIFY(!page->state()->isShown());

        Preferences& prefs = world->prefs();
        const QList<BatteryConfig> stored = storedConfigs(prefs);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].uniqueCode, QStringLiteral("10458"));
        QCOMPARE(stored[0].batteryId, QStringLiteral("Shed"));
        QVERIFY(stored[0].isSaved);
        QCOMPARE(stored[0].connectionMethod, ConnectionMethod::directServer);
        QCOMPARE(stored[1].batteryId, QStringLiteral("Module"));
        QCOMPARE(stored[1].uniqueCode, moduleCode);
        QCOMPARE(stored[1].connectionMethod, ConnectionMethod::customDNS);
        QCOMPARE(stored[1].dnsUrl, dns);
        QVERIFY(stored[1].dnsSaved);
        // isSaved stands for a validated code and dnsSaved for an accepted address. The module's
        // battery has the second without the first, and both flags must survive storing.
        QVERIFY(!stored[1].isSaved);
        QCOMPARE(prefs.value(prefKeys::gridVoltage), QStringLiteral("230"));
        // This separate key holds the method of the battery now in first place, although the
        // battery edited last uses customDNS.
        QCOMPARE(prefs.value(prefKeys::connectionMethod), QStringLiteral("directServer"));
        // The selection the screen started with: the one entry there was; the added one is not in it.
        QCOMPARE(prefs.value(prefKeys::summaryBatteryIds), QStringList{stored[0].id});

        // The dashboard the closed screen hands over to: both batteries polled, each card with its
        // current at the grid voltage, and the System Overview with the grid-side current.
        auto* state = new MainScreenState(world->services());
        // With an hour between fetches no second cycle falls due during the checks, so the figures
        // do not change between two reads of a card.
        state->setFetchPeriod(std::chrono::hours(1));
        // Connected before the screen exists, so that a cycle which ends early is not missed.
        QSignalSpy cycle(state, &MainScreenState::cycleFinished);
        MainScreen dashboard(state);
        dashboard.resize(1000, 900);
        dashboard.show();
        QVERIFY(cycle.wait(10000));
        // One flag for each stored battery: the first is reached through the server by its code,
        // the second through its module's own address.
        QCOMPARE(state->poller().connectedFlags(), (QList<bool>{true, true}));
        // The voltage is fixed to the stored 230, while the current may be any signed figure, so a
        // text like "Grid (230V): -1.5 A" matches.
        const QRegularExpression gridRow(QStringLiteral("Grid \\(230V\\): -?[0-9.]+ ?A"));
        for (const QString& battery : {QStringLiteral("Shed"), QStringLiteral("Module")}) {
            // The description is read anew on each try, because the cards may be updated after
            // cycleFinished has been emitted.
            QTRY_VERIFY2(describe(&dashboard, battery).startsWith(QStringLiteral("Online. ")),
                         qPrintable(battery + QStringLiteral(": ") + describe(&dashboard, battery)));
            QVERIFY2(describe(&dashboard, battery).contains(gridRow),
                     qPrintable(describe(&dashboard, battery)));
        }
        // A collapsed overview describes itself with that one word and shows no figures, so it is
        // opened first; one that is already open must not be clicked shut.
        if (describe(&dashboard, QStringLiteral("System Overview")) == QStringLiteral("Collapsed"))
            QVERIFY(click(&dashboard, QStringLiteral("System Overview")));
        QTRY_VERIFY2(describe(&dashboard, QStringLiteral("System Overview"))
                         .contains(QRegularExpression(QStringLiteral("Grid @ 230V: -?[0-9.]+ ?A"))),
                     qPrintable(describe(&dashboard, QStringLiteral("System Overview"))));
    }

    // The outcome dialog after a code check: accepted, refused, or later than the editor's limit.
    void validationOutcome_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("validated");
        QTest::newRow("accepted") << QStringLiteral("10458") << 0 << int(OutcomeIcon::success)
                                  << QStringLiteral("Code is correct.") << true;
        QTest::newRow("refused") << QStringLiteral("99999999") << 0 << int(OutcomeIcon::failure)
                                 << QStringLiteral("Code is wrong, please consult supplier.") << false;
        // The code is the valid one, but its reply is held back for 1500 ms while the test allows
        // 300 ms. The warning therefore comes first, and the battery does not yet count as
        // validated.
        QTest::newRow("later than the limit")
            << QStringLiteral("10458") << 1500 << int(OutcomeIcon::warning)
            << QStringLiteral("No connection to server. Check internet or code.") << false;
    }
    void validationOutcome() {
        QFETCH(QString, code);
        QFETCH(int, delayMs);
        QFETCH(int, icon);
        QFETCH(QString, text);
        QFETCH(bool, validated);
        // The delay has to be in place before the check is started, since it applies to the
        // simulator's reply.
        if (delayMs > 0)
            world->sim->addFault(
                {zsim::Endpoint::validate, zsim::FaultKind::delay, QString::number(delayMs)});
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Battery Configurations")));
        BatteryConfigItemWidget* editor = editors(*page).first();
        // The limit is set on this one editor, so it must be given before "Validate" is clicked
        // and does not carry over to an editor that replaces it.
        editor->setValidationLimit(std::chrono::milliseconds(300));
        QTest::keyClicks(input(editor, QStringLiteral("Battery Identification code")), code);
        QVERIFY(click(editor, QStringLiteral("Validate")));
        QTRY_COMPARE(prompts.outcomes.size(), 1);
        QCOMPARE(int(prompts.outcomes.first().icon), icon);
        QCOMPARE(prompts.outcomes.first().text, text);
        QCOMPARE(prompts.outcomes.first().button, QStringLiteral("OK"));
        QCOMPARE(prompts.openProgressDialogs, 0);
        QTRY_VERIFY(!editors(*page).isEmpty());
        // An accepted code starts the editor over in closed form, whereas it may still be open
        // after the other outcomes. It is fetched again and expanded only when needed.
        editor = editors(*page).first();
        if (!editor->isExpanded())
            QVERIFY(click(editor, QStringLiteral("Expand Battery 1")));
        // The label and the "Validate" button exclude each other. In the late row both checks have
        // to run before the delayed reply arrives, which leaves about 1500 - 300 = 1200 ms after
        // the warning.
        QCOMPARE(findByName(editor, QStringLiteral("Code Validated")) != nullptr, validated);
        QCOMPARE(findByName<QAbstractButton>(editor, QStringLiteral("Validate")) != nullptr, !validated);
        if (delayMs > 0) // the check itself still ends and updates the record
            QTRY_VERIFY_WITH_TIMEOUT(page->state()->configList().first().isSaved, 5000);
    }

    // What "Save" does with a DNS address: a scheme in small letters is required, one final slash goes.
    void dnsAddressRules_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        // The text left in the field after saving. A refused address stays exactly as typed, so
        // the user can correct it.
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("saved");
        QTest::newRow("one slash") << QStringLiteral("https://bank.duckdns.org/")
                                   << QStringLiteral("DNS URL saved!")
                                   << QStringLiteral("https://bank.duckdns.org") << true;
        // Only a single slash is taken off the end, so "//" leaves "/" and the address is still
        // accepted.
        QTest::newRow("two slashes") << QStringLiteral("http://bank.duckdns.org//")
                                     << QStringLiteral("DNS URL saved!")
                                     << QStringLiteral("http://bank.duckdns.org/") << true;
        QTest::newRow("capital scheme")
            << QStringLiteral("HTTP://bank.duckdns.org")
            << QStringLiteral("Please include http:// or https:// in your DNS URL")
            << QStringLiteral("HTTP://bank.duckdns.org") << false;
        QTest::newRow("no scheme") << QStringLiteral("bank.duckdns.org")
                                   << QStringLiteral("Please include http:// or https:// in your DNS URL")
                                   << QStringLiteral("bank.duckdns.org") << false;
    }
    void dnsAddressRules() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, kept);
        QFETCH(bool, saved);
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Battery Configurations")));
        QVERIFY(click(editors(*page).first(), QStringLiteral("Custom DNS")));
        // Fetched after the click, since the change of connection method may have replaced the
        // editor.
        BatteryConfigItemWidget* editor = editors(*page).first();
        QLineEdit* dns = input(editor, QStringLiteral("DNS Server URL"));
        QVERIFY(dns);
        QTest::keyClicks(dns, typed);
        // Return in the address field has the same effect as the save button next to it.
        QTest::keyClick(dns, Qt::Key_Return);
        QVERIFY(!prompts.messages.isEmpty());
        QCOMPARE(prompts.messageTexts().last(), message);
        QCOMPARE(dns->text(), kept);
        // A saved address is locked against editing, a refused one stays open.
        QCOMPARE(dns->isEnabled(), !saved);
        QCOMPARE(findByName(editor, QStringLiteral("DNS Saved")) != nullptr, saved);
        QCOMPARE(page->state()->configList().first().dnsSaved, saved);
        // "Direct Server Connection" hides the address and hands over dnsSaved false
        QVERIFY(click(editor, QStringLiteral("Direct Server Connection")));
        QVERIFY(!page->state()->configList().first().dnsSaved);
        // The field may still exist as a hidden widget; input() returns null for it in either
        // case.
        QVERIFY(!input(editor, QStringLiteral("DNS Server URL")));
        // "Custom DNS" again shows the previous text unlocked for editing, not saved
        QVERIFY(click(editor, QStringLiteral("Custom DNS")));
        dns = input(editor, QStringLiteral("DNS Server URL"));
        QVERIFY(dns);
        QCOMPARE(dns->text(), kept);
        QVERIFY(dns->isEnabled());
        QVERIFY(!findByName(editor, QStringLiteral("DNS Saved")));
        QVERIFY(!page->state()->configList().first().dnsSaved);
        // The state changes at once but the store may follow later, so its first entry is waited
        // for before its fields are compared.
        QTRY_VERIFY(!storedConfigs(world->prefs()).isEmpty());
        QCOMPARE(storedConfigs(world->prefs()).first().connectionMethod, ConnectionMethod::customDNS);
        QVERIFY(!storedConfigs(world->prefs()).first().dnsSaved);
    }

    // Clearing a validated code keeps the battery's name only when a DNS address is saved.
    void clearCode_data() {
        // The two columns are independent: `withDns` prepares the battery and `answer` is the
        // reply to the question.
        QTest::addColumn<bool>("withDns");
        QTest::addColumn<bool>("answer");
        QTest::newRow("no dns, yes") << false << true;
        QTest::newRow("dns saved, yes") << true << true;
        QTest::newRow("no dns, dialog dismissed") << false << false;
    }
    void clearCode() {
        QFETCH(bool, withDns);
        QFETCH(bool, answer);
        BatteryConfig c;
        c.uniqueCode = QStringLiteral("10458");
        c.batteryId = QStringLiteral("Shed");
        c.isSaved = true;
        if (withDns) {
            c.connectionMethod = ConnectionMethod::customDNS;
            c.dnsUrl = QStringLiteral("http://") + world->sim->module(0).dnsAddress();
            c.dnsSaved = true;
        }
        // Stored before the page is made, so that the page comes up with this battery and not with
        // a blank editor.
        world->storeBatteries({c});
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Battery Configurations")));
        BatteryConfigItemWidget* editor = editors(*page).first();
        // Unlike the blank editor of a new user, that of a validated battery starts closed and has
        // to be expanded first.
        QVERIFY(!editor->isExpanded());
        QVERIFY(click(editor, QStringLiteral("Expand Battery 1 - Shed")));
        // The answer must be queued before the click, because the question is asked as a result of
        // it.
        prompts.answers = {answer};
        QVERIFY(click(editor, QStringLiteral("Clear")));
        QCOMPARE(prompts.questions.size(), 1);
        QCOMPARE(prompts.questions.first().title, QStringLiteral("Clear Battery Code"));
        QCOMPARE(prompts.questions.first().yes, QStringLiteral("Yes, I'm sure"));
        QCOMPARE(prompts.questions.first().no, QStringLiteral("Cancel"));
        QTRY_VERIFY(!editors(*page).isEmpty());
        const BatteryConfig now = page->state()->configList().first();
        QCOMPARE(now.uniqueCode.isEmpty(), answer);
        QCOMPARE(now.isSaved, !answer);
        // The name is lost in one case alone, a yes without a DNS address: (true, no DNS) gives an
        // empty name, while (true, DNS) and (false, no DNS) both keep "Shed".
        QCOMPARE(now.batteryId, answer && !withDns ? QString() : QStringLiteral("Shed"));
        if (answer)
            QCOMPARE(prompts.messageTexts().last(), QStringLiteral("Battery code cleared."));
    }

    // A helper among the test slots. Qt Test does not run it as a test, because it runs slots that
    // return void. Both batteries count as validated, and the second has no name, so it shows up
    // as plain "Battery 2". Callers keep the list they store and compare its ids with the stored
    // ones.
    QList<BatteryConfig> twoBatteries() {
        BatteryConfig a, b;
        a.uniqueCode = QStringLiteral("10458");
        a.batteryId = QStringLiteral("House bank");
        a.isSaved = true;
        b.uniqueCode = QStringLiteral("20231187");
        b.isSaved = true;
        return {a, b};
    }

    // The Summary panel's switch and boxes are stored at once.
    void summarySelection() {
        const QList<BatteryConfig> list = twoBatteries();
        world->storeBatteries(list);
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Summary Panel Setup")));
        QCOMPARE(page->state()->expandedPanelIndex(), std::optional<int>(1));
        // The boxes put a colon between number and name, where the editors' arrows use a dash.
        auto* house = findByName<QAbstractButton>(page.get(), QStringLiteral("Battery 1: House bank"));
        auto* second = findByName<QAbstractButton>(page.get(), QStringLiteral("Battery 2"));
        QVERIFY(house && second);
        QVERIFY(house->isChecked() && second->isChecked());
        // A real mouse click near the left edge, where the box is drawn, instead of the
        // accessibility action that click() would use. From both checked, this leaves only the
        // first battery's id in the store.
        QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(8, second->height() / 2));
        QTRY_COMPARE(world->prefs().value(prefKeys::summaryBatteryIds), QStringList{list.first().id});
        // The boxes are drawn anew; new widgets show on the next turn of the event loop.
        QTRY_VERIFY(findByName<QAbstractButton>(page.get(), QStringLiteral("Battery 2")));
        // Looked up again rather than read through `second`, which may have been deleted when the
        // boxes were redrawn.
        QVERIFY(!findByName<QAbstractButton>(page.get(), QStringLiteral("Battery 2"))->isChecked());
        QVERIFY(!world->prefs().value(prefKeys::openOverviewOnStartup));
        QVERIFY(click(page.get(), QStringLiteral("Open Overview on Startup")));
        QVERIFY(world->prefs().value(prefKeys::openOverviewOnStartup));
    }

    // A carried battery rises on its card while the pointer moves it; the drop lands it and
    // puts it back in the list as it was.
    void dragLiftsTheCarriedBattery() {
        // Three batteries leave one below the drop position, so the carried battery can land in
        // the middle instead of at the end.
        QList<BatteryConfig> list = twoBatteries();
        BatteryConfig third;
        third.uniqueCode = QStringLiteral("20231188");
        third.batteryId = QStringLiteral("Cabin");
        third.isSaved = true;
        list << third;
        world->storeBatteries(list);
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Battery Configurations")));
        auto* view = page->findChild<BatteryListView*>();
        QVERIFY(view);
        QCOMPARE(view->liftElevation(), 0.0);
        QList<BatteryConfigItemWidget*> items = editors(*page);
        QCOMPARE(items.size(), 3);
        QWidget* handle = items.first()->dragHandle();
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
        // Right after the press the lift has just begun, at elevation 1 and scale 1. The upper
        // bounds allow for the little time that may have passed, yet would catch a jump straight
        // to the final 11 and 1.03.
        QVERIFY(view->liftElevation() >= 1.0 && view->liftElevation() < 2.0);
        QVERIFY(view->liftScale() >= 1.0 && view->liftScale() < 1.01);
        // The lower edge of the second editor: dropping the first one there turns [House bank,
        // unnamed, Cabin] into [unnamed, House bank, Cabin], hence index 1 below.
        const QPoint target =
            handle->mapFromGlobal(items.at(1)->mapToGlobal(QPoint(20, items.at(1)->height())));
        QMouseEvent move(QEvent::MouseMove, target, handle->mapToGlobal(target), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(handle, &move);
        QTRY_COMPARE(view->liftElevation(), 11.0);
        // Not waited for separately: the scale has to reach its end together with the elevation.
        QCOMPARE(view->liftScale(), 1.03);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, target);
        QTRY_COMPARE(page->state()->configList().at(1).batteryId, QStringLiteral("House bank"));
        // Checked as soon as the new order is in the state, so the lift must have ended by the
        // time the list changes.
        QCOMPARE(view->liftElevation(), 0.0);
        for (BatteryConfigItemWidget* e : editors(*page))
            QVERIFY(!e->graphicsEffect());
    }

    // "Delete Battery" asks first; a yes removes the battery and closes the screen.
    void deleteBattery() {
        const QList<BatteryConfig> list = twoBatteries();
        world->storeBatteries(list);
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Battery Configurations")));
        BatteryConfigItemWidget* editor = editors(*page).last();
        QVERIFY(click(editor, QStringLiteral("Expand Battery 2")));
        // No answer is queued here, and the recorder then replies as if the question had been
        // dismissed. The battery must still be stored afterwards and the screen still open.
        QVERIFY(click(editor, QStringLiteral("Delete Battery")));
        QCOMPARE(prompts.questions.size(), 1);
        QCOMPARE(prompts.questions.first().title, QStringLiteral("Delete Battery"));
        QCOMPARE(prompts.questions.first().text,
                 QStringLiteral("Delete this battery configuration?\nThis action cannot be undone."));
        QCOMPARE(storedConfigs(world->prefs()).size(), 2); // dismissed: nothing happens
        QVERIFY(world->navigator.replaced.isEmpty());
        // Now the same button is used with a yes waiting, so the difference in outcome comes from
        // the answer alone.
        prompts.answers = {true};
        QVERIFY(click(editor, QStringLiteral("Delete Battery")));
        QTRY_COMPARE(storedConfigs(world->prefs()).size(), 1);
        // Comparing ids proves that the second battery was the one removed, and not just that one
        // entry is left.
        QCOMPARE(storedConfigs(world->prefs()).first().id, list.first().id);
        QCOMPARE(prompts.messageTexts().last(), QStringLiteral("Battery config removed."));
        QCOMPARE(world->navigator.replaced.last().kind, QStringLiteral("/"));
    }

    // What was typed and not saved is stored when the window closes or the application goes
    // to the background.
    void unsavedEditsSavedOnLeaving_data() {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("window closes") << true;
        QTest::newRow("application inactive") << false;
    }
    void unsavedEditsSavedOnLeaving() {
        QFETCH(bool, closeWindow);
        QMainWindow window;
        window.resize(800, 900);
        // A raw pointer is enough, since the window takes ownership of its central widget. The
        // window is a local, so both are gone before cleanup() releases the theme and the world.
        auto* page = new SettingsPage(world->services(), prompts, *theme);
        window.setCentralWidget(page);
        window.show();
        QVERIFY(togglePanel(page, QStringLiteral("Expand Grid Voltage")));
        QLineEdit* grid = input(page, QStringLiteral("Grid Voltage (V)"));
        grid->selectAll();
        QTest::keyClicks(grid, QStringLiteral("240"));
        // Typing alone must not write anything; otherwise the comparison at the end would prove
        // nothing about leaving.
        QVERIFY(!world->prefs().contains(prefKeys::gridVoltage));
        // The first case closes the real window. The second emits the application's signal
        // directly, as the actual state is not under the test's control.
        if (closeWindow)
            window.close();
        else
            Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        // Compared without waiting on purpose: the value has to be stored before close() or the
        // signal returns, because an application that is quitting may not run its event loop
        // again.
        QCOMPARE(world->prefs().value(prefKeys::gridVoltage), QStringLiteral("240"));
    }

    // The two headers that open a screen do so; their arrows still toggle.
    void headersThatNavigate() {
        auto page = makePage(prompts);
        // Asking for a QLabel picks the title text itself, so the click below lands on the header
        // and not on the arrow.
        auto* title = findByName<QLabel>(page.get(), QStringLiteral("Notification Automations"));
        QVERIFY(title);
        QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
        QCOMPARE(world->navigator.pushed.size(), 1);
        QCOMPARE(world->navigator.pushed.last().kind, QStringLiteral("notificationAutomation"));
        // A click on the title opens the other screen and must leave all panels closed; expanding
        // is left to the arrow.
        QCOMPARE(page->state()->expandedPanelIndex(), std::nullopt);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Notification Automations")));
        // One battery: no Summary panel, so Grid Voltage is 1 and Notification Automations 4.
        QCOMPARE(page->state()->expandedPanelIndex(), std::optional<int>(4));
        QVERIFY(click(page.get(), QStringLiteral("Manage Automations")));
        QCOMPARE(world->navigator.pushed.size(), 2);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Wi-Fi Setup")));
        // Counted as in the note above: Wi-Fi Setup comes directly before Notification
        // Automations.
        QCOMPARE(page->state()->expandedPanelIndex(), std::optional<int>(3));
        QVERIFY(click(page.get(), QStringLiteral("Go to Wi-Fi Setup")));
        QCOMPARE(world->navigator.pushed.last().kind, QStringLiteral("wifiSetup"));
    }

    // The grid voltage input keeps digits, one point and more digits, whatever arrives.
    void gridVoltageFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("kept");
        QTest::newRow("unit typed") << QStringLiteral("230V") << false << QStringLiteral("230");
        // Typed key by key, the text grows to "1.2", the second point is dropped, and the 3 is
        // then added to give "1.23". Pasted in the next row, the text is cut at the second point
        // and gives "1.2".
        QTest::newRow("second point typed") << QStringLiteral("1.2.3") << false << QStringLiteral("1.23");
        QTest::newRow("second point pasted") << QStringLiteral("1.2.3") << true << QStringLiteral("1.2");
        // Pasted text is kept from its start up to the first character that does not fit. Here
        // that is the very first one, so nothing remains.
        QTest::newRow("letters first pasted") << QStringLiteral("V230") << true << QString();
        QTest::newRow("leading point") << QStringLiteral(".5") << false << QStringLiteral(".5");
    }
    void gridVoltageFilter() {
        QFETCH(QString, typed);
        QFETCH(bool, pasted);
        QFETCH(QString, kept);
        auto page = makePage(prompts);
        QVERIFY(togglePanel(page.get(), QStringLiteral("Expand Grid Voltage")));
        QLineEdit* grid = input(page.get(), QStringLiteral("Grid Voltage (V)"));
        QVERIFY(grid);
        // Removes whatever value the field starts with, so that `kept` is the result of the typed
        // text alone.
        grid->selectAll();
        QTest::keyClick(grid, Qt::Key_Backspace);
        if (pasted) {
            // Puts the text in as one piece, which the filter must treat differently from the same
            // characters arriving one by one.
            grid->insert(typed);
            Q_EMIT grid->textEdited(grid->text());
        } else {
            QTest::keyClicks(grid, typed);
        }
        QCOMPARE(grid->text(), kept);
        // The state must take over the filtered text and not the raw input, since the state holds
        // what will be saved.
        QCOMPARE(page->state()->gridVoltageInput(), kept);
    }

    // Real dialogs: open() and awaited; Escape and Enter answer no, the yes button yes.
    void confirmDialogAnswers_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("clickYes");
        QTest::addColumn<bool>("answer");
        // In this table `key` is used only when `clickYes` is false; the last row's 0 is never
        // sent.
        QTest::newRow("escape") << int(Qt::Key_Escape) << false << false;
        QTest::newRow("enter takes the default, no") << int(Qt::Key_Return) << false << false;
        QTest::newRow("yes button") << 0 << true << true;
    }
    void confirmDialogAnswers() {
        QFETCH(int, key);
        QFETCH(bool, clickYes);
        QFETCH(bool, answer);
        QMainWindow window;
        window.resize(600, 400);
        window.show();
        WindowPrompts real(&window);
        // Empty until the dialog has been answered, which keeps "not yet" apart from a plain no.
        std::optional<bool> result;
        // The coroutine's captures live in the lambda object, so the lambda has to be a named
        // variable that outlasts the coroutine. Calling it as a temporary would leave the code
        // after co_await with dangling references.
        auto ask = [&]() -> QCoro::Task<> {
            result = co_await real.confirm(QStringLiteral("Delete Battery"), QStringLiteral("Delete?"),
                                           QStringLiteral("Delete"), QStringLiteral("Cancel"));
        };
        ask();
        QDialog* dialog = nullptr;
        // The dialog is looked up again on each try, because it need not exist yet when ask()
        // returns. The assignment is inside the condition so that `dialog` is set once the wait
        // succeeds.
        QTRY_VERIFY((dialog = window.findChild<QDialog*>()) && dialog->isVisible());
        if (clickYes)
            QVERIFY(click(dialog, QStringLiteral("Delete")));
        else
            QTest::keyClick(dialog, Qt::Key(key));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, answer);
    }

    void messageBarShowsAndLeaves() {
        QMainWindow window;
        window.resize(600, 400);
        window.show();
        WindowPrompts real(&window);
        // The short time of 200 ms keeps the test quick; the bar must still be there for the
        // checks that follow at once.
        real.showMessage(QStringLiteral("Grid voltage saved."), std::chrono::milliseconds(200),
                         MessageTone::plain);
        QVERIFY(real.messageBar());
        QVERIFY(findByName(&window, QStringLiteral("Grid voltage saved.")));
        QVERIFY(real.messageBar()->geometry().bottom() < window.height());
        // messageBar() returns null again when the time has run out, so this waits for the bar to
        // go and not just to be hidden.
        QTRY_VERIFY(!real.messageBar());
    }

    void aboutPanelSaysWhenCloudAccessIsMissing() {
        // Set before the panels are made, since the version line is built from it.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        DeploymentSettings deployment;
        deployment.cloudUrl = QStringLiteral("http://127.0.0.1:9");
        // Never shown: findChild() looks up the object name regardless of visibility, so the
        // label's existence can be tested directly. The second panel is shown because findByName()
        // needs visible widgets.
        AboutUsPanel without(deployment);
        QCOMPARE(without.findChild<QLabel*>(QStringLiteral("CloudAccessMissing")) != nullptr, true);
        deployment.serverToken = QStringLiteral("abcdefghijklmn");
        AboutUsPanel with(deployment);
        QCOMPARE(with.findChild<QLabel*>(QStringLiteral("CloudAccessMissing")), nullptr);
        with.show();
        QVERIFY(findByName(&with, QStringLiteral("Version: 1.4.0")));
        QVERIFY(findByName(&with, QStringLiteral("Cloud server: http://127.0.0.1:9")));
        QVERIFY(findByName(&with, QStringLiteral("View Apache License 2.0")));
    }

    // Where another process records and publishes for this store, the History and Outputs
    // panels say which one, in the words the log uses.
    void panelsNameTheProcessThatMonitors() {
        // Declared before the page is made, so that the panels are built with the other process
        // already known.
        world->env->leaveMonitoringTo(
            QStringLiteral("the Zelvion-BMS Monitor background service (process 4242)"));
        const QString expected =
            QStringLiteral("History, notification rules and outputs are handled by the Zelvion-BMS Monitor "
                           "background service "
                           "(process 4242) on this store; this window shows live figures only.");
        auto page = makePage(prompts, 900, 1300);
        page->addHistoryNote();
        for (const char* panel : {"Outputs", "History"}) {
            QVERIFY(togglePanel(page.get(), QStringLiteral("Expand %1").arg(QLatin1String(panel))));
            // Both panels have a label with this object name, and only the one in the open panel
            // is visible. Collecting the visible texts and expecting exactly one proves that the
            // note is in the right panel and not repeated.
            QStringList shown;
            for (auto* label : page->findChildren<QLabel*>(QStringLiteral("MonitorNote")))
                if (label->isVisible())
                    shown << label->text();
            QCOMPARE(shown, QStringList{expected});
            if (!qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR"))
                shoot(*page, QStringLiteral("settings-monitor-elsewhere-%1.png")
                                 .arg(QString::fromLatin1(panel).toLower()));
            // Closed again before the next round, so that the lookup there does not depend on this
            // panel.
            QVERIFY(togglePanel(page.get(), QStringLiteral("Collapse %1").arg(QLatin1String(panel))));
        }
        // This process monitors: no note.
        world->env->startMonitoring();
        auto own = makePage(prompts);
        // Hidden labels would be found too, so an empty result means that no panel contains the
        // note, not even a closed one.
        QVERIFY(own->findChildren<QLabel*>(QStringLiteral("MonitorNote")).isEmpty());
    }

    // Writes the settings screen's pictures when ZELVION_SCREENSHOT_DIR is set.
    void screenshots() {
        if (qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR"))
            QSKIP("set ZELVION_SCREENSHOT_DIR to write screenshots");
        BatteryConfig a, b;
        a.uniqueCode = QStringLiteral("10458");
        a.batteryId = QStringLiteral("House bank");
        a.isSaved = true;
        b.batteryId = QStringLiteral("Cabin");
        // The second battery has a saved address and no code, so the pictures show both ways of
        // connecting side by side.
        b.connectionMethod = ConnectionMethod::customDNS;
        b.dnsUrl = QStringLiteral("http://") + world->sim->module(1).dnsAddress();
        b.dnsSaved = true;
        world->storeBatteries({a, b});
        world->prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        for (bool dark : {false, true}) {
            // The theme and the application's palette are changed separately, as in init();
            // switching one alone would mix light and dark in the pictures.
            theme->toggleTheme(dark);
            QApplication::setPalette(appTheme::palette(dark));
            const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
            QMainWindow window;
            window.resize(900, 1150);
            // Real prompts on the pictured window, since the message bar and the dialog have to
            // appear in the images. Window, prompts and page are made anew for each theme.
            WindowPrompts real(&window);
            auto* page = new SettingsPage(world->services(), real, *theme);
            window.setCentralWidget(page);
            window.show();
            QTRY_VERIFY(panelsSettled(page));
            shoot(window, QStringLiteral("settings-panels") + suffix);
            QVERIFY(togglePanel(page, QStringLiteral("Expand Battery Configurations")));
            QVERIFY(click(page, QStringLiteral("Expand Battery 2 - Cabin")));
            QTRY_VERIFY(panelsSettled(page));
            shoot(window, QStringLiteral("settings-editor") + suffix);
            QVERIFY(click(page, QStringLiteral("Collapse Battery 2 - Cabin")));
            QTRY_VERIFY(panelsSettled(page));
            {
                // Mid-drag: the first battery lifted and carried half its height down.
                const QList<BatteryConfigItemWidget*> items = editors(*page);
                QWidget* handle = items.first()->dragHandle();
                const QPoint from = handle->rect().center();
                // Half the editor's height and 10 pixels more, so the battery is caught on its way
                // between two places.
                const QPoint to = from + QPoint(0, items.first()->height() / 2 + 10);
                QTest::mousePress(handle, Qt::LeftButton, {}, from);
                QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                                 {});
                QApplication::sendEvent(handle, &move);
                auto* view = page->findChild<BatteryListView*>();
                // Waits for the full lift; an earlier picture would show the card only partly
                // raised.
                QTRY_COMPARE(view->liftElevation(), 11.0);
                shoot(window, QStringLiteral("settings-drag") + suffix);
                // Ends the press before the next panel is opened, so that no drag is still active
                // there.
                QTest::mouseRelease(handle, Qt::LeftButton, {}, from);
            }
            QVERIFY(togglePanel(page, QStringLiteral("Expand Grid Voltage")));
            // Shown before the panels are waited for, so that the message bar is in the same
            // picture as the Grid Voltage panel.
            real.showMessage(QStringLiteral("Grid voltage saved."));
            QTRY_VERIFY(panelsSettled(page));
            shoot(window, QStringLiteral("settings-grid") + suffix);
            QVERIFY(togglePanel(page, QStringLiteral("Expand About Us")));
            QTRY_VERIFY(panelsSettled(page));
            shoot(window, QStringLiteral("settings-about") + suffix);
            std::optional<bool> answered;
            auto ask = [&]() -> QCoro::Task<> {
                answered = co_await real.confirm(
                    QStringLiteral("Delete Battery"),
                    QStringLiteral("Delete this battery configuration?\nThis action cannot be undone."),
                    QStringLiteral("Delete"), QStringLiteral("Cancel"));
            };
            ask();
            QDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = window.findChild<QDialog*>()) && dialog->isVisible());
            QTRY_VERIFY(panelsSettled(page));
            // The dialog is a window of its own and would not be part of a grab of the main
            // window.
            shoot(*dialog, QStringLiteral("settings-dialog") + suffix);
            dialog->reject();
            // The coroutine refers to `answered` and `real`, which end with this pass of the loop,
            // so it has to finish before they do.
            QTRY_VERIFY(answered.has_value());
            // The smaller panels open, each pictured on its own.
            for (const QString& title :
                 {QStringLiteral("Summary Panel Setup"), QStringLiteral("Remote Upgrade Check"),
                  QStringLiteral("Wi-Fi Setup"), QStringLiteral("Notification Automations"),
                  QStringLiteral("Upgrade Firmware")}) {
                QVERIFY(togglePanel(page, QStringLiteral("Expand %1").arg(title)));
                const auto panels = page->findChildren<ExpansionPanel*>();
                // Matched by the panel's title and pictured alone, so the file shows that panel
                // without the rest of the page.
                const auto panel = std::find_if(panels.cbegin(), panels.cend(),
                                                [&title](ExpansionPanel* p) { return p->title() == title; });
                QVERIFY(panel != panels.cend());
                QString name = title.toLower();
                // Each run of characters other than small letters becomes one dash: "Wi-Fi Setup"
                // turns into "wi-fi-setup" and the file is called
                // "settings-wi-fi-setup-light.png".
                name.replace(QRegularExpression(QStringLiteral("[^a-z]+")), QStringLiteral("-"));
                shoot(**panel, QStringLiteral("settings-%1").arg(name) + suffix);
            }
        }
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The include after it is
// needed because a class with Q_OBJECT is defined in a .cpp file, so its generated code has to be
// compiled here.
QTEST_MAIN(TestSettingsPage)
#include "test_settings_page.moc"
