#pragma once

#include "core/outputs/output_settings.h"
#include "core/outputs/outputs_service.h"
#include "core/platform/result.h"

#include <QCoro/QCoroTask>
#include <QObject>

class Preferences;

namespace outputs {

// The settings screen's Outputs panel: a working copy of the MQTT and metrics settings, the
// password field (empty: keep the stored one), "Test connection" and the live status of the
// running outputs.
class OutputsPanelState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputsPanelState)
public:
    // service: the running outputs (null where none runs, as in a test of the panel alone).
    OutputsPanelState(Preferences& prefs, PasswordStore& passwords, OutputsService* service,
                      QObject* parent = nullptr);
    ~OutputsPanelState() override;

    MqttSettings mqtt;
    MetricsSettings metrics;
    QString password; // typed now; never read back from the store into the field

    // Writes the settings and the password, then restarts the outputs with them.
    QCoro::Task<Result<void>> save();
    // Connects once with the working copy (not the stored settings) and tells how it went.
    QCoro::Task<Result<QString>> testConnection(std::chrono::milliseconds limit = std::chrono::seconds(10));

    bool isTesting() const { return m_testing; }
    const QString& testResult() const { return m_testResult; }
    bool testSucceeded() const { return m_testSucceeded; }
    QString mqttStatusText() const;
    QString metricsStatusText() const;

    // Tests shorten the transport's pauses; null: libmosquitto.
    void setTransportFactory(MqttPublisher::TransportFactory factory) { m_factory = std::move(factory); }

Q_SIGNALS:
    void changed();
    // A test connection got its first answer (used inside testConnection()).
    void testAnswered();

private:
    Preferences& m_prefs;
    PasswordStore& m_passwords;
    OutputsService* m_service;
    MqttPublisher::TransportFactory m_factory;
    bool m_testing = false;
    bool m_testSucceeded = false;
    QString m_testResult;
};

} // namespace outputs
