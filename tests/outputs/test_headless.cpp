#include "app/service_app.h"
#include "core/app/preference_keys.h"
#include "core/history/history_store.h"
#include "core/outputs/mosquitto_transport.h"
#include "core/outputs/outputs_service.h"
#include "core/platform/preferences.h"
#include "outputs/mosquitto_broker.h"
#include "sim/battery_model.h"
#include "support/result_checks.h"
#include "support/sim_world.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <atomic>
#include <thread>

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <csignal>

// The real program started as `zelvion-bms-monitor --headless` with no display: it polls the
// simulator, publishes to a broker and ends cleanly on a signal.
class TestHeadless : public QObject {
    Q_OBJECT

    std::unique_ptr<SimWorld> world;
    std::unique_ptr<MosquittoBroker> broker;
    QTemporaryDir home;

    // The user's store as the headless program finds it: batteries, the outputs' settings and
    // the deployment pointing at the simulator.
    void writeStore() {
        BatteryConfig c;
        c.uniqueCode = "10458";
        c.batteryId = "Shed";
        c.isSaved = true;
        world->storeBatteries({c});
        world->prefs().setValue(prefKeys::mqttEnabled, true);
        world->prefs().setValue(prefKeys::mqttHost, QString("127.0.0.1"));
        world->prefs().setValue(prefKeys::mqttPort, QString::number(broker->port));
        world->prefs().sync();
        const QString dir = home.filePath("Zelvion");
        QDir().mkpath(dir);
        const QString file = dir + "/zelvion-bms-monitor.conf";
        QFile::remove(file);
        QFile::copy(world->prefs().fileName(), file);
        QSettings raw(file, QSettings::IniFormat);
        raw.setValue("deployment/cloudUrl", world->deployment().cloudUrl);
        raw.setValue("deployment/serverToken", world->deployment().serverToken);
    }

    QProcessEnvironment headlessEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("XDG_DATA_HOME", home.path()); // the history file, never the user's own
        return env;
    }

