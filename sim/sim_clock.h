#pragma once

#include <QDateTime>
#include <QElapsedTimer>

namespace zsim {

// The simulator's clock. Running, it follows the wall clock from an anchor, `speed` times as
// fast; frozen, it stands still until it is set or advanced, which makes a test's figures
// exactly repeatable.
class SimClock {
public:
    SimClock(const QDateTime& start, double speed, bool frozen);

    QDateTime now() const;             // always UTC, millisecond precision
    void setTime(const QDateTime& at); // keeps the running/frozen mode
    void advance(qint64 milliseconds); // moves the simulated time forward (or back when negative)
    void setSpeed(double speed);       // re-anchors so the time does not jump
    void setFrozen(bool frozen);

    double speed() const { return m_speed; }
    bool isFrozen() const { return m_frozen; }

private:
    void reanchor();

    qint64 m_anchorMs = 0;
    QElapsedTimer m_wall;
    double m_speed = 1.0;
    bool m_frozen = false;
};

} // namespace zsim
