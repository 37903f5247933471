#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

// Tells the one coroutine that opened a screen that the screen has closed. A notice fires at
// most once, so its waiter resumes once even when several screens close before the event loop
// runs again. (Waiting on a signal that every close emits would queue one resumption per close
// for every waiter, and the second would resume a coroutine that has already finished.)
class CloseNotice final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CloseNotice)
public:
    CloseNotice() = default;
    ~CloseNotice() override = default;

    // A notice shared by the stack entry and the waiting coroutine; deleted from the event
    // loop, as the last owner may let go of it inside the queued call that resumes the waiter.
    static std::shared_ptr<CloseNotice> make() {
        return {new CloseNotice, [](CloseNotice* n) { n->deleteLater(); }};
    }

    void fire() {
        if (m_fired)
            return;
        m_fired = true;
        Q_EMIT fired();
    }
    bool hasFired() const { return m_fired; }

    // Completes when the notice has fired (at once when it already has).
    static QCoro::Task<> waitFor(std::shared_ptr<CloseNotice> notice) {
        if (!notice->hasFired())
            co_await qCoro(notice.get(), &CloseNotice::fired);
    }

Q_SIGNALS:
    void fired();

private:
    bool m_fired = false;
};
