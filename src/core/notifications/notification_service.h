#pragma once

#include "core/platform/result.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

// Evaluates the stored notification rules after every dashboard cycle. The desktop build has
// no local notification facility attached, so initialisation completes at once.
class NotificationService : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotificationService)
public:
    using QObject::QObject;
    ~NotificationService() override = default;

    virtual QCoro::Task<> init();
    // Figures by battery position, and the configuration objects in the same order.
    // Fails with the error that ended the evaluation.
    virtual QCoro::Task<Result<void>> checkRules(QList<QJsonObject> figures, QJsonArray batteryConfigs);
};
