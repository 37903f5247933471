#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The real application binary started on a store of its own, as a user would start it.
class TestAppStartup : public QObject {
    Q_OBJECT

    struct Run {
        QStringList lines;
        bool stillRunning = false;
    };

    // Starts the app, waits until `untilLine` was printed (or a few seconds), then stops it.
    static Run start(const QString& configHome, const QString& untilLine) {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), configHome); // its history file too
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(ZELVION_APP_PATH), {});
        Run run;
        if (!app.waitForStarted(5000))
            return run;
        QByteArray output;
        for (int i = 0; i < 100 && !output.contains(untilLine.toUtf8()); ++i) {
            app.waitForReadyRead(100);
            output += app.readAll();
        }
        QTest::qWait(300); // it must stay up
        run.stillRunning = app.state() == QProcess::Running;
        app.kill();
        app.waitForFinished(3000);
        output += app.readAll();
        run.lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
        return run;
    }

private Q_SLOTS:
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
            from = at + 1;
        }
        QCOMPARE(run.lines.count(QStringLiteral("[OneSignal] pushSubscriptionId: null")), 1);
        // Without a server access token the start says so once.
        QCOMPARE(run.lines.filter(QStringLiteral("cloud access is not configured")).size(), 1);
    }

    void undecodableBatteryListStillStarts() {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("Zelvion")));
        QFile conf(home.filePath(QStringLiteral("Zelvion/zelvion-bms-monitor.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[General]\nbattery_configs=this is not JSON\n");
        conf.close();
        const Run run =
            start(home.path(), QStringLiteral("[_startDataFetching] No batteries. Not starting fetch."));
        QVERIFY(run.stillRunning);
        QVERIFY(run.lines.filter(QStringLiteral("[_loadBatteryConfigs] Error decoding battery_configs: "))
                    .size() >= 1);
        QVERIFY(run.lines.contains(
            QStringLiteral("[_initializeBatteryStates] Initialized states for 0 batteries.")));
    }
};

QTEST_GUILESS_MAIN(TestAppStartup)
#include "test_app_startup.moc"
