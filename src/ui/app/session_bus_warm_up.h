#pragma once

#include <thread>

// Whether a session bus runs for this desktop session (its address is set, or the per-user bus
// socket exists). Where none runs, connecting would try to launch one, so nothing connects.
bool sessionBusRunning();

// Connects to the session bus on a thread of its own while the main thread builds the window.
// Qt's first connection waits for the bus's answers (a few milliseconds of the start), and the
// desktop's brightness, the tray and the notification service need it before the first frame;
// they find it connected, or wait only for the rest. Create it right after the application
// object; it joins its thread when destroyed.
class SessionBusWarmUp {
public:
    SessionBusWarmUp();
    ~SessionBusWarmUp();
    SessionBusWarmUp(const SessionBusWarmUp&) = delete;
    SessionBusWarmUp& operator=(const SessionBusWarmUp&) = delete;

private:
    std::thread m_thread;
};
