/*
 * Drives the settings screen's state through loading, editing, code checks, saving and deletion,
 * and compares what ends up in the preference store, the message bars, the log and the navigator.
 * A test usually writes preferences first and opens the screen second, because loading takes its
 * working copy from the store at that moment; it then acts on the state and reads the store back.
 * Expected lists mostly go through the application's own encoder, while small row structs carry
 * the data-driven cases. Each test row gets its own world and prompts, and the states opened in a
 * test refer to both, so they must not outlive it.
 */
#include "core/dashboard/main_screen_state.h"
#include "core/settings/settings_page_state.h"
#include "core/telemetry/dashboard_poller.h"
#include "support/log_capture.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

// Sets no id. The tests compare a.id and b.id as distinct, valid ids, so they rely on a
// default-constructed config bringing its own.
BatteryConfig battery(const QString& code, bool isSaved = true, const QString& name = {}) {
    BatteryConfig c;
    c.uniqueCode = code;
    c.batteryId = name;
    c.isSaved = isSaved;
    return c;
}

// dnsSaved follows the trimmed address while dnsUrl keeps the text as given: "   " is stored with
// its blanks but gives dnsSaved = false. The id is a new one here too, so a test that wants to
// change an existing entry has to copy that entry's id over.
BatteryConfig moduleBattery(const QString& dns, bool isSaved, const QString& code = {}) {
    BatteryConfig c = battery(code, isSaved);
    c.connectionMethod = ConnectionMethod::customDNS;
    c.dnsUrl = dns;
    c.dnsSaved = !dns.trimmed().isEmpty();
    return c;
}

// Takes the config by value, so the caller's entry keeps its id and the result differs from it in
// nothing else.
BatteryConfig withId(BatteryConfig c, const QString& id) {
    c.id = id;
    return c;
}

// Keeps the list's order, so comparing two results checks the sequence of entries as well as which
// ones are present.
QStringList idsOf(const QList<BatteryConfig>& configs) {
    QStringList ids;
    for (const BatteryConfig& c : configs)
        ids << c.id;
    return ids;
}

// QUuid reads an id with or without braces, so the braces need a check of their own; text it
// cannot parse, such as "" or "[#1f2a]", gives a null uuid and fails first.
bool isUuidV4(const QString& id) {
    const QUuid uuid(id);
    return !uuid.isNull() && uuid.version() == QUuid::Random && !id.startsWith(u'{');
}

// Uses the application's encoder, so a comparison with it shows which entries were written and in
// what order, but cannot notice a change of the JSON format itself. unreadableEntriesAreKept()
// spells out the text for that.
QString encoded(const QList<BatteryConfig>& configs) {
    return QString::fromUtf8(encodeBatteryConfigs(configs));
}

// A working list to start from, as stored, and what a save makes of it.
struct SaveCase {
    // Entries in stored order. An empty list means that the key is not written at all before the
    // screen opens.
    QList<BatteryConfig> stored;
    QList<int> kept; // positions of the stored entries that a save writes back
    QString connectionMethod;
    // None means that the key must be absent after the save, even though the test puts an old
    // address there beforehand.
    std::optional<QString> customDns;
    QString logLine;
};

// Text typed into the voltage field and what a full save leaves in the store. Input that is no
// number clears the value here, whereas the button of ButtonCase refuses it.
struct GridCase {
    QString input;
    std::optional<QString> stored; // none: the key is removed
};

// A refused input leaves the earlier value alone, so `stored` can be the 230 written before the
// button was used and not something derived from `input`.
struct ButtonCase {
    QString input;
    std::optional<QString> stored; // after the button; none: removed
    QString message;
};

// newIndex names a gap in the list as it was before the move. With three entries, 0 to 3 means
// below the last one: taking entry 0 out shifts the gap to 2, which gives 1, 2, 0.
struct ReorderCase {
    int oldIndex;
    int newIndex;
    QList<int> order; // the original positions, in their new order
};

} // namespace

// QTest::addColumn() accepts types known to Qt's meta-type system, and the macro has to stand at
// global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(BatteryConfig)
Q_DECLARE_METATYPE(std::optional<zsim::FaultKind>)
Q_DECLARE_METATYPE(SaveCase)
Q_DECLARE_METATYPE(GridCase)
Q_DECLARE_METATYPE(ButtonCase)
Q_DECLARE_METATYPE(ReorderCase)

