/*
 * Feeds the hub's battery readings to the notification service, one evaluation at a time.
 * evaluate() stores them through keep(), rebuilds the whole bank with latestFigures() in
 * configuration order and passes it on together with the configurations. A call that arrives while
 * another runs parks on a notice in m_waiting until the running one hands over the turn.
 */
#include "core/notifications/rule_evaluation.h"

#include "core/app/app_globals.h"
#include "core/notifications/notification_service.h"
#include "core/platform/close_notice.h"

#include <QJsonArray>
#include <QSet>

namespace {
// keep() and latestFigures() must build the key alike, or a stored reading is not found again. The
// third battery, when it has no code, is kept under "@2".
QString keyOf(const QString& uniqueCode, int position) {
    return uniqueCode.isEmpty() ? QStringLiteral("@%1").arg(position) : uniqueCode;
}

QString codeAt(const QList<StoredBatteryConfig>& configs, int position) {
    return configs.at(position).uniqueCode();
}

Result<void> closedFailure() {
    return failure(QStringLiteral("the rule evaluation was closed"));
}
} // namespace

RuleEvaluation::RuleEvaluation(ReadingHub& hub, NotificationService& service, AppGlobals& globals,
                               QObject* parent)
    : QObject(parent), m_hub(&hub), m_service(&service), m_globals(globals) {
    hub.setEvaluator(this);
}

RuleEvaluation::~RuleEvaluation() {
    if (m_hub && m_hub->evaluator() == this)
        m_hub->setEvaluator(nullptr);
    // Whoever still waits for a turn resumes and finds the evaluation gone.
    const QList<std::shared_ptr<CloseNotice>> waiting = std::exchange(m_waiting, {});
    for (const std::shared_ptr<CloseNotice>& turn : waiting)
        turn->fire();
}

void RuleEvaluation::keep(const QList<BatteryReading>& readings) {
    // A reading without figures is skipped, so the battery's previous figures stay in the bank.
    for (const BatteryReading& reading : readings)
        if (!reading.figures.isEmpty())
            m_latest.insert(keyOf(reading.uniqueCode, reading.position), reading.figures);
    // Batteries taken out of the list are forgotten.
    const QList<StoredBatteryConfig>& configs = m_globals.batteryConfigs;
    // Pruning waits until the map outgrows the list; latestFigures() asks only for the keys of
    // configured batteries.
    if (m_latest.size() > configs.size()) {
        QSet<QString> listed;
        for (int i = 0; i < configs.size(); ++i)
            listed.insert(keyOf(codeAt(configs, i), i));
        m_latest.removeIf([&listed](const auto& entry) { return !listed.contains(entry.key()); });
    }
}

QList<telemetry::Figures> RuleEvaluation::latestFigures() const {
    QList<telemetry::Figures> figures;
    figures.reserve(m_globals.batteryConfigs.size());
    for (int i = 0; i < m_globals.batteryConfigs.size(); ++i)
        figures.append(m_latest.value(keyOf(codeAt(m_globals.batteryConfigs, i), i)));
    return figures;
}

QCoro::Task<Result<void>> RuleEvaluation::evaluate(QList<BatteryReading> readings) {
    // The object can be destroyed during either co_await, so members may be touched afterwards
    // only once `self` proves non-null.
    QPointer<RuleEvaluation> self(this);
    if (m_running) {
        const std::shared_ptr<CloseNotice> turn = CloseNotice::make();
        m_waiting.append(turn);
        co_await CloseNotice::waitFor(turn);
        if (!self)
            co_return closedFailure();
    }
    m_running = true;
    keep(readings);
    Result<void> result;
    if (NotificationService* service = m_service) {
        if (m_evaluating)
            result = co_await service->checkRules(latestFigures(), m_globals.batteryConfigs);
        else
            service->noteFigures(latestFigures(), m_globals.batteryConfigs);
    }
    if (!self)
        co_return result;
    // Because the flag stays set during a handover, a call arriving before the waiter resumes
    // joins the queue instead of overtaking it.
    if (m_waiting.isEmpty())
        m_running = false;
    else
        m_waiting.takeFirst()->fire(); // the turn passes on; m_running stays set
    co_return result;
}
