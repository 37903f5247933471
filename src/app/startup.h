#pragma once

#include <QCoro/QCoroTask>

class AppGlobals;
class NotificationService;

// The start-up steps that run before the first screen exists, strictly in order:
// notification service, push service, push subscription line, global connection settings,
// battery configurations.
QCoro::Task<> runStartupSequence(NotificationService& notificationService, AppGlobals& globals);
