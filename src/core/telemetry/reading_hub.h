#pragma once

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
    QJsonObject figures;               // the decoded figures as the poll kept them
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

// Hands every successful poll on to whoever keeps or forwards readings (the history, the
// outputs). The pollers publish once per cycle (the dashboard) or per poll (a detail page);
// receivers return at once and do their slow work elsewhere, so a poll never waits on them.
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

Q_SIGNALS:
    void readingsArrived(const QList<BatteryReading>& readings);
    void cycleMeasured(const PollCycleStats& stats);
};
