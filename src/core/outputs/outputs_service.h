#pragma once

#include "core/outputs/metrics_endpoint.h"
#include "core/outputs/mqtt_publisher.h"
#include "core/outputs/password_store.h"

#include <QCoro/QCoroTask>
#include <QObject>

class Preferences;

namespace outputs {

// The open outputs of a running application, windowed or headless: the MQTT publisher and the
// metrics endpoint, started from the stored settings and started again when they change; both
// hand on the readings of the hub and the energy totals of the insight board.
class OutputsService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputsService)
public:
    OutputsService(Preferences& prefs, ReadingHub& hub, const insights::InsightBoard& insights,
                   const Clock& clock, PasswordStore& passwords, MqttPublisher::TransportFactory factory = {},
                   QObject* parent = nullptr);
    ~OutputsService() override;

    // (Re)starts each enabled output from the store; stops the others.
    QCoro::Task<> applySettings();
    // Says goodbye to the broker and closes the endpoint.
    void stop();

    MqttPublisher& mqtt() { return m_mqtt; }
    PasswordStore& passwords() { return m_passwords; }
    MetricsEndpoint& metrics() { return m_metrics; }
    // "Off", "Serving on http://127.0.0.1:9842/metrics", or why it cannot listen.
    const QString& metricsStatus() const { return m_metricsStatus; }

Q_SIGNALS:
    void statusChanged();

private:
    Preferences& m_prefs;
    PasswordStore& m_passwords;
    MqttPublisher m_mqtt;
    MetricsEndpoint m_metrics;
    QString m_metricsStatus = QStringLiteral("Off");
};

} // namespace outputs
