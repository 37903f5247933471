/*
 * Judges from the environment and the bus socket whether a session bus runs, and if so opens Qt's
 * shared session connection on a worker thread.
 */
#include "ui/app/session_bus_warm_up.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QString>

bool sessionBusRunning() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    return !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
           QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
}

SessionBusWarmUp::SessionBusWarmUp() {
    if (sessionBusRunning())
        m_thread = std::thread([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

SessionBusWarmUp::~SessionBusWarmUp() {
    // Without a bus no thread was started, and joining an empty std::thread throws.
    if (m_thread.joinable())
        m_thread.join();
}
