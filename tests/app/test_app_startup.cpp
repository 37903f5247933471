/*
 * Starts the built window and service programs as child processes and judges them from outside: by
 * exit code, printed output, files left behind and libraries mapped into them. start() watches for
 * a line and then kills the program, runToEnd() waits until the program ends by itself, and
 * Running keeps one alive while the test goes on or starts another beside it. The tests point the
 * child's XDG variables at temporary folders, so two programs share a store only where a test
 * hands both the same environment. Log lines are the points of synchronisation, so a changed log
 * text in the programs has to be changed here too.
 */
#include "core/history/history_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The real application binary started on a store of its own, as a user would start it.
class TestAppStartup : public QObject {
    Q_OBJECT

    struct Run {
        // Standard output and standard error together, in the order read, without empty lines.
        // Stays empty when the program could not be started.
        QStringList lines;
        // Also false when the program never started, so a test that checks it first does not go on
        // to search an empty output.
        bool stillRunning = false;
    };

    // Starts the app, waits until `untilLine` was printed (or a few seconds), then stops it.
    static Run start(const QString& configHome, const QString& untilLine) {
        QProcess app;
        // Unlike environmentFor(), this keeps the caller's runtime folder and session bus address;
        // only the store and the platform plugin are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), configHome); // its history file too
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        // One channel keeps log lines and printed lines in sequence, which the order check in
        // emptyStoreStartsInOrder() relies on.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(ZELVION_APP_PATH), {});
        Run run;
        if (!app.waitForStarted(5000))
            return run;
        QByteArray output;
        // At most 100 rounds of 100 ms, so about 10 seconds. The output is gathered and searched
        // as a whole, because a line may arrive in two pieces. Running out of time is not reported
        // here: the caller notices that the line is missing.
        for (int i = 0; i < 100 && !output.contains(untilLine.toUtf8()); ++i) {
            app.waitForReadyRead(100);
            output += app.readAll();
        }
        // qWait() runs the event loop, through which QProcess learns of an exit; a plain sleep
        // would leave state() at its old value.
        QTest::qWait(300); // it must stay up
        // Has to be read before kill(), after which the state says nothing about the program's own
        // behaviour.
        run.stillRunning = app.state() == QProcess::Running;
        app.kill();
        app.waitForFinished(3000);
        // Picks up what was printed during the 300 ms and up to the kill, so the lines may go on
        // past `untilLine`.
        output += app.readAll();
        run.lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
        return run;
    }

    // `display` chooses between Qt's offscreen plugin, which needs no screen, and no platform
    // setting at all. The home folder takes the configuration, the data and the runtime files, so
    // looking into that one folder covers the three.
    static QProcessEnvironment environmentFor(const QString& home, bool display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a value inherited from the test run, such as offscreen, would
        // hide that a program needs a display when it should not.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home);
        // Removing the variables is not enough: Wayland clients fall back to the socket wayland-0
        // and D-Bus clients to the socket bus in the runtime folder, so that folder must not be
        // the desktop's.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        if (display)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // A program left running while the test starts another one beside it.
    struct Running {
        QProcess process;
        // Everything read so far, never cut. It grows only inside waitFor(), so a check on it sees
        // the output up to the last wait.
        QByteArray output;
        // False both when the program cannot be started and when the line does not come within
        // waitFor()'s 10 seconds; callers print `output` to tell the two apart.
        bool startUntil(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                        const QByteArray& line) {
            process.setProcessEnvironment(env);
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, arguments);
            if (!process.waitForStarted(5000))
                return false;
            return waitFor(line);
        }
        // Looks before it reads, so a line that came during an earlier wait is found at once. The
        // match is on a part of the text: "[_startDataFetching]" is enough for a longer line.
        bool waitFor(const QByteArray& line, int ms = 10000) {
            QElapsedTimer t;
            t.start();
            while (!output.contains(line) && t.elapsed() < ms) {
                process.waitForReadyRead(100);
                output += process.readAll();
            }
            return output.contains(line);
        }
        // A failed QVERIFY returns from the test at once, so the child is ended here and not at
        // the end of a test. Declare a Running after its QTemporaryDir: it is then destroyed
        // first, and the program is gone before its folder is removed.
        ~Running() {
            process.kill();
            process.waitForFinished(3000);
        }
    };

