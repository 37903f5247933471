#pragma once

#include <QObject>

// Application lifecycle notifications. The view layer reports when the application comes
// back to the foreground after it was minimised or hidden.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void resumed();
};
