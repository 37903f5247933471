/*
 * Checks that values survive the trip through the settings file, and that the start-up code turns
 * them into the right global state and log lines. The data-driven tests pair a function ending in
 * _data, which fills the rows, with one that fetches a row and runs on a TempStore of its own. To
 * see what the next start would see, they reopen the store, read a copy of the file or ask a
 * helper process. Two further tests cover a writer killed in mid-save and the lock file such a
 * kill can leave. The last ones run the loaders under a LogCapture, where the order of the lines
 * counts as much as the values.
 */
#include "app/startup.h"
#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/notifications/notification_service.h"
#include "core/platform/deployment_settings.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/temp_store.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The preference store, the deployment settings and the start-up loading of the global state.
class TestPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valuesReadBackAsWritten_data() {
        QTest::addColumn<QStringList>("list");
        QTest::newRow("empty") << QStringList{};
        QTest::newRow("one") << QStringList{QStringLiteral("a")};
        // A list holding one empty text must stay apart from the empty list above: size 1 against
        // size 0, though both have next to nothing to write in the file.
        QTest::newRow("one empty text") << QStringList{QString()};
        QTest::newRow("two with comma") << QStringList{QStringLiteral("a"), QStringLiteral("b, c")};
    }
    // Everything is written before the first read, so a key that disturbed another one would show
    // up too. The second pass repeats the same checks on a reopened store.
    void valuesReadBackAsWritten() {
        QFETCH(QStringList, list);
        TempStore store;
        store.prefs->setValue(prefKeys::summaryBatteryIds, list);
        store.prefs->setValue(prefKeys::isDarkMode, true);
        store.prefs->setValue(prefKeys::useSystemTheme, false);
        store.prefs->setValue(prefKeys::batteryConfigs, QString::fromUtf8(J("[{'id':'a, b','x':'@y'}]")));
        // A text that looks like a boolean. The key's type decides how it reads back, so this has
        // to come out as the text "true", not as a bool.
        store.prefs->setValue(prefKeys::gridVoltage, QStringLiteral("true"));
        for (int pass = 0; pass < 2; ++pass) {
            // First from memory, then from disk as the next start sees it.
            auto reopened = pass ? store.reopen() : nullptr;
            // Reads go through one reference for both passes. The reopened store is held in a
            // local of the loop body, so the reference stays valid until the pass ends.
            const Preferences& p = pass ? *reopened : *store.prefs;
            QCOMPARE(p.find(prefKeys::summaryBatteryIds), std::optional<QStringList>(list));
            QCOMPARE(p.find(prefKeys::isDarkMode), std::optional<bool>(true));
            QCOMPARE(p.find(prefKeys::useSystemTheme), std::optional<bool>(false));
            QCOMPARE(p.find(prefKeys::batteryConfigs),
                     std::optional<QString>(QString::fromUtf8(J("[{'id':'a, b','x':'@y'}]"))));
            QCOMPARE(p.find(prefKeys::gridVoltage), std::optional<QString>(QStringLiteral("true")));
            // These two keys were never set. find answers nullopt for them, which callers can tell
            // from a stored empty text.
            QCOMPARE(p.find(prefKeys::customDns), std::nullopt);
            QCOMPARE(p.find(prefKeys::notificationRules), std::nullopt);
        }
    }

    // Lists as the next start reads them from the file. QSettings answers a file it wrote itself
    // from memory, so the file is read under another name.
    void listsReadBackFromDisk_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("read");
        // Three characters with U+0000 in the middle. The reader must not take the null as the end
        // of the text and return just "a".
        const QString withNull = QStringLiteral("a") + QChar(QChar::Null) + QStringLiteral("b");
        // U+D800 is the first half of a surrogate pair, and the "y" after it cannot complete it.
        // Such a half has no valid UTF-8 form, so U+FFFD is expected in its place and the "y" is
        // kept.
        const QString halfPair = QString(QChar(0xd800)) + "y";
        const QString replaced = QString(QChar(QChar::ReplacementCharacter)) + "y";
        QTest::newRow("empty") << QStringList{} << QStringList{};
        QTest::newRow("one") << QStringList{"a"} << QStringList{"a"};
        QTest::newRow("one empty text") << QStringList{QString()} << QStringList{QString()};
        QTest::newRow("two with comma") << QStringList{"a", "b, c"} << QStringList{"a", "b, c"};
        QTest::newRow("one with a null character") << QStringList{withNull} << QStringList{withNull};
        QTest::newRow("two, one with a null character")
            << QStringList{"x", withNull} << QStringList{"x", withNull};
        // In its INI files QSettings uses a leading @ for encoded variants, and @Invalid() stands
        // for an invalid one. Texts that merely look like that must come back as texts.
        QTest::newRow("two starting with @")
            << QStringList{"@x", "@Invalid()"} << QStringList{"@x", "@Invalid()"};
        QTest::newRow("two, one with half a surrogate pair")
            << QStringList{"x", halfPair} << QStringList{"x", replaced};
    }
    void listsReadBackFromDisk() {
        QFETCH(QStringList, list);
        QFETCH(QStringList, read);
        TempStore store;
        store.prefs->setValue(prefKeys::summaryBatteryIds, list);
        // The running app must already see the replaced form, before anything is read from disk.
        // Otherwise a value would change between this run and the next.
        QCOMPARE(store.prefs->find(prefKeys::summaryBatteryIds), std::optional<QStringList>(read));
        // The copy below takes the bytes on disk, so the pending change has to be written out
        // first.
        store.prefs->sync();
        const QString copy = store.dir.filePath(QStringLiteral("copy.conf"));
        QVERIFY(QFile::copy(store.path(), copy));
        QCOMPARE(Preferences(copy).find(prefKeys::summaryBatteryIds), std::optional<QStringList>(read));
    }

    // Texts as the running app and the next start read them, written by the app or by hand.
    void textsReadBackFromDisk_data() {
        QTest::addColumn<QString>("written"); // by the app; null: by hand, as fileLine
        QTest::addColumn<QByteArray>("fileLine");
        QTest::addColumn<QString>("read");
        // The two halves together make one character: 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600. In
        // the wrong order or alone they make none.
        const QChar high(0xd83d), low(0xde00), replacement(QChar::ReplacementCharacter);
        const QString pair = QString(high) + low;
        QTest::newRow("plain") << "bms.dyndns.test" << QByteArray() << "bms.dyndns.test";
        QTest::newRow("starting with @") << "@Invalid()" << QByteArray() << "@Invalid()";
        QTest::newRow("surrogate pair") << "a" + pair << QByteArray() << "a" + pair;
        QTest::newRow("lone high half")
            << "a" + QString(high) + "b" << QByteArray() << "a" + QString(replacement) + "b";
        QTest::newRow("lone low half") << QString(low) << QByteArray() << QString(replacement);
        // Low before high never forms a pair, so each half is replaced by itself and two
        // replacement characters are expected, not one.
        QTest::newRow("halves swapped")
            << QString(low) + high << QByteArray() << QString(replacement) + replacement;
        // Each \x escape yields one UTF-16 unit. Two escapes in a row must be joined into a pair
        // before lone halves are replaced, or a good character would be lost.
        QTest::newRow("hand-written pair")
            << QString() << QByteArray("customDns=a\\xd83d\\xde00") << "a" + pair;
        // The hex digits end at "z", so the escape is d800 alone, a high half followed by an
        // ordinary letter.
        QTest::newRow("hand-written half")
            << QString() << QByteArray("customDns=a\\xd800z") << "a" + QString(replacement) + "z";
        // Octal 155555 is 0xdb6d, which lies in the high half range 0xd800 to 0xdbff. The octal
        // spelling must be caught just as the hex one is.
        QTest::newRow("hand-written octal half")
            << QString() << QByteArray("customDns=\\155555") << QString(replacement);
    }
    void textsReadBackFromDisk() {
        QFETCH(QString, written);
        QFETCH(QByteArray, fileLine);
        QFETCH(QString, read);
        TempStore store;
        // A null text, not merely an empty one, selects the hand-written rows.
        if (written.isNull()) {
            // The open store is let go before the file is replaced, so that it can neither write
            // its own state over the new text nor answer from what it holds.
            store.prefs.reset();
            QFile file(store.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // QSettings keeps keys that belong to no group under [General] in an INI file, so that
            // is where a hand-written key has to stand.
            file.write("[General]\n" + fileLine + '\n');
            file.close();
            store.prefs = std::make_unique<Preferences>(store.path());
        } else {
            store.prefs->setValue(prefKeys::customDns, written);
        }
        QCOMPARE(store.prefs->find(prefKeys::customDns), std::optional<QString>(read));
        // What the app writes back is what it read.
        store.prefs->setValue(prefKeys::customDns, *store.prefs->find(prefKeys::customDns));
        // By now the value has been read once and written again. The copy therefore shows that a
        // second trip changes nothing more: a replacement character stays one replacement
        // character.
        store.prefs->sync();
        const QString copy = store.dir.filePath(QStringLiteral("copy.conf"));
        QVERIFY(QFile::copy(store.path(), copy));
        QCOMPARE(Preferences(copy).find(prefKeys::customDns), std::optional<QString>(read));
    }

    // The keys whose type the file's text loses (a list, the booleans), as the next start reads
    // them: another process, on a file the app wrote and on one written by hand.
    void typedValuesReadByTheNextStart_data() {
        struct Row {
            const char* name;
            const char* handWritten; // the file's text; null: the app writes the values below
            // The ids and the three flags count only when the app writes the file. Rows written by
            // hand fill them with placeholders.
            QStringList ids;
            bool overview, systemTheme, dark;
            // The helper's output line by line, in the order it prints: key=value for a stored
            // key, or the key followed by "absent".
            QStringList expected;
        };
        // The file's text does not tell a list of one from a plain text:
        // summary_battery_ids=7d1c-42 must still read as ["7d1c-42"]. With "a, b" the comma splits
        // the value and the blank after it is dropped, giving ["a","b"].
        const Row rows[] = {
            {"app, one id, overview and dark mode on",
             nullptr,
             {"7d1c-42"},
             true,
             false,
             true,
             {R"(summary_battery_ids=["7d1c-42"])", "open_overview_on_startup=true", "useSystemTheme=false",
              "isDarkMode=true"}},
            {"app, two ids, the flags the other way",
             nullptr,
             {"a", "b"},
             false,
             true,
             false,
             {R"(summary_battery_ids=["a","b"])", "open_overview_on_startup=false", "useSystemTheme=true",
              "isDarkMode=false"}},
            {"app, no id",
             nullptr,
             {},
             true,
             true,
             true,
             {"summary_battery_ids=[]", "open_overview_on_startup=true", "useSystemTheme=true",
              "isDarkMode=true"}},
            {"by hand, one id",
             "[General]\nsummary_battery_ids=7d1c-42\nopen_overview_on_startup=true\n"
             "useSystemTheme=false\nisDarkMode=true\n",
             {},
             false,
             false,
             false,
             {R"(summary_battery_ids=["7d1c-42"])", "open_overview_on_startup=true", "useSystemTheme=false",
              "isDarkMode=true"}},
            {"by hand, two ids, false flags",
             "[General]\nsummary_battery_ids=a, b\nopen_overview_on_startup=false\n"
             "useSystemTheme=false\nisDarkMode=false\n",
             {},
             false,
             false,
             false,
             {R"(summary_battery_ids=["a","b"])", "open_overview_on_startup=false", "useSystemTheme=false",
              "isDarkMode=false"}},
            {"by hand, nothing stored",
             "[General]\n",
             {},
             false,
             false,
             false,
             {"summary_battery_ids absent", "open_overview_on_startup absent", "useSystemTheme absent",
              "isDarkMode absent"}},
        };
        QTest::addColumn<QByteArray>("handWritten");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("overview");
        QTest::addColumn<bool>("systemTheme");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("expected");
        // A QByteArray made from a null pointer is itself null, and the test relies on that to
        // tell app rows from hand-written ones. The row with just "[General]\n" is not null and so
        // counts as written by hand.
        for (const Row& row : rows)
            QTest::newRow(row.name) << QByteArray(row.handWritten) << row.ids << row.overview
                                    << row.systemTheme << row.dark << row.expected;
    }
    void typedValuesReadByTheNextStart() {
        QFETCH(QByteArray, handWritten);
        QFETCH(QStringList, ids);
        QFETCH(bool, overview);
        QFETCH(bool, systemTheme);
        QFETCH(bool, dark);
        QFETCH(QStringList, expected);
        TempStore store;
        if (handWritten.isNull()) {
            store.prefs->setValue(prefKeys::summaryBatteryIds, ids);
            store.prefs->setValue(prefKeys::openOverviewOnStartup, overview);
            store.prefs->setValue(prefKeys::useSystemTheme, systemTheme);
            store.prefs->setValue(prefKeys::isDarkMode, dark);
            // The store stays open while the helper runs, and another process sees only what has
            // reached the disk.
            store.prefs->sync();
        } else {
            store.prefs.reset();
            // The file object ends with this block, which flushes and closes it before the helper
            // starts reading.
            QFile file(store.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(handWritten);
        }
        QProcess reader;
        // With --read the helper prints the typed values of the given file. The kill test below
        // starts the same program with the path alone, and then it saves.
        reader.start(QStringLiteral(ZELVION_PREFERENCE_WRITER), {QStringLiteral("--read"), store.path()});
        QVERIFY2(reader.waitForFinished(10000), qPrintable(reader.errorString()));
        QCOMPARE(reader.exitCode(), 0);
        // The output ends with a newline, and skipping empty parts keeps that from adding an empty
        // last entry to the comparison.
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
                 expected);
    }

    // A process killed at any moment while it saves leaves the old file or the new one, never
    // a torn one: the battery list and the overview selection written with it always agree.
    void killedWhileSavingLeavesAWholeFile() {
        TempStore store;
        const QString path = store.path();
        // A fixed seed gives the same series of delays on each run. Where in a save a kill lands
        // still depends on the machine.
        QRandomGenerator random(20261215);
        int sawLists = 0;
        // All rounds share one file, so a writer starts from whatever the previous kill left,
        // including a leftover lock file.
        for (int round = 0; round < 20; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(ZELVION_PREFERENCE_WRITER), {path});
            QVERIFY2(writer.waitForStarted(5000), qPrintable(writer.errorString()));
            // The kill must not come before the writer has reported something, because the checks
            // below expect a stored list from the first round on. The limit of 60 s is above the
            // 30 s for which an abandoned lock can hold up a save.
            QVERIFY2(writer.waitForReadyRead(60000), qPrintable(QStringLiteral("round %1").arg(round)));
            // The upper bound is exclusive, so the delay is 1 to 39 ms.
            QTest::qWait(int(random.bounded(1, 40))); // the kill lands anywhere in a save
            // On Unix this sends SIGKILL, which the writer cannot catch, so it gets no chance to
            // finish the save or tidy up. Waiting for its end makes sure nothing writes while the
            // file is read.
            writer.kill();
            QVERIFY(writer.waitForFinished(5000));

            const Preferences disk(path);
            const QString configs = disk.value(prefKeys::batteryConfigs);
            const QStringList ids = disk.value(prefKeys::summaryBatteryIds);
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(configs.toUtf8(), &error);
            // An absent or empty value fails here as well, since empty text is not valid JSON.
            QVERIFY2(error.error == QJsonParseError::NoError,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(error.errorString())));
            QVERIFY(doc.isArray());
            // Equal sizes are checked first, so that the loop below can index both lists by the
            // same i. The ids must then agree in order, not just as a set.
            QCOMPARE(doc.array().size(), ids.size());
            QVERIFY(!ids.isEmpty());
            for (int i = 0; i < ids.size(); ++i)
                QCOMPARE(doc.array()[i].toObject().value(QStringLiteral("id")).toString(), ids[i]);
            ++sawLists;
        }
        QCOMPARE(sawLists, 20);
    }

    // A save's lock file left empty by a process killed as it made it is nobody's: it goes, so
    // that the next save is not held up until the file is 30 s old. A lock file whose maker
    // still holds it, empty or with its owner written in, stays.
    void anAbandonedSaveLockGoes_data() {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("goes");
        QTest::newRow("empty, nobody holds it") << QStringLiteral("abandoned") << true;
        QTest::newRow("empty, its maker holds it") << QStringLiteral("being made") << false;
        QTest::newRow("an owner written in, held") << QStringLiteral("owned") << false;
    }
    void anAbandonedSaveLockGoes() {
        QFETCH(QString, lock);
        QFETCH(bool, goes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zelvion-bms-monitor.conf"));
        // QSettings guards the writing of an INI file with a lock file of this name, the settings
        // path plus ".lock".
        const QString lockPath = path + QStringLiteral(".lock");
        int held = -1;
        // Declared out here so that the lock lasts through the checks below. A QLockFile removes
        // its file when it is destroyed, so a shorter life would make the file vanish by itself.
        std::optional<QLockFile> owner;
        if (lock == QLatin1String("owned")) {
            owner.emplace(lockPath);
            QVERIFY(owner->tryLock(0));
        } else {
            // O_EXCL makes the call fail if the file already exists, so the test knows it made the
            // file itself. Nothing is written to it, which gives the state between creating a lock
            // file and writing its owner.
            held =
                ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(held >= 0);
            if (lock == QLatin1String("abandoned")) {
                ::close(held); // as a kill closes it
                // Marks the descriptor as closed, so that the end of the test does not close it a
                // second time.
                held = -1;
            } else {
                // A flock belongs to the open file, not to the process. Another open of the same
                // file is refused the lock even within this process, so the test can play the
                // other process itself.
                QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
            }
        }
        QTest::qWait(5); // older than the instant between making a lock file and locking it
        {
            // Opening the store is all it takes: the lock file is checked straight afterwards,
            // before any value is set or saved.
            Preferences prefs(path);
            QCOMPARE(!QFile::exists(lockPath), goes);
            if (goes) {
                // The save goes through at once, not after QLockFile's 30 s.
                QElapsedTimer saving;
                saving.start();
                prefs.setValue(prefKeys::customDns, QStringLiteral("saved"));
                prefs.sync();
                // The limit of 10 s leaves room for a slow machine yet stays well below the 30 s
                // that waiting for the lock to grow stale would take.
                QVERIFY2(saving.elapsed() < 10000, qPrintable(QString::number(saving.elapsed())));
                QCOMPARE(Preferences(path).value(prefKeys::customDns), QStringLiteral("saved"));
            }
        }
        // Only the "being made" row still has a descriptor here. Closing it also releases its
        // flock.
        if (held >= 0)
            ::close(held);
    }

    void keysLiveOutsideAnyGroup() {
        TempStore store;
        store.prefs->setValue(prefKeys::connectionMethod, QStringLiteral("custom"));
        store.prefs->sync();
        // Read with plain QSettings, so that the layout of the file is checked without the store's
        // own key handling. The [General] section is not reported as a child group.
        QSettings raw(store.path(), QSettings::IniFormat);
        QCOMPARE(raw.childGroups(), QStringList{});
        QCOMPARE(raw.value(QStringLiteral("connectionMethod")).toString(), QStringLiteral("custom"));
    }

    void removeMakesKeyAbsent() {
        TempStore store;
        store.prefs->setValue(prefKeys::customDns, QStringLiteral("x"));
        store.prefs->remove(prefKeys::customDns);
        QVERIFY(!store.prefs->contains(prefKeys::customDns));
        // Absent in memory is not enough: the removal must also reach the file, or the key would
        // be back at the next start.
        QVERIFY(!store.reopen()->contains(prefKeys::customDns));
    }

    void gridVoltageReading_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QVariant(QStringLiteral("230")) << QStringLiteral("230");
        // A whole number stored as a real keeps one decimal, so 230.0 reads as "230.0", while the
        // text "230" above is passed on unchanged.
        QTest::newRow("real 230") << QVariant(230.0) << QStringLiteral("230.0");
        QTest::newRow("real 229.5") << QVariant(229.5) << QStringLiteral("229.5");
        QTest::newRow("absent") << QVariant() << QString();
    }
    void gridVoltageReading() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        TempStore store;
        // The invalid variant of the "absent" row means that nothing is written, and the reading
        // then has to give an empty text.
        if (stored.isValid())
            store.writeRaw(prefKeys::gridVoltage.name, stored);
        QCOMPARE(readGridVoltageText(*store.prefs), expected);
    }

    void deploymentDefaultsAndOverrides() {
        TempStore store;
        // Nothing is stored yet, so this load shows the defaults alone.
        DeploymentSettings d = DeploymentSettings::load(*store.prefs);
        QCOMPARE(d.cloudUrl, DeploymentSettings::kDefaultCloudUrl);
        QCOMPARE(d.serverToken, QString());
        QCOMPARE(QUrl(d.setupModuleUrl).host(),
                 QStringLiteral("192.168.4.1")); // the default; never asked here
        QCOMPARE(d.demoCodeList().size(), 3);
        // Written with a trailing slash and expected below without it, so that paths can be
        // appended to the address without doubling the slash.
        store.writeRaw(QStringLiteral("deployment/cloudUrl"), QStringLiteral("http://127.0.0.1:8480/"));
        store.writeRaw(QStringLiteral("deployment/serverToken"), QStringLiteral("zlvn-demo-0001"));
        // The list is one text split at the commas with blanks trimmed: "111, 22222222" gives
        // "111" and "22222222".
        store.writeRaw(QStringLiteral("deployment/demoCodes"), QStringLiteral("111, 22222222"));
        d = DeploymentSettings::load(*store.reopen());
        QCOMPARE(d.cloudUrl, QStringLiteral("http://127.0.0.1:8480"));
        QCOMPARE(d.serverToken, QStringLiteral("zlvn-demo-0001"));
        QCOMPARE(d.demoCodeList(), (QStringList{QStringLiteral("111"), QStringLiteral("22222222")}));
    }

    void globalSettings_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("dns");
        QTest::addColumn<ConnectionMethod>("expectedMethod");
        QTest::addColumn<QString>("expectedDns");
        QTest::addColumn<QString>("dnsLine");
        const QString cleared =
            QStringLiteral("[_loadGlobalSettings] Connection method is not custom DNS, customDns cleared.");
        QTest::newRow("custom") << "custom"
                                << "home.dyndns.org" << ConnectionMethod::customDNS << "home.dyndns.org"
                                << "[_loadGlobalSettings] Loaded customDns: home.dyndns.org";
        // The stored method is compared exactly. "Custom" with a capital is not "custom", so it
        // falls back to directServer and the host name is dropped.
        QTest::newRow("Custom capital")
            << "Custom"
            << "home.dyndns.org" << ConnectionMethod::directServer << "" << cleared;
        QTest::newRow("directServer") << "directServer"
                                      << "x" << ConnectionMethod::directServer << "" << cleared;
        // Null texts mean that neither key is stored, which must end in the same state as an
        // explicit directServer.
        QTest::newRow("absent") << QString() << QString() << ConnectionMethod::directServer << "" << cleared;
    }
    void globalSettings() {
        QFETCH(QString, method);
        QFETCH(QString, dns);
        QFETCH(ConnectionMethod, expectedMethod);
        QFETCH(QString, expectedDns);
        QFETCH(QString, dnsLine);
        TempStore store;
        if (!method.isNull())
            store.prefs->setValue(prefKeys::connectionMethod, method);
        if (!dns.isNull())
            store.prefs->setValue(prefKeys::customDns, dns);
        AppGlobals globals(*store.prefs, QStringLiteral("https://cloud.test"));
        // Capturing starts after the globals are built, because the comparison below takes the
        // whole log: exactly three lines, for the method, the DNS name and the base address in
        // that order.
        LogCapture log;
        globals.loadGlobalSettings();
        QCOMPARE(globals.connectionMethod, expectedMethod);
        QCOMPARE(globals.customDns, expectedDns);
        QCOMPARE(globals.baseUrl, QStringLiteral("https://cloud.test"));
        QCOMPARE(log.lines(),
                 (QStringList{QStringLiteral("[_loadGlobalSettings] Loaded connectionMethod: %1")
                                  .arg(connectionMethodText(expectedMethod)),
                              dnsLine,
                              QStringLiteral("[_loadGlobalSettings] Loaded baseUrl: https://cloud.test")}));
    }

    void batteryConfigsLoading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("logPrefix");
        QTest::newRow("absent") << QString() << 0 << "[_loadBatteryConfigs] No battery configs found.";
        QTest::newRow("two") << QString::fromUtf8(J("[{'id':'a'},{'id':'b'}]")) << 2
                             << "[_loadBatteryConfigs] Loaded 2 battery configs.";
        QTest::newRow("empty list") << "[]" << 0 << "[_loadBatteryConfigs] Loaded 0 battery configs.";
        QTest::newRow("not json") << "{not json" << 0
                                  << "[_loadBatteryConfigs] Error decoding battery_configs: ";
        // Valid JSON, but not a list. It takes the same error path as broken text and leaves no
        // configs.
        QTest::newRow("object") << QString::fromUtf8(J("{'id':'a'}")) << 0
                                << "[_loadBatteryConfigs] Error decoding battery_configs: ";
    }
    void batteryConfigsLoading() {
        QFETCH(QString, stored);
        QFETCH(int, count);
        QFETCH(QString, logPrefix);
        TempStore store;
        if (!stored.isNull())
            store.prefs->setValue(prefKeys::batteryConfigs, stored);
        AppGlobals globals(*store.prefs, QStringLiteral("https://cloud.test"));
        // One entry is put in beforehand, so the rows expecting 0 prove that the loader clears old
        // configs even when the key is absent or cannot be decoded.
        globals.batteryConfigs =
            storedBatteryConfigs(QJsonArray{QJsonObject{}}); // a previous load is replaced
        LogCapture log;
        globals.loadBatteryConfigs();
        QCOMPARE(globals.batteryConfigs.size(), count);
        // Only the start of the line is compared, since the error lines go on with a message after
        // the colon. Exactly one line may match.
        QCOMPARE(log.startingWith(logPrefix).size(), 1);
    }

    void startupRunsInOrder() {
        TempStore store;
        AppGlobals globals(*store.prefs, QStringLiteral("https://cloud.test"));
        NotificationService notifications;
        LogCapture log;
        // Runs an event loop until the start-up coroutine has finished, so the complete log is
        // there when it is read.
        QCoro::waitFor(runStartupSequence(notifications, globals));
        const QStringList lines = log.lines();
        // value gives an empty text for a missing index, so a log that is too short fails a
        // comparison instead of reading out of range. These checks also come before last(), which
        // needs a list that is not empty.
        QCOMPARE(lines.value(0),
                 QStringLiteral("⚠️ OneSignalService.init() skipped: unsupported platform"));
        QCOMPARE(lines.value(1), QStringLiteral("[OneSignal] pushSubscriptionId: null"));
        QVERIFY(lines.value(2).startsWith(QStringLiteral("[_loadGlobalSettings] Loaded connectionMethod:")));
        // The battery configs load last, after the notification lines and the global settings.
        QCOMPARE(lines.last(), QStringLiteral("[_loadBatteryConfigs] No battery configs found."));
        QCOMPARE(log.count(QStringLiteral("[OneSignal] pushSubscriptionId: null")), 1);
    }
};

// Builds a main with a QCoreApplication, so the tests need no display but still have the event
// loop that processes and coroutines rely on. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestPreferences)
#include "test_preferences.moc"
