/*
 * Drives many animations from one timer by calling each subscriber with the same time value per
 * tick. Subscribing and unsubscribing start and stop the timer, and both may happen from inside a
 * tick. The clock stores plain pointers it does not own, so a client must unsubscribe before it is
 * destroyed.
 */
#include "ui/widgets/animation_clock.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

AnimationClock::AnimationClock(QObject* parent) : QObject(parent) {
    m_timer.setInterval(kDefaultIntervalMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AnimationClock::tick);
    m_elapsed.start();
    m_clients.reserve(32);
}

AnimationClock* AnimationClock::shared() {
    // The application deletes the clock as its child; the QPointer then turns null instead of
    // dangling, and a later call creates a new one.
    static QPointer<AnimationClock> instance;
    if (!instance)
        instance = new AnimationClock(QCoreApplication::instance());
    return instance;
}

qint64 AnimationClock::now() const {
    return m_manualTime ? *m_manualTime : m_elapsed.elapsed();
}

void AnimationClock::subscribe(AnimationClockClient* client) {
    if (!client || isSubscribed(client))
        return;
    m_clients.push_back(client);
    updateTimer();
}

void AnimationClock::unsubscribe(AnimationClockClient* client) {
    const auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it == m_clients.end())
        return;
    // Erasing here would shift the entries tick() is walking by index, skipping a client or
    // reading past the end.
    if (m_ticking)
        *it = nullptr; // removed once the tick is over
    else
        m_clients.erase(it);
    updateTimer();
}

bool AnimationClock::isSubscribed(const AnimationClockClient* client) const {
    return client && std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
}

int AnimationClock::subscriberCount() const {
    return int(std::count_if(m_clients.begin(), m_clients.end(), [](auto* c) { return c != nullptr; }));
}

void AnimationClock::tick() {
    const qint64 t = now();
    m_ticking = true;
    // Clients subscribed during the tick are appended and served from the next tick on.
    const std::size_t count = m_clients.size();
    // An index is used because a client that subscribes from animationTick() may make the vector
    // reallocate, which would invalidate iterators.
    for (std::size_t i = 0; i < count; ++i) {
        if (AnimationClockClient* client = m_clients[i])
            client->animationTick(t);
    }
    m_ticking = false;
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), nullptr), m_clients.end());
    updateTimer();
}

void AnimationClock::updateTimer() {
    const bool wanted = subscriberCount() > 0;
    // Calling start() on a running timer restarts its interval, so each new subscriber would delay
    // the next tick for the others.
    if (wanted == m_timer.isActive())
        return;
    if (wanted)
        m_timer.start();
    else
        m_timer.stop();
}
