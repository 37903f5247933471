/*
 * Runs the Outputs settings against a local broker that asks for a user and password, from the
 * bare state object up to the drawn widget. Settings go from the panel state into the preferences
 * and the password store, and OutputsService works from both when it applies them. A new broker
 * serves each test function and data row, while preferences, passwords and services are locals of
 * the test. Connecting goes on in the event loop, so the tests await the coroutines and then poll
 * the status texts.
 */
#include "core/app/preference_keys.h"
#include "core/outputs/mosquitto_transport.h"
#include "core/outputs/outputs_panel_state.h"
#include "core/outputs/outputs_service.h"
#include "outputs/mosquitto_broker.h"
#include "support/fake_clock.h"
#include "support/result_checks.h"
#include "support/temp_store.h"
#include "ui/app/theme.h"
#include "ui/outputs/outputs_panel.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace outputs;
using namespace std::chrono_literals;

namespace {
// The secret store of a desktop, in memory.
class MemoryPasswords final : public PasswordStore {
public:
    MemoryPasswords() : PasswordStore(QString()) {}
    QString stored;
    // A copy: GCC 12 moves a member named in co_return out of the object.
    QCoro::Task<Result<QString>> read() override { co_return QString(stored); }
    // The value of a write names the place that took the password, here the word memory.
    QCoro::Task<Result<QString>> write(QString password) override {
        stored = password;
        co_return QStringLiteral("memory");
    }
};

// Runs the event loop until the task is done, so timers and sockets are still served while the
// test waits. A Task can only be moved, so the caller gives it up.
template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Returns a maker and not a transport, so each call gives a fresh object. The backoff is set
// before the transport is handed over, so it holds from the first connection attempt.
MqttPublisher::TransportFactory quickTransport() {
    return [] {
        auto t = std::make_unique<MosquittoTransport>();
        t->setBackoff(100, 400);
        return t;
    };
}
} // namespace

// The settings screen's Outputs panel: its state against a real broker, the password's keeping,
// and the drawn panel.
class TestOutputsPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<MosquittoBroker> broker;

