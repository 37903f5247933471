#pragma once

#include "core/insights/insight_board.h"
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
// family per figure with a `battery` label (and `cell` for cell voltages), the data age, the
// energy counters since each battery's history began (`zelvion_energy_charged_joules_total`,
// `zelvion_energy_discharged_joules_total`, `zelvion_equivalent_cycles_total`) for the batteries
// of `latest` that `insights` holds, and the poll counters.
QByteArray metricsText(const QHash<QString, BatteryReading>& latest, const PollTotals& totals,
                       const QHash<QString, insights::BatteryInsight>& insights = {});

// Serves metricsText() at GET /metrics over plain HTTP, the energy counters from the board
// (none without one). Off until start(); binds only the address it is given (loopback by
// default).
class MetricsEndpoint final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MetricsEndpoint)
public:
    explicit MetricsEndpoint(ReadingHub& hub, const insights::InsightBoard* insights = nullptr,
                             QObject* parent = nullptr);
    ~MetricsEndpoint() override;

    Result<void> start(const MetricsSettings& settings);
    void stop();
    bool isListening() const;
    quint16 port() const; // the bound port (useful with port 0)

private:
    void serve(QTcpSocket* socket);

    const insights::InsightBoard* m_insights;
    QTcpServer* m_server = nullptr;
    QHash<QString, BatteryReading> m_latest;
    PollTotals m_totals;
};

} // namespace outputs
