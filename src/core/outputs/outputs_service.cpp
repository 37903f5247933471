/*
 * Turns the stored settings into two running outputs, a metrics endpoint and an MQTT publisher.
 * applySettings() restarts the endpoint first and announces its status, then starts or stops the
 * publisher, waiting for the password store in between if a user name is set. stop(), which the
 * destructor also calls, shuts both down.
 */
#include "core/outputs/outputs_service.h"

#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QLoggingCategory>
#include <QPointer>

namespace outputs {
OutputsService::OutputsService(Preferences& prefs, ReadingHub& hub, const insights::InsightBoard& insights,
                               const Clock& clock, PasswordStore& passwords,
                               MqttPublisher::TransportFactory factory, QObject* parent)
    : QObject(parent), m_prefs(prefs), m_passwords(passwords),
      m_mqtt(hub, clock, std::move(factory), &insights), m_metrics(hub, &insights) {
    connect(&m_mqtt, &MqttPublisher::statusChanged, this, &OutputsService::statusChanged);
}

OutputsService::~OutputsService() {
    stop();
}

QCoro::Task<> OutputsService::applySettings() {
    // The wait for the password may outlast this object; self tells afterwards whether the members
    // still exist.
    QPointer<OutputsService> self(this);
    const MetricsSettings metrics = MetricsSettings::load(m_prefs);
    // Stopped even when metrics stay enabled, so that the endpoint starts afresh with the new
    // settings.
    m_metrics.stop();
    m_metricsStatus = QStringLiteral("Off");
    if (metrics.enabled) {
        const Result<void> started = m_metrics.start(metrics);
        m_metricsStatus =
            started
                ? QStringLiteral("Serving on http://%1:%2/metrics").arg(metrics.address).arg(m_metrics.port())
                : started.error();
        qCInfo(lcOutputs).noquote() << QStringLiteral("[Metrics] %1").arg(m_metricsStatus);
    }
    Q_EMIT statusChanged();

    const MqttSettings mqtt = MqttSettings::load(m_prefs);
    if (!mqtt.enabled) {
        m_mqtt.stop();
        co_return;
    }
    // Only a user name makes the broker ask for a password: the secret store is not bothered
    // otherwise.
    Result<QString> password = QString();
    if (!mqtt.user.isEmpty())
        password = co_await m_passwords.read();
    if (!self)
        co_return;
    // A failed read is only logged: the publisher still starts, with an empty password.
    if (!password)
        qCInfo(lcOutputs).noquote() << QStringLiteral("[MQTT] %1").arg(password.error());
    m_mqtt.start(mqtt, password ? *password : QString());
}

void OutputsService::stop() {
    m_mqtt.stop();
    m_metrics.stop();
    m_metricsStatus = QStringLiteral("Off");
}

} // namespace outputs
