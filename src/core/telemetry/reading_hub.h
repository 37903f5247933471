#pragma once

#include "core/platform/result.h"
#include "core/telemetry/figures.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// One successful poll of one battery, as the recorders and outputs receive it.
struct BatteryReading {
    enum class Source { dashboard, detail };
    Source source = Source::dashboard;
    int position = -1; // in AppGlobals::batteryConfigs when polled
    QString uniqueCode;
    QString batteryId;
    QDateTime receivedAt;              // wall-clock time the reply arrived
    std::optional<QDateTime> dataTime; // the reply's own time stamp, when it carried one
    telemetry::Figures figures;        // the decoded figures as the poll kept them
};

// What one dashboard cycle cost: the polls it sent, how they failed, and how long it ran.
struct PollCycleStats {
    int requests = 0;      // polls that went out
    int failed = 0;        // sent, but no usable data came back (error, bad status, bad body)
    int accessRefused = 0; // of those, refused by the cloud server (status 403)
    int notSent = 0;       // not sent: the battery's address or code is missing
    std::chrono::milliseconds duration{0};
    // The unique codes of the batteries in the list when the cycle ended (unset: not known);
    // the outputs forget the others.
    std::optional<QStringList> batteries;
};

// Looks at every poll's readings after they were published and tells the poller how that went:
// the notification rules. A poller awaits it, so a failure reaches its log line.
class ReadingEvaluator {
public:
    virtual ~ReadingEvaluator() = default;
    // readings: those of one poll (empty after a dashboard cycle in which no battery answered).
    virtual QCoro::Task<Result<void>> evaluate(QList<BatteryReading> readings) = 0;
};

// Hands every successful poll on to whoever keeps or forwards readings (the history, the
// outputs, the rule evaluation). The pollers publish once per cycle (the dashboard) or per poll
// (a detail page), whichever screen is open; receivers of readingsArrived() return at once and
// do their slow work elsewhere, so a poll never waits on them. The evaluator is the one receiver
// a poller awaits, after publishing.
class ReadingHub final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReadingHub)
public:
    explicit ReadingHub(QObject* parent = nullptr) : QObject(parent) {}
    ~ReadingHub() override = default;

    void publish(const QList<BatteryReading>& readings) {
        if (!readings.isEmpty())
            Q_EMIT readingsArrived(readings);
    }

    void publishCycleStats(const PollCycleStats& stats) { Q_EMIT cycleMeasured(stats); }

    // The evaluator (null: none). It detaches itself before it goes.
    void setEvaluator(ReadingEvaluator* evaluator) { m_evaluator = evaluator; }
    ReadingEvaluator* evaluator() const { return m_evaluator; }

    // Completes when the evaluator has looked at the readings, at once when there is none.
    QCoro::Task<Result<void>> evaluate(QList<BatteryReading> readings) {
        if (!m_evaluator)
            co_return Result<void>{};
        co_return co_await m_evaluator->evaluate(std::move(readings));
    }

Q_SIGNALS:
    void readingsArrived(const QList<BatteryReading>& readings);
    void cycleMeasured(const PollCycleStats& stats);

private:
    ReadingEvaluator* m_evaluator = nullptr;
};
