/*
 * Simulated time is an anchor plus the elapsed wall time multiplied by the speed, or the anchor
 * alone while frozen.
 */
#include "sim/sim_clock.h"

#include <QTimeZone>
#include <cmath>

namespace zsim {

SimClock::SimClock(const QDateTime& start, double speed, bool frozen)
    : m_anchorMs(start.isValid() ? start.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch()),
      m_speed(speed > 0 ? speed : 1.0), m_frozen(frozen) {
    m_wall.start();
}

QDateTime SimClock::now() const {
    qint64 ms = m_anchorMs;
    if (!m_frozen)
        ms += static_cast<qint64>(std::llround(static_cast<double>(m_wall.elapsed()) * m_speed));
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

void SimClock::reanchor() {
    m_anchorMs = now().toMSecsSinceEpoch();
    m_wall.restart();
}

void SimClock::setTime(const QDateTime& at) {
    if (!at.isValid())
        return;
    m_anchorMs = at.toMSecsSinceEpoch();
    m_wall.restart();
}

void SimClock::advance(qint64 milliseconds) {
    reanchor();
    m_anchorMs += milliseconds;
}

void SimClock::setSpeed(double speed) {
    // The negated test also refuses NaN.
    if (!(speed > 0))
        return;
    reanchor();
    m_speed = speed;
}

void SimClock::setFrozen(bool frozen) {
    // Has to come before the flag changes: freezing keeps the time run so far, and thawing drops
    // the wall time spent frozen.
    reanchor();
    m_frozen = frozen;
}

} // namespace zsim
