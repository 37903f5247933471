#pragma once

#include "core/outputs/output_settings.h"
#include "core/platform/result.h"
#include "core/telemetry/reading_hub.h"

#include <QHash>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace outputs {

// The poller's running totals since the start.
struct PollTotals {
    quint64 cycles = 0;
    quint64 requests = 0;
    quint64 failed = 0;
    quint64 accessRefused = 0;
    quint64 notSent = 0;
    double lastCycleSeconds = 0;
};

// The Prometheus text exposition of the latest readings and the poller's totals: one gauge
// family per figure with a `battery` label (and `cell` for cell voltages), the data age, and
// the poll counters.
QByteArray metricsText(const QHash<QString, BatteryReading>& latest, const PollTotals& totals);

// Serves metricsText() at GET /metrics over plain HTTP. Off until start(); binds only the
// address it is given (loopback by default).
class MetricsEndpoint final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MetricsEndpoint)
public:
    explicit MetricsEndpoint(ReadingHub& hub, QObject* parent = nullptr);
    ~MetricsEndpoint() override;

    Result<void> start(const MetricsSettings& settings);
    void stop();
    bool isListening() const;
    quint16 port() const; // the bound port (useful with port 0)

private:
    void serve(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QHash<QString, BatteryReading> m_latest;
    PollTotals m_totals;
};

} // namespace outputs
