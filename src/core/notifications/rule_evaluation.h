#pragma once

#include "core/telemetry/figures.h"
#include "core/telemetry/reading_hub.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class AppGlobals;
class CloseNotice;
class NotificationService;

// Runs the notification rules on every reading the hub's pollers hand over, whichever screen
// polled it: the dashboard's cycle or a detail page (with a single battery the detail page is
// all there is). A rule on one battery compares that battery's latest reading; the bank as a
// whole (the tray's summary) is the latest reading of every configured battery. Evaluations run
// one after the other in the order they were asked for, so two pollers never overlap in the
// rule service; a battery polled by both the dashboard and its detail page raises once per
// crossing (its rule key's cooldown decides).
//
// Only the process that monitors the store evaluates; elsewhere (monitoring off) the readings
// only refresh the bank's figures.
class RuleEvaluation final : public QObject, public ReadingEvaluator {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RuleEvaluation)
public:
    // Attaches itself to the hub as its evaluator, and detaches when it goes.
    RuleEvaluation(ReadingHub& hub, NotificationService& service, AppGlobals& globals,
                   QObject* parent = nullptr);
    ~RuleEvaluation() override;

    QCoro::Task<Result<void>> evaluate(QList<BatteryReading> readings) override;

    // Whether the rules are evaluated (true) or only the bank's figures kept (false).
    void setEvaluating(bool evaluating) { m_evaluating = evaluating; }
    bool isEvaluating() const { return m_evaluating; }

    // The latest figures of every configured battery, by position in the configuration list
    // (an empty map for a battery without a reading yet).
    QList<telemetry::Figures> latestFigures() const;

private:
    void keep(const QList<BatteryReading>& readings);

    QPointer<ReadingHub> m_hub;
    QPointer<NotificationService> m_service;
    AppGlobals& m_globals;
    bool m_evaluating = true;
    QHash<QString, telemetry::Figures> m_latest; // by unique code ("@position" for a battery without one)
    bool m_running = false;
    QList<std::shared_ptr<CloseNotice>> m_waiting; // evaluations waiting for their turn, in order
};