// The settings screen's working copy: loading, saving and the battery list operations, with the
// store, the simulator's code check and recorded message bars.
class TestSettingsPageState : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    // Handed to the settings state by reference, so it has to live as long as any state opened in
    // the test. It is made anew for each test, which lets the tests compare the complete list of
    // messages.
    std::unique_ptr<RecordingPrompts> prompts;
    // Borrowed from the world, which owns it; set in init() once the world has started.
    zsim::SimServer* sim = nullptr;

    // Asks the world each time instead of keeping a reference, so nothing held here can go stale
    // across world->restart().
    Preferences& prefs() { return world->prefs(); }

    // Call it before openSettings(): a state that is already loaded works on its own copy, and its
    // next save replaces what is written here.
    void storeList(const QList<BatteryConfig>& configs) {
        prefs().setValue(prefKeys::batteryConfigs, encoded(configs));
    }

    // A settings screen on top of the dashboard, loaded.
    std::unique_ptr<SettingsPageState> openSettings() {
        // The route must be on the navigator before the screen is used, because deleting an entry
        // can close the screen; the tests then compare the navigator's depth and the route left
        // underneath.
        world->navigator.push(PageRequest::route(QStringLiteral("/settings")));
        auto state = std::make_unique<SettingsPageState>(world->services(), *prompts);
        // Long enough for the simulator's normal and delayed answers. A test that waits for an
        // answer that does not come sets a shorter limit itself.
        state->batteries().setValidationTimeout(5s);
        // Loading already writes: it brings the stored selection of battery ids in line with the
        // entries found. Checks of the untouched store therefore belong before this call.
        state->load();
        return state;
    }

    // Keeps an absent key (none) apart from a stored empty text. Several tests depend on that
    // difference, for example when a value is cleared rather than saved as "".
    std::optional<QString> storedText(const PrefKey<QString>& key) { return prefs().find(key); }
    std::optional<QStringList> storedIds() { return prefs().find(prefKeys::summaryBatteryIds); }

    // Runs the event loop until the check has finished, and returns whether the code was accepted.
    // Tests that act while an answer is still outstanding call onValidateCode() directly and hold
    // on to the task.
    static bool validate(SettingsPageState& state, const QString& id, const QString& code) {
        return QCoro::waitFor(state.batteries().onValidateCode(id, code));
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so nothing stored
    // by one row reaches the next.
    void init() {
        world = std::make_unique<SimWorld>();
        const auto started = world->start();
        // The message argument may be evaluated even when the check passes, so error() is asked
        // for only if the start failed.
        QVERIFY2(started, qPrintable(started ? QString() : started.error()));
        sim = world->sim.get();
        prompts = std::make_unique<RecordingPrompts>();
    }
    // Runs after the test function has returned, when the states local to it, which refer to the
    // prompts and the world's services, are already destroyed.
    void cleanup() {
        prompts.reset();
        world.reset();
    }

    // ---- loading ----

    void freshStoreGivesOneEmptyEntry() {
        // Created before the screen opens because the lines written while loading are checked.
        // Most other tests start capturing after that, so that the first line belongs to the
        // action under test.
        LogCapture log;
        auto state = openSettings();
        QCOMPARE(state->configList().size(), 1);
        const BatteryConfig& only = state->configList().first();
        QVERIFY(isUuidV4(only.id));
        QVERIFY(!isConfigured(only) && !only.isSaved);
        // With a single entry the home battery needs no choice. loadsStoredValues() shows the
        // other side: two entries leave it unset.
        QCOMPARE(state->homeBatteryId(), std::optional<QString>(only.id));
        QCOMPARE(state->batteries().expandedConfigId(), std::nullopt);
        // Nothing is stored yet, so 220 is the fallback. It shows as the saved value too, and the
        // save further down writes it to the store.
        QCOMPARE(state->savedGridVoltage(), QStringLiteral("220"));
        QCOMPARE(state->gridVoltageInput(), QStringLiteral("220"));
        QVERIFY(!state->openOverviewOnStartup());
        // The selection is brought in line at once; the list itself waits for a save.
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{only.id}));
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::nullopt);
        QCOMPARE(log.lines().first(), QStringLiteral("SettingsPage _loadSettings called."));
        QVERIFY(log.contains(QStringLiteral("Added initial empty BatteryConfig with ID: '%1'").arg(only.id)));
        QVERIFY(log.contains(
            QStringLiteral("  Battery 1: ID='%1', UniqueCode='', BatteryId='', isSaved=false").arg(only.id)));
        QVERIFY(log.contains(QStringLiteral("SettingsPage loaded grid voltage: 220")));
        QVERIFY(log.contains(QStringLiteral("SettingsPage loaded open_overview_on_startup: false")));

        state->save();
        // The empty entry on screen is neither configured nor validated, so it is not written. The
        // result is an empty list under the key, not a missing key.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(QStringLiteral("[]")));
        QCOMPARE(storedText(prefKeys::connectionMethod),
                 std::optional<QString>(QStringLiteral("directServer")));
        QCOMPARE(storedText(prefKeys::gridVoltage), std::optional<QString>(QStringLiteral("220")));
        QCOMPARE(prefs().find(prefKeys::openOverviewOnStartup), std::optional<bool>(false));
    }

    void loadsStoredValues() {
        const BatteryConfig a = battery(QStringLiteral("10458"), true, QStringLiteral("Shed"));
        // Differs from a in method, address and validation, so the field comparison below covers
        // more than the defaults.
        const BatteryConfig b =
            moduleBattery(QStringLiteral("http://b.example"), false, QStringLiteral("20231187"));
        storeList({a, b});
        prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        prefs().setValue(prefKeys::openOverviewOnStartup, true);
        // An unknown id and the reverse of the list's order: {gone, b, a} has to come out as {b,
        // a}, which shows that filtering does not sort the ids into list order.
        prefs().setValue(prefKeys::summaryBatteryIds, {QStringLiteral("gone"), b.id, a.id});
        LogCapture log;
        auto state = openSettings();
        QCOMPARE(idsOf(state->configList()), (QStringList{a.id, b.id}));
        QVERIFY(state->configList().at(1).sameFields(b));
        QCOMPARE(state->savedGridVoltage(), QStringLiteral("230"));
        QVERIFY(state->openOverviewOnStartup());
        // Stored order kept, the unknown id dropped, the result written back.
        QCOMPARE(state->batteries().summaryBatteryIds(), (QStringList{b.id, a.id}));
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{b.id, a.id}));
        QCOMPARE(state->homeBatteryId(), std::nullopt); // two entries: the user chooses
        // b counts although isSaved is false: having content is enough to be configured,
        // validation is a separate matter.
        QCOMPARE(state->batteries().configuredCount(), 2);
        QVERIFY(
            log.contains(QStringLiteral("SettingsPage _loadSettings: Raw battery configs from prefs: '%1'")
                             .arg(encoded({a, b}))));
        // Checks just the start of the line, since how the decoded list is printed after it is not
        // fixed here.
        QVERIFY(
            !log.startingWith(QStringLiteral("SettingsPage _loadSettings: Decoded JSON list: ")).isEmpty());
        QVERIFY(log.contains(
            QStringLiteral("SettingsPage _loadSettings: Loaded config at index 1 has valid ID: '%1'")
                .arg(b.id)));
        QVERIFY(log.contains(
            QStringLiteral("  Battery 1: ID='%1', UniqueCode='10458', BatteryId='Shed', isSaved=true")
                .arg(a.id)));
        QVERIFY(log.contains(QStringLiteral("SettingsPage loaded open_overview_on_startup: true")));
    }

    // An empty stored selection stands for all batteries and is filled in list order. This applies
    // to the selection as stored: one that becomes empty because its ids are unknown stays empty,
    // as invalidIdsAreReplaced() shows.
    void emptyStoredSelectionTakesEveryEntry() {
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        prefs().setValue(prefKeys::summaryBatteryIds, QStringList());
        auto state = openSettings();
        QCOMPARE(state->batteries().summaryBatteryIds(), (QStringList{a.id, b.id}));
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{a.id, b.id}));
    }

    // An id that is empty or not a UUID is replaced on loading, and the entry keeps its other
    // fields. The new ids live in the working copy until a save writes them.
    void invalidIdsAreReplaced() {
        const BatteryConfig good = battery(QStringLiteral("10458"));
        const BatteryConfig empty = withId(battery(QStringLiteral("20231187")), QString());
        const BatteryConfig placeholder =
            withId(battery(QStringLiteral("20231188")), QStringLiteral("[#1f2a]"));
        // The good entry sits between the two bad ones, so the test also sees that the logged
        // positions are 0 and 2 and that a valid id is left alone.
        storeList({empty, good, placeholder});
        // The selection named only the ids that are replaced.
        prefs().setValue(prefKeys::summaryBatteryIds, {QString(), QStringLiteral("[#1f2a]")});
        LogCapture log;
        auto state = openSettings();
        // Refers to the state's own list, so the comparison after the save uses the corrected ids.
        const QList<BatteryConfig>& list = state->configList();
        QCOMPARE(list.size(), 3);
        QVERIFY(isUuidV4(list.at(0).id));
        QCOMPARE(list.at(1).id, good.id);
        QVERIFY(isUuidV4(list.at(2).id));
        QCOMPARE(list.at(2).uniqueCode, QStringLiteral("20231188")); // every other field kept
        QVERIFY(list.at(2).isSaved);
        QVERIFY(log.contains(
            QStringLiteral("SettingsPage _loadSettings: Correcting missing/invalid ID for config at "
                           "index 0. Old ID: '', New ID: '%1'")
                .arg(list.at(0).id)));
        QVERIFY(log.contains(
            QStringLiteral("SettingsPage _loadSettings: Correcting missing/invalid ID for config at "
                           "index 2. Old ID: '[#1f2a]', New ID: '%1'")
                .arg(list.at(2).id)));
        // The stored selection had two ids, so it does not count as "take all". Neither matches an
        // entry once the ids are replaced, and the old ids are not translated to the new ones,
        // which leaves an empty selection.
        QCOMPARE(state->batteries().summaryBatteryIds(), QStringList());
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList()));
        // The corrected ids reach the store with the next save.
        QCOMPARE(storedText(prefKeys::batteryConfigs),
                 std::optional<QString>(encoded({empty, good, placeholder})));
        state->save();
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded(list)));
    }

    // Covers text that is no JSON, valid JSON whose root is not a list, and an empty text. The
    // last one is reported as a decoding error as well, unlike an absent key, which
    // freshStoreGivesOneEmptyEntry() covers.
    void undecodableListStartsOver_data() {
        QTest::addColumn<QString>("raw");
        QTest::newRow("not json") << QStringLiteral("[{\"id\":");
        QTest::newRow("an object") << QStringLiteral("{\"id\":\"a\"}");
        QTest::newRow("empty text") << QString();
    }
    void undecodableListStartsOver() {
        QFETCH(QString, raw);
        prefs().setValue(prefKeys::batteryConfigs, raw);
        // Names the id found in the "an object" row. Nothing is salvaged from that object, so the
        // id is unknown and drops out of the selection in all three rows.
        prefs().setValue(prefKeys::summaryBatteryIds, {QStringLiteral("a")});
        LogCapture log;
        auto state = openSettings();
        QCOMPARE(state->configList().size(), 1);
        QVERIFY(!isConfigured(state->configList().first()));
        // Guards against the object's own id being taken over for the new entry.
        QVERIFY(state->configList().first().id != QLatin1String("a"));
        QCOMPARE(log.startingWith(QStringLiteral("Error decoding battery_configs in SettingsPage: ")).size(),
                 1);
        QVERIFY(log.anyContains(QStringLiteral("Added initial empty BatteryConfig with ID: ")));
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList()));
        // Left alone until the next save, which overwrites it.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(raw));
        // Replaces the undecodable text with an empty list: the starting entry that was added in
        // its place has no content to store.
        state->save();
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(QStringLiteral("[]")));
    }

    // An entry the editor cannot read is left out of the list shown and written back where it was
    // stored; the readable ones keep members this version does not know.
    void unreadableEntriesAreKept() {
        // Four elements, two of them readable. The number 7 is no object, and {"isSaved":"yes"}
        // has a text where a boolean is needed; both lie between the readable entries "a" and "c".
        const QString raw = QStringLiteral(
            "[{\"id\":\"a\",\"uniqueCode\":\"1\",\"isSaved\":true},7,{\"isSaved\":\"yes\",\"id\":\"b\"},"
            "{\"id\":\"c\",\"uniqueCode\":\"3\",\"isSaved\":true,\"name\":\"Shed\"}]");
        prefs().setValue(prefKeys::batteryConfigs, raw);
        LogCapture log;
        auto state = openSettings();
        QStringList ids;
        for (const BatteryConfig& c : state->configList())
            ids << c.id;
        QCOMPARE(ids, (QStringList{"a", "c"}));
        // One error line for each unreadable element, while the rest of the list still loads.
        QCOMPARE(log.startingWith(QStringLiteral("Error decoding battery_configs in SettingsPage: ")).size(),
                 2);
        state->save();
        // Spelled out in full because the exact text matters: fields missing from the readable
        // entries appear with their defaults, the unknown "name" follows the known members, and
        // the unreadable elements stay at positions 1 and 2 with their own member order.
        const QString expected = QStringLiteral(
            "[{\"id\":\"a\",\"uniqueCode\":\"1\",\"batteryId\":\"\",\"isSaved\":true,\"connectionMethod\":0,"
            "\"dnsUrl\":\"\",\"dnsSaved\":false},7,{\"isSaved\":\"yes\",\"id\":\"b\"},"
            "{\"id\":\"c\",\"uniqueCode\":\"3\",\"batteryId\":\"\",\"isSaved\":true,\"connectionMethod\":0,"
            "\"dnsUrl\":\"\",\"dnsSaved\":false,\"name\":\"Shed\"}]");
        QCOMPARE(storedText(prefKeys::batteryConfigs).value_or(QString()), expected);

        // Removing the first entry moves the kept ones up with the rest; they stay at their
        // positions as far as the list reaches.
        auto again = openSettings();
        QCOMPARE(again->configList().size(), 2);
        // The delete writes the list by itself; saving once more on the next line must not repeat
        // or move the kept elements.
        again->batteries().onDeleteConfig(QStringLiteral("a"));
        again->save();
        // With "a" gone, "c" is the whole readable list and takes position 0. The kept elements
        // belonged at 1 and 2 and can still go there, so the order changes from a, 7, b, c to c,
        // 7, b.
        const QString shorter = QStringLiteral(
            "[{\"id\":\"c\",\"uniqueCode\":\"3\",\"batteryId\":\"\",\"isSaved\":true,\"connectionMethod\":0,"
            "\"dnsUrl\":\"\",\"dnsSaved\":false,\"name\":\"Shed\"},7,{\"isSaved\":\"yes\",\"id\":\"b\"}]");
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(shorter));
    }

    // ---- saving ----

    void saveDerivesGlobalSettings_data() {
        // The rows fix how one global connection is derived from many entries: a validated entry
        // decides ahead of an unvalidated one, and an unvalidated one decides when there is no
        // other. They also fix which entries are written at all.
        QTest::addColumn<SaveCase>("row");
        const QString direct = QStringLiteral("directServer");
        const QString dns = QStringLiteral("http://b.example");
        QTest::newRow("nothing stored") << SaveCase{
            {},
            {},
            direct,
            {},
            QStringLiteral("SettingsPage global settings saved: Direct Server (no valid configs)")};
        // The DNS entry comes first but is not validated, so the validated direct entry below it
        // sets the method. Both are still written.
        QTest::newRow("validated direct after unvalidated dns")
            << SaveCase{{moduleBattery(dns, false), battery(QStringLiteral("10458"))},
                        {0, 1},
                        direct,
                        {},
                        QStringLiteral("Global settings saved: Direct Server")};
        // The address is passed on as typed, with its blanks. Trimming serves the question of
        // whether there is an address, not the value that is stored.
        QTest::newRow("only an unvalidated dns entry")
            << SaveCase{{moduleBattery(QStringLiteral(" http://b.example/ "), false)},
                        {0},
                        QStringLiteral("custom"),
                        QStringLiteral(" http://b.example/ "),
                        QStringLiteral("Global settings saved: custom DNS =  http://b.example/ ")};
        QTest::newRow("validated dns after unvalidated direct") << SaveCase{
            {battery(QStringLiteral("1"), false, QStringLiteral("Garage")), moduleBattery(dns, true)},
            {0, 1},
            QStringLiteral("custom"),
            dns,
            QStringLiteral("Global settings saved: custom DNS = http://b.example")};
        // The entry is validated and uses the DNS method, yet an address of blanks counts as none,
        // so the method falls back to the direct server and the DNS key goes away.
        QTest::newRow("dns method with a blank address")
            << SaveCase{{moduleBattery(QStringLiteral("   "), true, QStringLiteral("10458"))},
                        {0},
                        direct,
                        {},
                        QStringLiteral("Global settings saved: Direct Server")};
        // An entry that is neither validated nor filled in is dropped, and a code of two blanks is
        // as good as no code. Of the three entries only the middle one, with 10458, is written.
        QTest::newRow("entries without content are dropped")
            << SaveCase{{battery({}, false), battery(QStringLiteral("10458"), false),
                         battery(QStringLiteral("  "), false)},
                        {1},
                        direct,
                        {},
                        QStringLiteral("Global settings saved: Direct Server")};
        // Being validated is enough to be kept, even with an empty code. This is the counterpart
        // to the first entry of the row above.
        QTest::newRow("a validated entry is kept without content") << SaveCase{
            {battery({}, true)}, {0}, direct, {}, QStringLiteral("Global settings saved: Direct Server")};
    }
    void saveDerivesGlobalSettings() {
        QFETCH(SaveCase, row);
        if (!row.stored.isEmpty())
            storeList(row.stored);
        // Left over from an earlier choice, so the rows that end with the direct server prove that
        // the save removes the key and does not merely leave it unset.
        prefs().setValue(prefKeys::customDns, QStringLiteral("http://old.example"));
        auto state = openSettings();
        LogCapture log;
        state->save();
        // Expected list built from positions in the stored one, so it carries the same ids and
        // fields.
        QList<BatteryConfig> kept;
        for (int i : row.kept)
            kept << row.stored.at(i);
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded(kept)));
        QCOMPARE(storedText(prefKeys::connectionMethod), std::optional<QString>(row.connectionMethod));
        QCOMPARE(storedText(prefKeys::customDns), row.customDns);
        QCOMPARE(log.lines().first(), QStringLiteral("SettingsPage _saveSettings called."));
        QVERIFY(log.contains(
            QStringLiteral("SettingsPage saved %1 battery configs: %2").arg(kept.size()).arg(encoded(kept))));
        QVERIFY2(log.contains(row.logLine), qPrintable(log.lines().join(u'\n')));
        // The global settings are logged before the closing line of the battery part, which fixes
        // the order of the two steps within a save.
        QVERIFY(log.indexOf(QStringLiteral("Battery configurations saved.")) > log.indexOf(row.logLine));
        QCOMPARE(log.lines().last(), QStringLiteral("SettingsPage All settings saved."));
        // The dashboard reads what was written.
        world->env->globals().loadGlobalSettings();
        // One side is an enum value and the other the stored text, so both are reduced to "custom
        // or not" before comparing.
        QCOMPARE(world->env->globals().connectionMethod == ConnectionMethod::customDNS,
                 row.connectionMethod == QLatin1String("custom"));
    }

    // A save takes any finite number, zero included, and stores the trimmed text as typed: " 230.5
    // " becomes "230.5", while ".5" is not rewritten as "0.5".
    void saveStoresTheGridVoltageWhenItIsANumber_data() {
        QTest::addColumn<GridCase>("row");
        QTest::newRow("whole number") << GridCase{QStringLiteral("230"), QStringLiteral("230")};
        QTest::newRow("trimmed decimal") << GridCase{QStringLiteral(" 230.5 "), QStringLiteral("230.5")};
        // Differs from the button, which refuses 0; see gridVoltageButton_data().
        QTest::newRow("zero is kept by a save") << GridCase{QStringLiteral("0"), QStringLiteral("0")};
        QTest::newRow("leading point") << GridCase{QStringLiteral(".5"), QStringLiteral(".5")};
        QTest::newRow("empty") << GridCase{QString(), std::nullopt};
        QTest::newRow("blank") << GridCase{QStringLiteral("   "), std::nullopt};
        QTest::newRow("a lone point") << GridCase{QStringLiteral("."), std::nullopt};
        QTest::newRow("text") << GridCase{QStringLiteral("230V"), std::nullopt};
        QTest::newRow("infinity") << GridCase{QStringLiteral("inf"), std::nullopt};
    }
    void saveStoresTheGridVoltageWhenItIsANumber() {
        QFETCH(GridCase, row);
        auto state = openSettings();
        state->setGridVoltageInput(row.input);
        LogCapture log;
        state->save();
        QCOMPARE(storedText(prefKeys::gridVoltage), row.stored);
        // The screen started with the fallback 220. After input that is not accepted, the saved
        // value is an empty text and not the fallback again.
        QCOMPARE(state->savedGridVoltage(), row.stored.value_or(QString()));
        QVERIFY(log.contains(row.stored
                                 ? QStringLiteral("SettingsPage grid voltage saved: %1").arg(*row.stored)
                                 : QStringLiteral("SettingsPage grid voltage cleared (empty or invalid).")));
    }

    void gridVoltageButton_data() {
        QTest::addColumn<ButtonCase>("row");
        QTest::newRow("positive") << ButtonCase{QStringLiteral(" 120 "), QStringLiteral("120"),
                                                QStringLiteral("Grid voltage saved.")};
        QTest::newRow("empty clears")
            << ButtonCase{QString(), std::nullopt, QStringLiteral("Grid voltage cleared.")};
        // Zero and a lone point leave the stored 230 as it was and show the same message. An empty
        // field counts as a wish to clear and removes the key.
        QTest::newRow("zero refused")
            << ButtonCase{QStringLiteral("0"), QStringLiteral("230"),
                          QStringLiteral("Please enter a valid positive number for voltage.")};
        QTest::newRow("a lone point refused")
            << ButtonCase{QStringLiteral("."), QStringLiteral("230"),
                          QStringLiteral("Please enter a valid positive number for voltage.")};
    }
    void gridVoltageButton() {
        QFETCH(ButtonCase, row);
        // An earlier value is needed to tell the outcomes apart: replaced by 120, removed, or
        // still 230.
        prefs().setValue(prefKeys::gridVoltage, QStringLiteral("230"));
        auto state = openSettings();
        state->setGridVoltageInput(row.input);
        state->saveGridVoltage();
        QCOMPARE(storedText(prefKeys::gridVoltage), row.stored);
        QCOMPARE(prompts->messageTexts(), QStringList{row.message});
        QCOMPARE(prompts->messages.first().duration, 4000ms);
    }

    void screenEditsAreSaved() {
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        auto state = openSettings();
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{a.id, b.id}));
        // Each tick of the selection reaches the store right away, with no explicit save in
        // between.
        state->batteries().setSummarySelected(a.id, false);
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{b.id}));
        state->batteries().setSummarySelected(a.id, true);
        // The second selection of the same id must not add it twice. Re-selecting also appends: a
        // came first at the start and stands after b now.
        state->batteries().setSummarySelected(a.id, true);
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{b.id, a.id}));
        state->setOpenOverviewOnStartup(true);
        QCOMPARE(prefs().find(prefKeys::openOverviewOnStartup), std::optional<bool>(true));
        state->setHomeBatteryId(b.id);
        QCOMPARE(state->homeBatteryId(), std::optional<QString>(b.id));
        // A deleted entry's id stays selected until the next load filters it.
        state->batteries().onDeleteConfig(b.id);
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{b.id, a.id}));
        // The deleted entry was the home battery, so the choice is cleared. The remaining entry
        // does not take over, although there is just one left.
        QCOMPARE(state->homeBatteryId(), std::nullopt);
        // Loading again drops b, which no longer has an entry, so {b, a} in the store becomes {a}.
        auto reopened = openSettings();
        QCOMPARE(storedIds(), std::optional<QStringList>(QStringList{a.id}));
    }

    // A change of the battery list writes the whole working copy: the grid voltage typed but not
    // yet saved goes with it. Choosing the home battery writes nothing.
    void listEditsSaveTheWholeWorkingCopy_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("writes");
        // The names serve as row titles and as the keys that select the branch in the test. A name
        // without a branch of its own would end up in the last one, which sets the home battery
        // and expects no write.
        for (const char* edit : {"add", "change", "validate", "done", "reorder", "summary", "delete"})
            QTest::newRow(edit) << QString::fromLatin1(edit) << true;
        QTest::newRow("home") << QStringLiteral("home") << false;
    }
    void listEditsSaveTheWholeWorkingCopy() {
        QFETCH(QString, edit);
        QFETCH(bool, writes);
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        auto state = openSettings();
        // Serves as the marker for a full save. The voltage is typed but not saved, and its key is
        // absent at first, so 231 can appear in the store only if the edit wrote the whole working
        // copy.
        state->setGridVoltageInput(QStringLiteral("231"));
        BatteryListState& list = state->batteries();
        if (edit == QLatin1String("add")) {
            list.addBattery();
        } else if (edit == QLatin1String("change")) {
            // A copy with the same id, since the change is matched to its entry by id.
            BatteryConfig named = a;
            named.batteryId = QStringLiteral("Shed");
            list.onConfigChanged(named);
        } else if (edit == QLatin1String("validate")) {
            QVERIFY(validate(*state, a.id, QStringLiteral("10458")));
        } else if (edit == QLatin1String("done")) {
            list.finishEditing();
        } else if (edit == QLatin1String("reorder")) {
            // Moves entry 0 below entry 1, a real change of order; with two entries, a target of 1
            // would drop it where it was.
            list.reorderConfigs(0, 2);
        } else if (edit == QLatin1String("summary")) {
            list.setSummarySelected(a.id, false);
        } else if (edit == QLatin1String("delete")) {
            list.onDeleteConfig(b.id);
        } else {
            list.setHomeBatteryId(b.id);
        }
        QCOMPARE(storedText(prefKeys::gridVoltage),
                 writes ? std::optional<QString>(QStringLiteral("231")) : std::nullopt);
    }

    // After a restart the dashboard combines what was chosen here: one battery of two (a list of
    // one id, which the file holds as a plain text), with the overview open on start.
    void overviewSelectionSurvivesARestart() {
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        {
            // The inner block ends the settings state before the restart, so that nothing still
            // works with the services of the world as it was before.
            auto state = openSettings();
            state->batteries().setSummarySelected(a.id, false);
            state->setOpenOverviewOnStartup(true);
        }
        world->restart();
        MainScreenState dashboard(world->services());
        // Far longer than the test runs, so the figures compared below come from a single cycle
        // and are not replaced by a later one.
        dashboard.setFetchPeriod(1h);
        // Connected before start(), so the end of the first cycle cannot be missed.
        QSignalSpy cycle(&dashboard, &MainScreenState::cycleFinished);
        dashboard.start();
        QVERIFY(cycle.wait(10000));
        QVERIFY(dashboard.isSummaryPanelExpanded());
        // Both batteries are polled although only b is selected: the selection decides what goes
        // into the summary, not what is fetched.
        QCOMPARE(dashboard.poller().connectedFlags(), (QList<bool>{true, true}));
        const QJsonObject first = dashboard.poller().batteryData().at(0).toObject();
        const QJsonObject second = dashboard.poller().batteryData().at(1).toObject();
        // Precondition for the checks below: if both batteries reported the same power, a summary
        // taken from the wrong one would look right.
        QVERIFY(first.value(QStringLiteral("power")) != second.value(QStringLiteral("power")));
        const telemetry::SystemSummary& summary = dashboard.summary();
        QVERIFY(summary.hasData);
        // Index 1 is b, the one left selected, so the summary has to equal its figures and must
        // not mix in those of a.
        QCOMPARE(summary.power, second.value(QStringLiteral("power")).toDouble());
        QCOMPARE(summary.soc, second.value(QStringLiteral("state_of_charge")).toDouble());
    }

    // ---- battery list operations ----

    void addBatteryPutsAnEmptyEntryOnTop() {
        const BatteryConfig a = battery(QStringLiteral("10458"));
        storeList({a});
        auto state = openSettings();
        // Watches from before the action, so the single count below belongs to addBattery().
        QSignalSpy scrolled(state.get(), &SettingsPageState::scrollToTopRequested);
        state->batteries().addBattery();
        QCOMPARE(state->configList().size(), 2);
        // Refers into the list, so it holds until the list changes again; the checks below only
        // read.
        const BatteryConfig& added = state->configList().first();
        QVERIFY(isUuidV4(added.id) && !isConfigured(added));
        QCOMPARE(state->batteries().expandedConfigId(), std::optional<QString>(added.id));
        // Adding also opens the panel that holds the batteries; no panel was expanded before.
        QCOMPARE(state->expandedPanelIndex(), std::optional<int>(SettingsPageState::kBatteryPanelIndex));
        QCOMPARE(scrolled.size(), 1);
        // Saved, but the new entry has nothing to store yet.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded({a})));
        QVERIFY(prompts->messages.isEmpty());
    }

    void twentyFirstBatteryIsRefused() {
        QList<BatteryConfig> nineteen;
        // Codes 30000 to 30018. Nineteen are stored so that one more can be added on screen and
        // the one after that reaches the limit.
        for (int i = 0; i < 19; ++i)
            nineteen << battery(QString::number(30000 + i));
        storeList(nineteen);
        auto state = openSettings();
        state->batteries().addBattery(); // the twentieth, still empty
        QCOMPARE(state->configList().size(), 20);
        QVERIFY(prompts->messages.isEmpty());
        // Remembered to show that the refused attempt neither adds a new entry on top nor swaps
        // the existing one.
        const QString twentieth = state->configList().first().id;
        state->batteries().addBattery();
        QCOMPARE(state->configList().size(), 20);
        QCOMPARE(state->configList().first().id, twentieth);
        QCOMPARE(prompts->messageTexts(),
                 QStringList{QStringLiteral("You can configure up to 20 batteries.")});
        // The twentieth counts towards the limit of 20 but, being empty, is not in the store,
        // which still holds the nineteen.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded(nineteen)));
    }

    void doneMovesAValidatedNewBatteryToTheEnd_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("movesToEnd");
        // The outcome hangs on the simulator: it accepts the first code and does not know the
        // second.
        QTest::newRow("validated") << QStringLiteral("20231188") << true;
        QTest::newRow("rejected") << QStringLiteral("77777") << false;
    }
    void doneMovesAValidatedNewBatteryToTheEnd() {
        QFETCH(QString, code);
        QFETCH(bool, movesToEnd);
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        auto state = openSettings();
        state->batteries().addBattery();
        // The id is copied, not referenced, because the entry moves within the list before it is
        // looked for again.
        const QString added = state->configList().first().id;
        // The editor hands over its name, then asks for the code to be checked.
        BatteryConfig named = state->configList().first();
        named.batteryId = QStringLiteral("Roof");
        state->batteries().onConfigChanged(named);
        QCOMPARE(validate(*state, added, code), movesToEnd);
        // A rejected code is not put into the entry. The new entry had none, so its code stays
        // empty.
        QCOMPARE(state->configList().first().uniqueCode, movesToEnd ? code : QString());
        // Made after addBattery(), which asks for scrolling as well; the one signal counted here
        // comes from finishEditing().
        QSignalSpy scrolled(state.get(), &SettingsPageState::scrollToTopRequested);
        state->batteries().finishEditing();
        QCOMPARE(scrolled.size(), 1);
        QCOMPARE(state->batteries().expandedConfigId(), std::nullopt);
        // A new entry stays on top until its code is validated, and moves below a and b when
        // editing ends. With the rejected code, "done" leaves the order as it is.
        const QStringList expected =
            movesToEnd ? QStringList{a.id, b.id, added} : QStringList{added, a.id, b.id};
        QCOMPARE(idsOf(state->configList()), expected);
        // The whole list is written in both rows. Even the rejected entry has content to store,
        // the name "Roof", though it has no code.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded(state->configList())));
    }

    void reorder_data() {
        QTest::addColumn<ReorderCase>("row");
        // The target counts gaps before the entry is taken out. 0 to 2 puts the first entry
        // between the other two (1, 0, 2), and 1 to 2 is the gap right below entry 1, so nothing
        // moves.
        QTest::newRow("first below the last") << ReorderCase{0, 3, {1, 2, 0}};
        QTest::newRow("last to the top") << ReorderCase{2, 0, {2, 0, 1}};
        QTest::newRow("first below the second") << ReorderCase{0, 2, {1, 0, 2}};
        QTest::newRow("dropped where it was") << ReorderCase{1, 2, {0, 1, 2}};
        // An old index past the end and a negative new index both leave the order alone.
        QTest::newRow("out of range") << ReorderCase{3, 0, {0, 1, 2}};
        QTest::newRow("negative") << ReorderCase{0, -1, {0, 1, 2}};
    }
    void reorder() {
        QFETCH(ReorderCase, row);
        const QList<BatteryConfig> stored{battery(QStringLiteral("10458")),
                                          battery(QStringLiteral("20231187")),
                                          battery(QStringLiteral("20231188"))};
        storeList(stored);
        auto state = openSettings();
        LogCapture log;
        state->batteries().reorderConfigs(row.oldIndex, row.newIndex);
        QList<BatteryConfig> expected;
        for (int i : row.order)
            expected << stored.at(i);
        QCOMPARE(idsOf(state->configList()), idsOf(expected));
        // Holds for refused moves too: the expected order is then the original one, which is what
        // was stored at the start.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded(expected)));
        // The call is logged with the indexes as given, ahead of any range check, so a refused
        // move leaves its trace as well.
        QCOMPARE(log.lines().first(),
                 QStringLiteral("SettingsPage Battery Reorder called: oldIndex=%1, newIndex=%2")
                     .arg(row.oldIndex)
                     .arg(row.newIndex));
    }

    void reorderKeepsTheActiveEntry() {
        storeList({battery(QStringLiteral("10458")), battery(QStringLiteral("20231187"))});
        auto state = openSettings();
        state->batteries().addBattery();
        const QString added = state->configList().first().id;
        LogCapture log;
        // After addBattery() the list has three entries with the new one at 0, so target 3 is the
        // gap at the end.
        state->batteries().reorderConfigs(0, 3);
        QCOMPARE(state->configList().last().id, added);
        // The active entry is remembered by id and not by position, so it stays open wherever it
        // lands.
        QCOMPARE(state->batteries().expandedConfigId(), std::optional<QString>(added));
        // Compares just the first three lines, because the save that follows logs more of its own.
        QCOMPARE(
            log.lines().mid(0, 3),
            (QStringList{QStringLiteral("SettingsPage Battery Reorder called: oldIndex=0, newIndex=3"),
                         QStringLiteral("SettingsPage Expanded battery item found after reorder, keeping "
                                        "expanded (ID: %1).")
                             .arg(added),
                         QStringLiteral("SettingsPage Battery Reorder complete. Saving new order...")}));
    }

    void configChangeReplacesTheEntry() {
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        auto state = openSettings();
        BatteryConfig changed =
            moduleBattery(QStringLiteral("http://b.example"), true, QStringLiteral("20231187"));
        // moduleBattery() gives an id of its own; without b's id the change would not find its
        // entry.
        changed.id = b.id;
        state->batteries().onConfigChanged(changed);
        QVERIFY(state->configList().at(1).sameFields(changed));
        QCOMPARE(state->batteries().expandedConfigId(), std::optional<QString>(b.id));
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded({a, changed})));
        // Both entries are validated now, and the first of them, a, uses the direct server.
        // Changing b to DNS therefore does not move the global method.
        QCOMPARE(storedText(prefKeys::connectionMethod),
                 std::optional<QString>(QStringLiteral("directServer")));
        // An unknown id changes nothing.
        state->batteries().onConfigChanged(battery(QStringLiteral("5")));
        QCOMPARE(idsOf(state->configList()), (QStringList{a.id, b.id}));
        // Nor does a change after the screen closed.
        state->screenClosed();
        changed.batteryId = QStringLiteral("Late");
        state->batteries().onConfigChanged(changed);
        // Still empty: the name "Late" came after the screen was closed and was dropped.
        QCOMPARE(state->configList().at(1).batteryId, QString());
    }

    // ---- code validation ----

    void validCodeIsStored() {
        // A stored cloud address elsewhere does not redirect the code check.
        prefs().setValue(prefKeys::baseUrl, QStringLiteral("http://127.0.0.1:9"));
        // Starts unvalidated, with another code and a name, so the checks can tell that validation
        // sets the code and the flag and leaves the name alone.
        const BatteryConfig entry = battery(QStringLiteral("1"), false, QStringLiteral("Shed"));
        storeList({entry});
        auto state = openSettings();
        LogCapture log;
        QVERIFY(validate(*state, entry.id, QStringLiteral("10458")));
        const BatteryConfig& now = state->configList().first();
        QVERIFY(now.isSaved);
        QCOMPARE(now.uniqueCode, QStringLiteral("10458"));
        QCOMPARE(now.batteryId, QStringLiteral("Shed"));
        // A successful check saves by itself; no explicit save is called in this test.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded({now})));
        QCOMPARE(log.lines().first(),
                 QStringLiteral("🟠 _onValidateCode for ID %1, code '10458'").arg(entry.id));
        QVERIFY(log.contains(QStringLiteral("✅ Code valid — saving")));
        QVERIFY(prompts->messages.isEmpty());
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/validate_code.php")).size(), 1);
        // Neither the access token nor the server's address may show up in the log, so each
        // captured line is checked against both.
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(sim->token()), qPrintable(line));
            QVERIFY2(!line.contains(sim->cloudUrl().toString()), qPrintable(line));
        }
    }

    void rejectedCodeUnvalidatesAndKeepsTheOldCode_data() {
        // No fault means that the simulator answers normally, and 99999 is simply unknown to it.
        QTest::addColumn<std::optional<zsim::FaultKind>>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown code")
            << std::optional<zsim::FaultKind>() << QStringLiteral("Battery code not found.");
        QTest::newRow("server error")
            << std::optional<zsim::FaultKind>(zsim::FaultKind::status) << QStringLiteral("Server error 500");
        // A request that runs into the time limit is shown with the same message as a real status
        // 500.
        QTest::newRow("no answer") << std::optional<zsim::FaultKind>(zsim::FaultKind::hang)
                                   << QStringLiteral("Server error 500");
    }
    void rejectedCodeUnvalidatesAndKeepsTheOldCode() {
        QFETCH(std::optional<zsim::FaultKind>, fault);
        QFETCH(QString, message);
        if (fault)
            sim->addFault({zsim::Endpoint::validate, *fault});
        // Starts as validated, so the loss of the flag is visible. The old code stays in place
        // rather than being replaced by the rejected 99999.
        const BatteryConfig entry = battery(QStringLiteral("10458"), true);
        storeList({entry});
        auto state = openSettings();
        // Shortens the 5 s set by openSettings(), so the row without an answer ends quickly.
        state->batteries().setValidationTimeout(300ms);
        LogCapture log;
        QVERIFY(!validate(*state, entry.id, QStringLiteral("99999")));
        const BatteryConfig& now = state->configList().first();
        QVERIFY(!now.isSaved);
        QCOMPARE(now.uniqueCode, QStringLiteral("10458"));
        QCOMPARE(prompts->messageTexts(), QStringList{message});
        QVERIFY(log.contains(QStringLiteral("❌ Code invalid — showing message")));
        // Nothing stored by the check itself.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded({entry})));
    }

    // The id is looked up before anything is sent: the server sees no request, no message appears,
    // and the result is false.
    void unknownIdIsNotChecked() {
        auto state = openSettings();
        LogCapture log;
        QVERIFY(!validate(*state, QStringLiteral("nope"), QStringLiteral("10458")));
        QVERIFY(log.contains(QStringLiteral("🔴 Unknown config ID: nope")));
        QVERIFY(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/validate_code.php")).isEmpty());
        QVERIFY(prompts->messages.isEmpty());
    }

    void answerAfterTheScreenClosedChangesNothing() {
        // Holds the answer back for a while, so the screen can close while the check is still
        // under way.
        sim->addFault({zsim::Endpoint::validate, zsim::FaultKind::delay, QStringLiteral("300")});
        const BatteryConfig entry = battery(QStringLiteral("1"), false);
        storeList({entry});
        auto state = openSettings();
        // A QCoro task starts running at once and continues up to its first wait, so the check is
        // already in progress when the screen closes on the next line.
        auto check = state->batteries().onValidateCode(entry.id, QStringLiteral("99999"));
        state->screenClosed();
        // The task can be moved but not copied. The rejection would normally show a message; with
        // the screen closed, neither the entry nor the prompts may change.
        QVERIFY(!QCoro::waitFor(std::move(check)));
        QCOMPARE(state->configList().first().uniqueCode, QStringLiteral("1"));
        QVERIFY(prompts->messages.isEmpty());
    }

    void answerForAResetEntryDoesNotBringItBack() {
        sim->addFault({zsim::Endpoint::validate, zsim::FaultKind::delay, QStringLiteral("300")});
        const BatteryConfig only = battery(QStringLiteral("1"), false, QStringLiteral("Shed"));
        storeList({only});
        auto state = openSettings();
        // Uses a code the server accepts, the harder case here: an accepted code is normally
        // written into its entry and saved.
        auto check = state->batteries().onValidateCode(only.id, QStringLiteral("10458"));
        // The only entry is reset under a new id while the server is still thinking.
        state->batteries().onDeleteConfig(only.id);
        // The reset leaves the screen open, so the rule for closed screens does not apply. What
        // keeps the late answer out is that its id is no longer in the list.
        QVERIFY(state->isShown());
        // True although nothing is stored: the result reports the server's answer, not whether an
        // entry took it.
        QVERIFY(QCoro::waitFor(std::move(check)));
        QCOMPARE(state->configList().size(), 1);
        const BatteryConfig& fresh = state->configList().first();
        QVERIFY(fresh.id != only.id);
        QVERIFY(!fresh.isSaved && fresh.uniqueCode.isEmpty());
        // The reset itself saved an empty list, and the late answer must not write over it.
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(QStringLiteral("[]")));
        QCOMPARE(prompts->messageTexts(), QStringList{QStringLiteral("Battery config reset.")});
    }

    // ---- deletion ----

    void deleteTheOnlyEntry_data() {
        // An entry counts as empty when it is unvalidated and has no code, name or address, blanks
        // included. Deleting the last entry removes it and closes the screen if it was empty;
        // otherwise a new empty entry takes its place and the screen stays.
        QTest::addColumn<BatteryConfig>("only");
        QTest::addColumn<bool>("removed");
        QTest::newRow("without content") << battery(QStringLiteral("  "), false) << true;
        QTest::newRow("with a code") << battery(QStringLiteral("10458")) << false;
        QTest::newRow("with a name only") << battery({}, false, QStringLiteral("Shed")) << false;
        QTest::newRow("with a dns address only")
            << moduleBattery(QStringLiteral("http://b.example"), false) << false;
    }
    void deleteTheOnlyEntry() {
        QFETCH(BatteryConfig, only);
        QFETCH(bool, removed);
        storeList({only});
        // A custom connection is stored beforehand, so the return to the direct server and the
        // removal of the address show up as changes.
        prefs().setValue(prefKeys::customDns, QStringLiteral("http://b.example"));
        prefs().setValue(prefKeys::connectionMethod, QStringLiteral("custom"));
        auto state = openSettings();
        // A copy, because the entry that carries this id is removed or replaced by the delete.
        const QString id = state->configList().first().id;
        const BatteryConfig loaded = state->configList().first();
        state->batteries().onConfigChanged(loaded); // makes it the active entry
        // Taken with the settings screen on top, so one less afterwards means that this screen
        // closed.
        const int depth = world->navigator.depth();
        LogCapture log;
        state->batteries().onDeleteConfig(id);
        QCOMPARE(log.lines().mid(0, 3),
                 (QStringList{QStringLiteral("SettingsPage _onDeleteConfig called for config ID %1.").arg(id),
                              QStringLiteral("SettingsPage Found config for deletion at index 0."),
                              QStringLiteral("SettingsPage isLastConfig: true, isLastConfigEmpty: %1")
                                  .arg(removed ? QStringLiteral("true") : QStringLiteral("false"))}));
        // The entry was made active above, so this shows that the delete clears it in both
        // outcomes.
        QCOMPARE(state->batteries().expandedConfigId(), std::nullopt);
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(QStringLiteral("[]")));
        QCOMPARE(storedText(prefKeys::connectionMethod),
                 std::optional<QString>(QStringLiteral("directServer")));
        QCOMPARE(storedText(prefKeys::customDns), std::nullopt);
        if (removed) {
            QVERIFY(state->configList().isEmpty());
            QCOMPARE(prompts->messageTexts(), QStringList{QStringLiteral("Battery config removed.")});
            QVERIFY(log.contains(
                QStringLiteral("SettingsPage Battery config with ID %1 removed. Saving...").arg(id)));
            QCOMPARE(world->navigator.depth(), depth - 1); // the settings screen closed
            QVERIFY(!state->isShown());
        } else {
            QCOMPARE(state->configList().size(), 1);
            const BatteryConfig& fresh = state->configList().first();
            QVERIFY(isUuidV4(fresh.id) && fresh.id != id);
            QVERIFY(!isConfigured(fresh) && !fresh.isSaved &&
                    fresh.connectionMethod == ConnectionMethod::directServer);
            // The replacement is the single entry, so it becomes the home battery under its new
            // id.
            QCOMPARE(state->homeBatteryId(), std::optional<QString>(fresh.id));
            QCOMPARE(prompts->messageTexts(), QStringList{QStringLiteral("Battery config reset.")});
            QVERIFY(log.contains(
                QStringLiteral("SettingsPage Last non-empty battery config reset (ID: %1). Saving...")
                    .arg(id)));
            QCOMPARE(world->navigator.depth(), depth); // stays open
            QVERIFY(state->isShown());
        }
    }

    void deleteOneOfSeveral() {
        const BatteryConfig a = battery(QStringLiteral("10458")), b = battery(QStringLiteral("20231187"));
        storeList({a, b});
        auto state = openSettings();
        const int depth = world->navigator.depth();
        // One of two, so the entry is removed for good with no replacement, and the screen closes
        // as it does after removing an empty last entry.
        state->batteries().onDeleteConfig(a.id);
        QCOMPARE(idsOf(state->configList()), QStringList{b.id});
        QCOMPARE(storedText(prefKeys::batteryConfigs), std::optional<QString>(encoded({b})));
        QCOMPARE(prompts->messageTexts(), QStringList{QStringLiteral("Battery config removed.")});
        QCOMPARE(world->navigator.depth(), depth - 1);
        QCOMPARE(world->navigator.currentRouteName(), QStringLiteral("/"));
    }

    void deleteUnknownIdChangesNothing() {
        const BatteryConfig a = battery(QStringLiteral("10458"));
        storeList({a});
        auto state = openSettings();
        LogCapture log;
        state->batteries().onDeleteConfig(QStringLiteral("nope"));
        // The complete log is compared, not just its start: a save would add lines of its own, so
        // these two also show that none took place.
        QCOMPARE(
            log.lines(),
            (QStringList{QStringLiteral("SettingsPage _onDeleteConfig called for config ID nope."),
                         QStringLiteral("SettingsPage Error: _onDeleteConfig called with unknown config ID "
                                        "nope. Config not found in list.")}));
        QCOMPARE(idsOf(state->configList()), QStringList{a.id});
        QVERIFY(prompts->messages.isEmpty());
        QVERIFY(state->isShown());
    }

    // One index holds the open panel, so opening another closes the first, and toggling the open
    // one leaves none.
    void panelsOpenOneAtATime() {
        auto state = openSettings();
        QCOMPARE(state->expandedPanelIndex(), std::nullopt);
        LogCapture log;
        state->togglePanel(2);
        QCOMPARE(state->expandedPanelIndex(), std::optional<int>(2));
        state->togglePanel(0);
        QCOMPARE(state->expandedPanelIndex(), std::optional<int>(0));
        state->togglePanel(0);
        QCOMPARE(state->expandedPanelIndex(), std::nullopt);
        // Three lines for three calls: when panel 0 takes over from panel 2, the closing of 2 is
        // not logged separately.
        QCOMPARE(
            log.lines(),
            (QStringList{
                QStringLiteral("SettingsPage Panel expansion changed. panelIndex: 2, isExpanded: true"),
                QStringLiteral("SettingsPage Panel expansion changed. panelIndex: 0, isExpanded: true"),
                QStringLiteral("SettingsPage Panel expansion changed. panelIndex: 0, isExpanded: false")}));
    }
};

// Runs without a GUI but with a core application, whose event loop the network requests, signal
// spies and QCoro waits need. The moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsPageState)
#include "test_settings_page_state.moc"