private Q_SLOTS:
    void init() {
        world = std::make_unique<SimWorld>();
        QVERIFY(world->start());
        broker = std::make_unique<MosquittoBroker>();
        QVERIFY(broker->start());
        writeStore();
    }
    void cleanup() {
        broker.reset();
        world.reset();
    }

    void pollsPublishesAndStopsOnSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void pollsPublishesAndStopsOnSignal() {
        QFETCH(int, signal);
        Subscriber subscriber;
        QVERIFY(subscriber.open(broker->port, "zelvion/#"));
        QProcess app;
        app.setProcessEnvironment(headlessEnvironment());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(ZELVION_APP_PATH, {"--headless"});
        QVERIFY(app.waitForStarted(5000));
        QByteArray log;
        connect(&app, &QProcess::readyRead, this, [&] { log += app.readAll(); });
        const bool published = subscriber.waitFor("zelvion/10458/state", 1, 20000);
        QVERIFY2(published, log.constData());
        QVERIFY(subscriber.waitFor("zelvion/availability"));
        QCOMPARE(subscriber.on("zelvion/availability").last().payload, QByteArray("online"));

        // No widget code in the process: the launcher handed over before loading any.
        QFile maps(QString("/proc/%1/maps").arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(!mapped.contains("libQt6Widgets"));
        QVERIFY(!mapped.contains("libQt6Gui"));

        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(app.processId()), signal);
        QVERIFY(app.waitForFinished(5000));
        const qint64 took = stopping.elapsed();
        log += app.readAll();
        QVERIFY2(took < 2000, qPrintable(QString("stopped after %1 ms").arg(took)));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(log.contains("[Headless] Stopped."), log.constData());
        QVERIFY2(log.contains("[_fetch] Success for 10458"), log.constData());
        QVERIFY(subscriber.waitFor("zelvion/availability", 2));
        QCOMPARE(subscriber.on("zelvion/availability").last().payload, QByteArray("offline"));

        // The history was written to disk before the process ended: the export finds the polls.
        QVERIFY(QFile::exists(home.filePath("Zelvion/history.sqlite")));
        QProcess exporter;
        exporter.setProcessEnvironment(headlessEnvironment());
        const QDate today = QDate::currentDate();
        exporter.start(ZELVION_APP_PATH,
                       {"--export-csv", "10458", "--from", today.addDays(-1).toString(Qt::ISODate), "--to",
                        today.addDays(1).toString(Qt::ISODate)});
        QVERIFY(exporter.waitForFinished(10000));
        const QList<QByteArray> rows = exporter.readAllStandardOutput().trimmed().split('\n');
        QVERIFY2(rows.size() >= 2, exporter.readAllStandardError().constData()); // header and a sample
    }

    // The window app and the background service on one store, a rule and the history on: the
    // one that started first monitors (records, evaluates, publishes), the other shows live
    // figures only and says who does; each crossing is notified once, each poll recorded once,
    // one client publishes. When the service ends, the window takes over.
    void windowAndServiceOnOneStoreMonitorOnce() {
        world->sim->setClockFrozen(false); // every poll carries a time of its own
        world->sim->battery(0).setStateOfCharge(25);
        {
            QSettings raw(home.filePath("Zelvion/zelvion-bms-monitor.conf"), QSettings::IniFormat);
            raw.setValue("notification_rules",
                         "[{\"batteryUniqueCode\":\"10458\",\"stateTrigger\":1,\"sensorType\":\"State Of "
                         "Charge\",\"thresholdValue\":20.0,\"recurrence\":0,\"isActive\":true}]");
        }
        Subscriber subscriber;
        QVERIFY(subscriber.open(broker->port, "zelvion/#"));

        QProcess service;
        QByteArray serviceLog;
        service.setProcessEnvironment(headlessEnvironment());
        service.setProcessChannelMode(QProcess::MergedChannels);
        connect(&service, &QProcess::readyRead, this, [&] { serviceLog += service.readAll(); });
        service.start(ZELVION_APP_PATH, {"--headless"});
        QVERIFY(service.waitForStarted(5000));
        QVERIFY2(subscriber.waitFor("zelvion/10458/state", 1, 20000), serviceLog.constData());

        QProcess window;
        QByteArray windowLog;
        QProcessEnvironment windowEnv = headlessEnvironment();
        windowEnv.insert("QT_QPA_PLATFORM", "offscreen");
        window.setProcessEnvironment(windowEnv);
        window.setProcessChannelMode(QProcess::MergedChannels);
        connect(&window, &QProcess::readyRead, this, [&] { windowLog += window.readAll(); });
        window.start(ZELVION_APP_PATH, {});
        QVERIFY(window.waitForStarted(5000));
        const QByteArray elsewhere = "[Monitor] the Zelvion-BMS Monitor background service (process " +
                                     QByteArray::number(service.processId()) + ") records the history";
        QVERIFY2(QTest::qWaitFor([&] { return windowLog.contains(elsewhere); }, 10000),
                 windowLog.constData());
        // The window polls too (its single battery's detail page).
        QVERIFY2(QTest::qWaitFor([&] { return windowLog.contains("Attempting Direct Server fetch"); }, 15000),
                 windowLog.constData());

        // The battery falls through 20 %: one notification, from the service.
        QTest::qWait(5000);
        world->sim->battery(0).setStateOfCharge(19);
        QVERIFY2(subscriber.waitFor("zelvion/notification", 1, 20000), serviceLog.constData());
        QTest::qWait(6000); // both processes polled the low reading again
        QCOMPARE(subscriber.on("zelvion/notification").size(), 1);
        QCOMPARE(serviceLog.count("[Notification] Battery Shed Notification Alert: State Of Charge is 19.0%"),
                 1);
        QVERIFY2(!windowLog.contains("Notification Alert"), windowLog.constData());
        // One client published: the service's "online", no second one.
        QCOMPARE(subscriber.on("zelvion/availability").size(), 1);

        // The service ends; the window takes the monitoring over and starts publishing.
        ::kill(pid_t(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(5000));
        QVERIFY2(QTest::qWaitFor([&] { return windowLog.contains("[Monitor] Taking over"); }, 10000),
                 windowLog.constData());
        QVERIFY(subscriber.waitFor("zelvion/availability", 3, 15000)); // online, offline, online
        QCOMPARE(subscriber.on("zelvion/availability").last().payload, QByteArray("online"));
        window.kill();
        QVERIFY(window.waitForFinished(5000));

        // One writer: the samples the service recorded are a poll period apart, never two polls
        // of two processes a moment apart.
        history::HistoryStore store;
        QVERIFY(store.open(home.filePath("Zelvion/history.sqlite")));
        const auto raw = store.readTier("10458", history::Tier::raw, 0, std::numeric_limits<qint32>::max());
        QVERIFY(raw);
        QVERIFY2(raw->size() >= 3, qPrintable(QString::number(raw->size())));
        for (qsizetype i = 1; i < raw->size(); ++i)
            QVERIFY2(raw->at(i).time - raw->at(i - 1).time >= 3,
                     qPrintable(QString("samples %1 s apart").arg(raw->at(i).time - raw->at(i - 1).time)));
    }

    // A service that dies without saying goodbye is reported "offline" by the broker, through
    // the last will, so Home Assistant shows its sensors unavailable.
    void lastWillSaysOfflineWhenKilled() {
        Subscriber subscriber;
        const auto opened = subscriber.open(broker->port, "zelvion/availability");
        QVERIFY_RESULT(opened);
        QProcess app;
        app.setProcessEnvironment(headlessEnvironment());
        app.start(ZELVION_APP_PATH, {"--headless"});
        QVERIFY(app.waitForStarted(5000));
        QVERIFY(subscriber.waitFor("zelvion/availability", 1, 20000));
        QCOMPARE(subscriber.on("zelvion/availability").last().payload, QByteArray("online"));
        app.kill();
        QVERIFY(app.waitForFinished(5000));
        QVERIFY(subscriber.waitFor("zelvion/availability", 2, 5000));
        QCOMPARE(subscriber.on("zelvion/availability").last().payload, QByteArray("offline"));

        // The will is retained: a client that connects only now (Home Assistant after its own
        // restart) still reads "offline".
        Subscriber later;
        const auto reopened = later.open(broker->port, "zelvion/availability");
        QVERIFY_RESULT(reopened);
        QVERIFY(later.waitFor("zelvion/availability", 1, 5000));
        const Subscriber::Message retained = later.on("zelvion/availability").first();
        QCOMPARE(retained.payload, QByteArray("offline"));
        QVERIFY(retained.retain);
    }

    // libmosquitto looks the broker's name up while connecting, and a look-up can hang for
    // minutes: the stop on SIGTERM still ends within 2 s, with the store written (the look-up is
    // made to hang here, on the transport's thread).
    void stopDoesNotWaitOnAHangingNameLookUp() {
        QTemporaryDir own;
        qputenv("XDG_CONFIG_HOME", own.path().toUtf8());
        qputenv("XDG_DATA_HOME", own.path().toUtf8());
        QCoreApplication::setOrganizationName("Zelvion");
        QCoreApplication::setApplicationName("zelvion-bms-monitor");
        auto lookingUp = std::make_shared<std::atomic<bool>>(false);
        auto app = std::make_unique<headless::HeadlessApp>([lookingUp] {
            auto transport = std::make_unique<outputs::MosquittoTransport>();
            transport->setConnectStep([lookingUp](mosquitto*, const char*, int, int) {
                *lookingUp = true;
                std::this_thread::sleep_for(std::chrono::seconds(8));
                return int(MOSQ_ERR_EAI);
            });
            return transport;
        });
        QVERIFY(app->env().prefs().fileName().startsWith(own.path()));
        app->env().prefs().setValue(prefKeys::mqttEnabled, true);
        app->env().prefs().setValue(prefKeys::mqttHost, QString("broker.example.invalid"));
        QElapsedTimer applying;
        applying.start();
        QCoro::waitFor(app->app->start()); // the outputs start with the stored settings
        QVERIFY(app->outputs());
        QVERIFY(QTest::qWaitFor([&] { return lookingUp->load(); }, 5000));
        QVERIFY(applying.elapsed() < 1000); // the event loop never waited on it
        QCOMPARE(app->outputs()->mqtt().status().state, outputs::MqttStatus::State::connecting);

        QElapsedTimer stopping;
        stopping.start();
        QCoro::waitFor(headless::shutDownCleanly(*app));
        app.reset();
        QVERIFY2(stopping.elapsed() < 2000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(QFile::exists(own.filePath("Zelvion/zelvion-bms-monitor.conf")));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
