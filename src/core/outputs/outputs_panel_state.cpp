/*
 * Backs the Outputs panel with a working copy of the settings that reaches the preferences and the
 * running service through save(). testConnection() tries the same copy on a transport of its own,
 * so the running client is not involved. Both are coroutines that may outlive the panel, so they
 * hold a QPointer to it and test that before touching members after a wait.
 */
#include "core/outputs/outputs_panel_state.h"

#include "core/outputs/mosquitto_transport.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace outputs {

OutputsPanelState::OutputsPanelState(Preferences& prefs, PasswordStore& passwords, OutputsService* service,
                                     QObject* parent)
    : QObject(parent), mqtt(MqttSettings::load(prefs)), metrics(MetricsSettings::load(prefs)), m_prefs(prefs),
      m_passwords(passwords), m_service(service) {
    if (m_service)
        connect(m_service, &OutputsService::statusChanged, this, &OutputsPanelState::changed);
}

OutputsPanelState::~OutputsPanelState() = default;

QString OutputsPanelState::mqttStatusText() const {
    if (!m_service)
        return QStringLiteral("Off");
    return m_service->mqtt().status().text();
}

QString OutputsPanelState::metricsStatusText() const {
    return m_service ? m_service->metricsStatus() : QStringLiteral("Off");
}

QCoro::Task<Result<void>> OutputsPanelState::save() {
    QPointer<OutputsPanelState> self(this);
    // Checked only when MQTT is enabled, so incomplete settings can be saved while it is off. A
    // failed check returns before anything is written.
    if (mqtt.enabled) {
        if (const Result<void> checked = mqtt.check(); !checked)
            co_return checked;
    }
    mqtt.save(m_prefs);
    metrics.save(m_prefs);
    if (!password.isEmpty()) {
        // The coroutine keeps its own copy, which stays valid during the wait even if the field
        // changes or the panel is destroyed.
        const QString typed = password;
        const Result<QString> stored = co_await m_passwords.write(typed);
        if (!self)
            co_return {};
        // By now the settings are already in the preferences, but the outputs are not restarted,
        // and the typed password stays in the field for another try.
        if (!stored)
            co_return failure(stored.error());
        password.clear();
    }
    if (m_service)
        co_await m_service->applySettings();
    if (self)
        Q_EMIT changed();
    co_return {};
}

QCoro::Task<Result<QString>> OutputsPanelState::testConnection(std::chrono::milliseconds limit) {
    QPointer<OutputsPanelState> self(this);
    m_testing = true;
    m_testResult = QStringLiteral("Testing…");
    Q_EMIT changed();
    // The outcome starts as the timeout text and stands unless something below replaces it; a
    // limit of 10000 ms reads "within 10 s".
    Result<QString> outcome =
        failure(QStringLiteral("No answer from the broker within %1 s.").arg(limit.count() / 1000));
    if (const Result<void> checked = mqtt.check(); !checked) {
        outcome = failure(checked.error());
    } else {
        QString secret = password;
        // A typed password wins. The store is asked only when the field is empty and a user is
        // set; if reading fails, the test goes on with an empty password.
        if (secret.isEmpty() && !mqtt.user.isEmpty()) {
            const Result<QString> stored = co_await m_passwords.read();
            if (!self)
                co_return outcome;
            secret = stored ? *stored : QString();
        }
        std::unique_ptr<MqttTransport> transport =
            m_factory ? m_factory() : std::make_unique<MosquittoTransport>();
        // The first answer counts: connected, or the first failure.
        QString failed;
        // The lambdas write to these locals by reference, which works across the wait because they
        // live in the coroutine's frame.
        bool connected = false;
        connect(transport.get(), &MqttTransport::connected, this, [this, &connected] {
            connected = true;
            Q_EMIT testAnswered();
        });
        connect(transport.get(), &MqttTransport::failed, this, [this, &failed](const QString& reason) {
            if (failed.isEmpty())
                failed = reason;
            Q_EMIT testAnswered();
        });
        MqttConnection connection = mqtt.connection(secret);
        // Without the suffix the test would share the running client's id, being in the same
        // process, and the broker would disconnect that client.
        connection.clientId += QStringLiteral("-test");
        connection.willTopic.clear(); // a test must not make the real client look offline
        transport->open(connection);
        // Resumes on the first answer or after the limit. On a timeout neither local has been set,
        // so the outcome keeps its initial text.
        co_await qCoro(this, &OutputsPanelState::testAnswered, limit);
        if (!self)
            co_return outcome; // the transport went with this object's connections
        transport->close();
        if (connected)
            outcome = QStringLiteral("Connected to %1:%2%3")
                          .arg(mqtt.host)
                          .arg(mqtt.port)
                          .arg(mqtt.tls ? QStringLiteral(" over TLS") : QString());
        else if (!failed.isEmpty())
            outcome = failure(failed);
    }
    m_testing = false;
    m_testSucceeded = outcome.has_value();
    m_testResult = outcome ? *outcome : outcome.error();
    Q_EMIT changed();
    co_return outcome;
}

} // namespace outputs
