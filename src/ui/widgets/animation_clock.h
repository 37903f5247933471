#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>
#include <vector>

// Something driven by an AnimationClock: receives the clock time on every tick.
class AnimationClockClient {
public:
    virtual void animationTick(qint64 nowMs) = 0;

protected:
    ~AnimationClockClient() = default;
};

// One timer for every animated power-flow strip. The timer runs only while at least one
// client is subscribed; clients subscribe while they are shown and moving, and compute their
// own animation value from now(). The process-wide instance is shared(); tests inject their own.
class AnimationClock final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnimationClock)
public:
    // 20 frames per second: a dot crossing a strip in one to a few seconds still moves evenly,
    // and a dashboard left open all day stays light (each frame costs the widget tree's repaint
    // pass, whatever little it draws).
    static constexpr int kDefaultIntervalMs = 50;

    explicit AnimationClock(QObject* parent = nullptr);

    // The clock of the running application, created on first use and owned by the application.
    static AnimationClock* shared();

    void setInterval(int ms) { m_timer.setInterval(ms); }

    // Milliseconds since the clock was created, or the manual time when one is set.
    qint64 now() const;
    // Freezes now() at ms (tests); std::nullopt returns to the real time.
    void setManualTime(std::optional<qint64> ms) { m_manualTime = ms; }

    void subscribe(AnimationClockClient* client);
    void unsubscribe(AnimationClockClient* client);
    bool isSubscribed(const AnimationClockClient* client) const;
    int subscriberCount() const;

    bool isRunning() const { return m_timer.isActive(); }

    // Delivers one tick to every subscriber now (the timer calls this).
    void tick();

private:
    void updateTimer();

    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::optional<qint64> m_manualTime;
    std::vector<AnimationClockClient*> m_clients; // null entries are removed after a tick
    bool m_ticking = false;
};
