#pragma once

#include <QObject>

// Application lifecycle notifications. The view layer reports when the application comes
// back to the foreground after it was minimised or hidden.
class AppLifecycle final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppLifecycle)
public:
    using QObject::QObject;
Q_SIGNALS:
    void resumed();
};