    struct Finished {
        // Stays -1 for a program that did not start, did not end in time or crashed, so none of
        // these passes for an expected 0, 1 or 2.
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    static Finished runToEnd(const QString& program, const QStringList& arguments,
                             const QProcessEnvironment& env) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        Finished f;
        // False after 15 seconds and also when the start failed. The output is left empty in both
        // cases, so a failing test shows no text.
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(3000);
            return f;
        }
        // After a crash exitCode() has no meaning, so the exit status is asked first.
        f.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        f.out = p.readAllStandardOutput();
        f.err = p.readAllStandardError();
        return f;
    }

private Q_SLOTS:
    // --help and --version print and end with no display, and start nothing: no store, no
    // lock, no history appears in the (empty) configuration home. A wrong option ends with 2.
    void commandLineStartsNothing_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        // `out` and `err` are the expected beginnings of the two streams; an empty one means that
        // the stream must stay empty.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString window = QStringLiteral(ZELVION_APP_PATH);
        const QString service = QStringLiteral(ZELVION_HEADLESS_PATH);
        QTest::newRow("window --help")
            << window << QStringList{"--help"} << 0 << "Usage: zelvion-bms-monitor [options]"
            << "";
        QTest::newRow("window -h") << window << QStringList{"-h"} << 0
                                   << "Usage: zelvion-bms-monitor [options]"
                                   << "";
        // Only the major version is fixed, so a higher minor version needs no change here.
        QTest::newRow("window --version")
            << window << QStringList{"--version"} << 0 << "zelvion-bms-monitor 1."
            << "";
        // Help wins over --headless: the window program prints its own usage and no service is
        // started.
        QTest::newRow("window --help --headless")
            << window << QStringList{"--headless", "--help"} << 0 << "Usage: zelvion-bms-monitor [options]"
            << "";
        QTest::newRow("service --help")
            << service << QStringList{"--help"} << 0 << "Usage: zelvion-bms-monitor-headless [options]"
            << "";
        QTest::newRow("service --version")
            << service << QStringList{"--version"} << 0 << "zelvion-bms-monitor-headless 1."
            << "";
        QTest::newRow("window unknown option") << window << QStringList{"--bogus"} << 2 << ""
                                               << "zelvion-bms-monitor: Unknown option 'bogus'.\nTry "
                                                  "'zelvion-bms-monitor --help' for the options.";
        QTest::newRow("window stray argument") << window << QStringList{"now"} << 2 << ""
                                               << "zelvion-bms-monitor: Unexpected argument: now";
        // The option is refused by its name, reported without the dashes; its value "x" is not
        // mentioned.
        QTest::newRow("service unknown option") << service << QStringList{"--store", "x"} << 2 << ""
                                                << "zelvion-bms-monitor-headless: Unknown option 'store'.";
    }
    void commandLineStartsNothing() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        const Finished f = runToEnd(program, arguments, environmentFor(home.path(), false));
        QCOMPARE(f.code, code);
        // An empty expectation needs a case of its own, because startsWith() of an empty text is
        // true for every output.
        QVERIFY2(out.isEmpty() ? f.out.isEmpty() : QString::fromUtf8(f.out).startsWith(out),
                 f.out.constData());
        QVERIFY2(err.isEmpty() ? f.err.isEmpty() : QString::fromUtf8(f.err).startsWith(err),
                 f.err.constData());
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The program itself writes the daily energy table of a history file to standard output:
    // one battery's days, or several batteries' with the bank's, without a display or a store.
    void exportsTheDailyTable_data() {
        QTest::addColumn<QStringList>("codes");
        // Compared whole, byte for byte, so the \r\n line ends and the number of decimals count as
        // well.
        QTest::addColumn<QByteArray>("csv");
        const QByteArray header =
            "date,battery,charged_kwh,discharged_kwh,charged_ah,discharged_ah,covered_hours,"
            "gaps,equivalent_cycles\r\n";
        // From the first summary below: 2500 Wh give 2.500 kWh, 86400 s give 24.00 hours, and 25
        // Ah discharged of 280 Ah capacity give 0.089 cycles. The second day has no summary for
        // this battery and gets no row.
        QTest::newRow("one battery") << QStringList{"10458"}
                                     << header + "2026-12-01,10458,2.500,1.250,50.00,25.00,24.00,0,0.089\r\n";
        // With several batteries a day that one of them has gets a row for each, followed by the
        // bank's sum. A battery without a summary has empty figures, not zeros, but 0.00 hours and
        // 0 gaps. The comma and the quotes in the second code make the field quoted, with its
        // inner quotes doubled.
        QTest::newRow("the bank")
            << QStringList{"10458", "Shed, \"2\""}
            << header + "2026-12-01,10458,2.500,1.250,50.00,25.00,24.00,0,0.089\r\n" +
                   "2026-12-01,\"Shed, \"\"2\"\"\",,,,,0.00,0,\r\n" +
                   "2026-12-01,bank,2.500,1.250,50.00,25.00,0.00,0,\r\n" +
                   "2026-12-02,10458,,,,,0.00,0,\r\n" +
                   "2026-12-02,\"Shed, \"\"2\"\"\",1.000,0.000,20.00,0.00,12.00,1,\r\n" +
                   "2026-12-02,bank,1.000,0.000,20.00,0.00,0.00,1,\r\n";
    }
    void exportsTheDailyTable() {
        QFETCH(QStringList, codes);
        QFETCH(QByteArray, csv);
        // The history file lies in a folder of its own, so that `home` can be checked for being
        // empty at the end.
        QTemporaryDir home, files;
        const QString history = files.filePath(QStringLiteral("history.sqlite"));
        {
            // The block ends the store's life before the program opens the same file.
            history::HistoryStore store;
            QVERIFY(store.open(history));
            insights::DaySummary first, second;
            first.day = QDate(2026, 12, 1);
            first.chargedWh = 2500;
            first.dischargedWh = 1250;
            first.chargedAh = 50;
            first.dischargedAh = 25;
            first.coveredSeconds = 86400;
            first.capacityAh = 280;
            // No capacity is set, which leaves the cycles column empty; the discharge not set here
            // is written as 0.000. The 43200 s give 12.00 hours.
            second.day = QDate(2026, 12, 2);
            second.chargedWh = 1000;
            second.chargedAh = 20;
            second.coveredSeconds = 43200;
            second.gaps = 1;
            QVERIFY(
                store.write({}, {{QStringLiteral("10458"), first}, {QStringLiteral("Shed, \"2\""), second}}));
        }
        QStringList arguments;
        // One --export-csv per battery, with the code as an argument of its own. QProcess passes
        // it without a shell, so the comma and quotes need no escaping.
        for (const QString& code : codes)
            arguments << QStringLiteral("--export-csv") << code;
        arguments << QStringList{"--daily",    "--from",         "2026-11-01", "--to",
                                 "2026-12-31", "--history-file", history};
        const Finished f =
            runToEnd(QStringLiteral(ZELVION_APP_PATH), arguments, environmentFor(home.path(), false));
        // Checked before the exit code, so that a failure shows the program's own message instead
        // of a bare number.
        QVERIFY2(f.err.isEmpty(), f.err.constData());
        QCOMPARE(f.code, 0);
        QCOMPARE(f.out, csv);
        QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // One window per store: a second start hands over to the first, which raises its window,
    // and ends with 0; the first goes on. A window started hidden is shown the same way.
    void aSecondWindowRaisesTheFirst_data() {
        QTest::addColumn<QStringList>("firstArguments");
        QTest::addColumn<QByteArray>("firstSays");
        // The first start has to print its own line for the row, which shows that it really took
        // the shown or the hidden way.
        QTest::newRow("shown") << QStringList{}
                               << QByteArray("[_startDataFetching] No batteries. Not starting fetch.");
        QTest::newRow("--hidden") << QStringList{"--hidden"}
                                  << QByteArray("[Startup] Started with the window hidden; the tray icon or "
                                                "another start shows it.");
    }
    void aSecondWindowRaisesTheFirst() {
        QFETCH(QStringList, firstArguments);
        QFETCH(QByteArray, firstSays);
        QTemporaryDir home;
        const QProcessEnvironment env = environmentFor(home.path(), true);
        Running first;
        QVERIFY2(first.startUntil(QStringLiteral(ZELVION_APP_PATH), firstArguments, env, firstSays),
                 first.output.constData());
        // Already in the output for the "shown" row, so it returns at once there. For the hidden
        // row it makes sure that the first program has got as far as fetching before the second
        // one starts.
        QVERIFY2(first.waitFor("[_startDataFetching] No batteries. Not starting fetch."),
                 first.output.constData());
        // The same environment means the same store; that is what makes the second start find the
        // first.
        const Finished second = runToEnd(QStringLiteral(ZELVION_APP_PATH), {}, env);
        QCOMPARE(second.code, 0);
        QVERIFY2(second.out.contains("already running on this store: its window was raised"),
                 second.out.constData());
        // The second program's exit alone would not prove that the request arrived; this line
        // comes from the first one.
        QVERIFY2(first.waitFor("[Startup] Another start on this store: raising the window."),
                 first.output.constData());
        QCOMPARE(first.process.state(), QProcess::Running);
        // A window on another store is a window of its own.
        QTemporaryDir other;
        // Started while the first is still running. Reaching the fetch line shows that it went
        // through a start of its own instead of handing over.
        Running beside;
        QVERIFY2(beside.startUntil(QStringLiteral(ZELVION_APP_PATH), {}, environmentFor(other.path(), true),
                                   "[_startDataFetching] No batteries. Not starting fetch."),
                 beside.output.constData());
    }

    // Qt Charts is loaded only when a page shows a history: never for the dashboard (two
    // batteries), on opening for a single battery's detail page (the module and the library).
    // libcurl comes with the first request, libmosquitto only with an MQTT output.
    void librariesAreLoadedWhenTheirWorkBegins_data() {
        QTest::addColumn<int>("batteries");
        QTest::addColumn<bool>("charts");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("dashboard") << 2 << false << QStringList();
        QTest::newRow("detail page") << 1 << true << QStringList();
        // No first frame: the HTTP library is not held back for one.
        QTest::newRow("hidden to the tray") << 2 << false << QStringList{QStringLiteral("--hidden")};
    }
    void librariesAreLoadedWhenTheirWorkBegins() {
        QFETCH(int, batteries);
        QFETCH(bool, charts);
        QFETCH(QStringList, arguments);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Zelvion")));
        QStringList configs;
        // The list is JSON text inside a quoted INI value, hence the escaped quotes. For i = 0 the
        // program reads id "b1", uniqueCode "20231181" and batteryId "Bank 1"; the one arg() fills
        // the three places.
        for (int i = 0; i < batteries; ++i)
            configs << QStringLiteral("{\\\"id\\\":\\\"b%1\\\",\\\"uniqueCode\\\":\\\"2023118%1\\\","
                                      "\\\"batteryId\\\":\\\"Bank %1\\\",\\\"isSaved\\\":true,"
                                      "\\\"connectionMethod\\\":0}")
                           .arg(i + 1);
        QFile store(home.filePath(QStringLiteral("Zelvion/zelvion-bms-monitor.conf")));
        QVERIFY(store.open(QIODevice::WriteOnly));
        // The cloud at a closed loopback port: the pages show, no figures come.
        store.write(QStringLiteral("[General]\nbattery_configs=\"[%1]\"\n\n[deployment]\n"
                                   "cloudUrl=http://127.0.0.1:9\nserverToken=t\n")
                        .arg(configs.join(u','))
                        .toUtf8());
        // Writes the buffered text out; the program has to find the whole file when it starts.
        store.close();
        Running app;
        QVERIFY2(app.startUntil(QStringLiteral(ZELVION_APP_PATH), arguments,
                                environmentFor(home.path(), true), "[_startDataFetching]"),
                 app.output.constData());
        // Linux lists here the files mapped into a process, so a library loaded while the program
        // runs shows up as well as one it was linked with.
        const QString maps = QStringLiteral("/proc/%1/maps").arg(app.process.processId());
        // Reads the list anew on each call, because it changes while the program works. A part of
        // the file name is enough, so version numbers after it do not matter.
        const auto loaded = [&maps](const char* name) {
            QFile f(maps);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(name);
        };
        if (charts) {
            // The page opens some time after the line waited for above, so this is tried again for
            // up to 10 seconds. Qt Charts needs no second wait, since the loader maps a module's
            // libraries along with it.
            QTRY_VERIFY_WITH_TIMEOUT(loaded("zelvion-history-chart.so"), 10000);
            QVERIFY(loaded("libQt6Charts"));
            QVERIFY2(!app.output.contains("[History]"), app.output.constData());
        } else {
            // That something does not happen cannot be waited for, so the program gets a fixed
            // time in which it could have loaded the charts.
            QTest::qWait(1500); // the dashboard is up and polling
            QVERIFY(!loaded("zelvion-history-chart.so"));
            QVERIFY(!loaded("libQt6Charts"));
        }
        // The HTTP library came with the first requests, which went out (to a closed port); the
        // MQTT library (and the OpenSSL libraries it links) stays out while the outputs are off.
        QVERIFY2(app.waitFor("[_fetch] Network/Timeout Error for 2023118"), app.output.constData());
        // Looked for only after the fetch error, which proves that a request was made. The slash
        // ties the match to the beginning of the file name.
        QVERIFY(loaded("/libcurl.so.4"));
        QVERIFY(!loaded("libmosquitto"));
    }

    // Asked by the start-up benchmark, the window reports its first frame and ends.
    void reportsTheFirstFrameWhenAsked() {
        QTemporaryDir home;
        QProcessEnvironment env = environmentFor(home.path(), true);
        env.insert(QStringLiteral("ZELVION_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        // The window has to close by itself: if it stayed open, runToEnd() would give up after 15
        // seconds and the code would be -1.
        const Finished run = runToEnd(QStringLiteral(ZELVION_APP_PATH), {}, env);
        QCOMPARE(run.code, 0);
        // The line must be at the very beginning of standard output, so a log line printed there
        // before it fails the test. The three figures are checked for their form, not for their
        // size.
        const QRegularExpression line(
            QStringLiteral("^first_frame_ms main=[0-9.]+ launch=[0-9.]+ cpu=[0-9.]+\\n$"));
        QVERIFY2(line.match(QString::fromUtf8(run.out)).hasMatch(), run.out.constData());
    }

    // One background service per store: a second one says so and ends with a failure.
    void aSecondServiceRefuses() {
        QTemporaryDir home;
        const QProcessEnvironment env = environmentFor(home.path(), false);
        Running first;
        QVERIFY2(first.startUntil(QStringLiteral(ZELVION_HEADLESS_PATH), {}, env,
                                  "[_startDataFetching] No batteries. Not starting fetch."),
                 first.output.constData());
        // The first is the service program, the second the window program with --headless: both
        // ways to a background service must respect the same store.
        const Finished second = runToEnd(QStringLiteral(ZELVION_APP_PATH), {"--headless"}, env);
        QCOMPARE(second.code, 1);
        QVERIFY2(second.err.contains("A Zelvion-BMS Monitor background service already runs on the store"),
                 second.err.constData());
        // The message has to name the process that holds the store, here the first one, so that a
        // user can find it.
        QVERIFY2(second.err.contains(QByteArray("(process ") + QByteArray::number(first.process.processId()) +
                                     ')'),
                 second.err.constData());
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    // Checks the sequence of the start messages. Other lines may stand between them, but each must
    // be there as a whole line.
    void emptyStoreStartsInOrder() {
        QTemporaryDir home;
        const Run run =
            start(home.path(), QStringLiteral("[_startDataFetching] No batteries. Not starting fetch."));
        QVERIFY(run.stillRunning);
        const QStringList expected{
            QStringLiteral("⚠️ OneSignalService.init() skipped: unsupported platform"),
            QStringLiteral("[OneSignal] pushSubscriptionId: null"),
            QStringLiteral("[_loadGlobalSettings] Loaded connectionMethod: ConnectionMethod.directServer"),
            QStringLiteral("[_loadGlobalSettings] Connection method is not custom DNS, customDns cleared."),
            QStringLiteral("[_loadGlobalSettings] Loaded baseUrl: https://bms.zelvion.com"),
            QStringLiteral("[_loadBatteryConfigs] No battery configs found."),
        };
        int from = 0;
        for (const QString& line : expected) {
            const int at = int(run.lines.indexOf(line, from));
            QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n--- output:\n") + run.lines.join(u'\n')));
            // The next search begins behind this hit: after a line found at index 5 it starts at
            // 6, so a message that came too early counts as missing.
            from = at + 1;
        }
        // The loop is content with one hit and would not notice a repeated message.
        QCOMPARE(run.lines.count(QStringLiteral("[OneSignal] pushSubscriptionId: null")), 1);
        // Without a server access token the start says so once.
        QCOMPARE(run.lines.filter(QStringLiteral("cloud access is not configured")).size(), 1);
    }

    void undecodableBatteryListStillStarts() {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("Zelvion")));
        QFile conf(home.filePath(QStringLiteral("Zelvion/zelvion-bms-monitor.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // Well-formed as an INI file, so the failure lies in decoding the value and not in reading
        // the file.
        conf.write("[General]\nbattery_configs=this is not JSON\n");
        conf.close();
        const Run run =
            start(home.path(), QStringLiteral("[_startDataFetching] No batteries. Not starting fetch."));
        QVERIFY(run.stillRunning);
        // The reason after the colon is the decoder's wording, so only the fixed part of the line
        // is compared.
        QVERIFY(run.lines.filter(QStringLiteral("[_loadBatteryConfigs] Error decoding battery_configs: "))
                    .size() >= 1);
        // Shows that the start went on with an empty list after the error.
        QVERIFY(run.lines.contains(
            QStringLiteral("[_initializeBatteryStates] Initialized states for 0 batteries.")));
    }
};

// The test itself runs without a GUI; only the children need a platform plugin. It still has an
// application object, whose event loop qWait() uses.
QTEST_GUILESS_MAIN(TestAppStartup)
#include "test_app_startup.moc"