private Q_SLOTS:
    void initTestCase() {
        // No desktop secret store in this test: the file fallback is what is tested.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    }
    // Runs before each test function and each data row. A broker that does not start fails init(),
    // which keeps the test itself from running.
    void init() {
        broker = std::make_unique<MosquittoBroker>();
        broker->user = "zelvion";
        broker->password = "s3cret";
        const auto up = broker->start();
        QVERIFY_RESULT(up);
    }
    void cleanup() { broker.reset(); }

    // "Test connection" tries the typed settings, not the stored ones, and says what happened.
    void testConnectionTellsTheOutcome_data() {
        // password and wrongPort each spoil one thing: the row with nobody listening keeps the
        // right password, so only the port can be the cause. The column says holds a fragment
        // looked for in the result text, not the whole text.
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("wrongPort");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("says");
        QTest::newRow("right") << "s3cret" << false << true << "Connected to 127.0.0.1";
        QTest::newRow("wrong password") << "nope" << false << false << "refused";
        QTest::newRow("nobody listening") << "s3cret" << true << false << "Cannot reach the broker";
    }
    void testConnectionTellsTheOutcome() {
        QFETCH(QString, password);
        QFETCH(bool, wrongPort);
        QFETCH(bool, ok);
        QFETCH(QString, says);
        TempStore store;
        MemoryPasswords passwords;
        OutputsPanelState state(*store.prefs, passwords, nullptr);
        state.setTransportFactory(quickTransport());
        state.mqtt.host = "127.0.0.1";
        state.mqtt.port = wrongPort ? freeLoopbackPort() : broker->port;
        state.mqtt.user = "zelvion";
        state.password = password;
        const Result<QString> r = await(state.testConnection(5s));
        QCOMPARE(r.has_value(), ok);
        QVERIFY2(state.testResult().contains(says), qPrintable(state.testResult()));
        QCOMPARE(state.testSucceeded(), ok);
        QVERIFY(!state.isTesting());
        // The text of a failed test must not repeat the typed password. With the wrong password
        // nope, ok is false and the first half has to hold; on the row that connects the second
        // half is enough.
        QVERIFY(!state.testResult().contains(password) || ok);
        // Nothing was written by a test.
        QVERIFY(!store.prefs->contains(prefKeys::mqttHost));
    }

    // Saving writes the settings and the password, and the running outputs follow at once.
    void saveRestartsTheRunningOutputs() {
        TempStore store;
        MemoryPasswords passwords;
        ReadingHub hub;
        insights::InsightBoard board;
        FakeClock clock(QDateTime::currentDateTimeUtc());
        // The state is given the service, and the service the stores, hub, board and clock. Locals
        // go in reverse order, so the state, declared last, goes first.
        OutputsService service(*store.prefs, hub, board, clock, passwords, quickTransport());
        OutputsPanelState state(*store.prefs, passwords, &service);
        state.mqtt.enabled = true;
        state.mqtt.host = "127.0.0.1";
        state.mqtt.port = broker->port;
        state.mqtt.user = "zelvion";
        state.password = "s3cret";
        state.metrics.enabled = true;
        state.metrics.port = freeLoopbackPort();
        QVERIFY(await(state.save()));
        QCOMPARE(passwords.stored, QString("s3cret"));
        QVERIFY(state.password.isEmpty());
        QCOMPARE(store.prefs->value(prefKeys::mqttPort), QString::number(broker->port));
        // The broker may not have answered when save() is done, so the status is polled. 10000 ms
        // is only the upper bound: the wait ends as soon as the text matches.
        QVERIFY(QTest::qWaitFor([&] { return state.mqttStatusText().startsWith("Connected"); }, 10000));
        QVERIFY2(state.metricsStatusText().startsWith("Serving on http://127.0.0.1:"),
                 qPrintable(state.metricsStatusText()));

        state.mqtt.enabled = false;
        QVERIFY(await(state.save()));
        // No polling here: once save() is done the status must already be Off.
        QCOMPARE(state.mqttStatusText(), QString("Off"));
        state.mqtt.enabled = true;
        state.mqtt.host.clear();
        QVERIFY(!await(state.save())); // refused before anything is written
        QCOMPARE(store.prefs->value(prefKeys::mqttHost), QString("127.0.0.1"));
    }

    // An output starts only when it is turned on: no MQTT client (and so no thread, no library
    // set-up), no secret-store call and no listening socket while it is off; the password is read
    // only when a user name asks for one.
    void outputsStartOnlyWhatIsTurnedOn_data() {
        // clients is the number of transports the factory makes, passwordReads the number of
        // read() calls. The rows with MQTT off keep a user name, which shows that a name alone
        // causes no read.
        QTest::addColumn<bool>("mqtt");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("metrics");
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("passwordReads");
        QTest::newRow("all off") << false << "zelvion" << false << 0 << 0;
        QTest::newRow("MQTT without a user") << true << "" << false << 1 << 0;
        QTest::newRow("MQTT with a user") << true << "zelvion" << false << 1 << 1;
        QTest::newRow("metrics alone") << false << "zelvion" << true << 0 << 0;
    }
    void outputsStartOnlyWhatIsTurnedOn() {
        QFETCH(bool, mqtt);
        QFETCH(QString, user);
        QFETCH(bool, metrics);
        QFETCH(int, clients);
        QFETCH(int, passwordReads);
        TempStore store;
        store.prefs->setValue(prefKeys::mqttEnabled, mqtt);
        store.prefs->setValue(prefKeys::mqttHost, QString("127.0.0.1"));
        store.prefs->setValue(prefKeys::mqttPort, QString::number(broker->port));
        store.prefs->setValue(prefKeys::mqttUser, user);
        store.prefs->setValue(prefKeys::metricsEnabled, metrics);
        store.prefs->setValue(prefKeys::metricsPort, QString::number(freeLoopbackPort()));
        struct CountingPasswords final : PasswordStore {
            CountingPasswords() : PasswordStore(QString()) {}
            int reads = 0;
            QCoro::Task<Result<QString>> read() override {
                ++reads;
                co_return QStringLiteral("s3cret");
            }
            QCoro::Task<Result<QString>> write(QString) override { co_return QString(); }
        } passwords;
        ReadingHub hub;
        insights::InsightBoard board;
        FakeClock clock(QDateTime::currentDateTimeUtc());
        int made = 0;
        // Counts the transports as they are made. The first pair of brackets after quickTransport
        // builds the factory, the second calls it.
        OutputsService service(*store.prefs, hub, board, clock, passwords, [&made] {
            ++made;
            return quickTransport()();
        });
        await(service.applySettings());
        QCOMPARE(made, clients);
        QCOMPARE(passwords.reads, passwordReads);
        QCOMPARE(service.metrics().isListening(), metrics);
        // Both directions are checked: Off must show when metrics are disabled and must not show
        // when they are enabled.
        QCOMPARE(service.metricsStatus() == "Off", !metrics);
    }

    // Without a secret store the password lands in a file only its owner can read, and not in
    // the preference file.
    void passwordFallsBackToAPrivateFile() {
        TempStore store;
        PasswordStore passwords(store.dir.filePath("mqtt-password"));
        const Result<QString> where = await(passwords.write("s3cret"));
        QVERIFY_RESULT(where);
        const QFileInfo file(passwords.fallbackFile());
        QVERIFY(file.exists());
        // Masks out reading and writing by the owner and requires that nothing is left. Qt reports
        // the owner's rights also as those of the current user, hence both pairs. Mode 0600 leaves
        // nothing, while 0640 leaves ReadGroup and fails.
        QCOMPARE(file.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());
        const Result<QString> back = await(passwords.read());
        QVERIFY(back);
        QCOMPARE(*back, QString("s3cret"));
        store.prefs->sync();
        QFile prefsFile(store.path());
        if (prefsFile.open(QIODevice::ReadOnly))
            QVERIFY(!prefsFile.readAll().contains("s3cret"));
        // Writing an empty password is how it is removed, and the file goes with it.
        QVERIFY(await(passwords.write(QString())));
        QVERIFY(!QFileInfo::exists(passwords.fallbackFile()));
    }

    // The drawn panel: the fields, the test's result in colour and the live status of the
    // outputs it was given.
    void panelDrawsItsState() {
        TempStore store;
        store.prefs->setValue(prefKeys::mqttEnabled, true);
        store.prefs->setValue(prefKeys::mqttHost, QString("127.0.0.1"));
        store.prefs->setValue(prefKeys::mqttPort, QString::number(broker->port));
        store.prefs->setValue(prefKeys::mqttUser, QString("zelvion"));
        MemoryPasswords passwords;
        // Filled before applySettings(): with MQTT on and a user name stored, the service reads
        // the password while it starts the client.
        passwords.stored = "s3cret";
        ReadingHub hub;
        insights::InsightBoard board;
        FakeClock clock(QDateTime::currentDateTimeUtc());
        OutputsService service(*store.prefs, hub, board, clock, passwords, quickTransport());
        await(service.applySettings());
        OutputsPanel panel(*store.prefs, &service);
        panel.resize(560, 720);
        panel.show();
        // findChild() without a name returns the first line edit it meets, so this relies on the
        // host field coming before the others.
        QCOMPARE(panel.findChild<QLineEdit*>()->text(), QString("127.0.0.1"));
        QLabel* status = nullptr;
        for (QLabel* l : panel.findChildren<QLabel*>())
            if (l->accessibleName() == "MQTT status")
                status = l;
        QVERIFY(status);
        QVERIFY2(QTest::qWaitFor([&] { return status->text().contains("Connected"); }, 10000),
                 qPrintable(status->text()));
        panel.state()->setTransportFactory(quickTransport());
        for (QLineEdit* edit : panel.findChildren<QLineEdit*>())
            if (edit->accessibleName() == "Password")
                edit->setText("nope");
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            if (b->text() == "Test connection")
                b->click();
        QVERIFY(QTest::qWaitFor([&] { return !panel.state()->isTesting(); }, 10000));
        QLabel* result = nullptr;
        for (QLabel* l : panel.findChildren<QLabel*>())
            if (l->accessibleName() == "Test result")
                result = l;
        QVERIFY(result);
        QVERIFY2(result->text().contains("refused"), qPrintable(result->text()));
        // The whole style sheet is compared, so any rewording of it needs a change here even if
        // the colour stays.
        QCOMPARE(result->styleSheet(), QString("color: #c62828;"));
        const QString dir = qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR")
                                ? QStringLiteral(ZELVION_SCREENSHOT_DIR)
                                : qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        QDir().mkpath(dir);
        for (bool dark : {false, true}) {
            QApplication::setPalette(appTheme::palette(dark));
            // The palette is set for the whole application; the short wait lets the change reach
            // the panel before grab().
            QTest::qWait(50);
            QVERIFY(panel.grab().save(dir + (dark ? "/outputs-panel-dark.png" : "/outputs-panel-light.png")));
        }
    }
};

// Makes a QApplication, which widgets need. The moc file is included below because the Q_OBJECT
// class is declared in a source file.
QTEST_MAIN(TestOutputsPanel)
#include "test_outputs_panel.moc"
