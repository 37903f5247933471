#pragma once

#include "core/notifications/notification_service.h"

// A rule evaluation that records what it was handed and fails on demand.
class RecordingRules : public NotificationService {
public:
    int calls = 0;
    QString failWith; // empty: the evaluation succeeds
    QList<telemetry::Figures> lastFigures;

    QCoro::Task<Result<void>> checkRules(QList<telemetry::Figures> figures,
                                         QList<StoredBatteryConfig>) override {
        ++calls;
        lastFigures = figures;
        if (!failWith.isEmpty())
            co_return failure(failWith);
        co_return {};
    }
};
