#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

// Runs a function once from the event loop, however often it was requested before the loop got
// there; a view uses it to redraw once for a burst of state changes. A direct run in between
// (marked by done()) makes the pending one unnecessary. Requests die with the context object.
class DeferredCall {
public:
    DeferredCall(QObject* context, std::function<void()> fn) : m_context(context), m_fn(std::move(fn)) {}
    Q_DISABLE_COPY_MOVE(DeferredCall)

    void request() {
        if (m_pending)
            return;
        m_pending = true;
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                if (m_pending)
                    m_fn();
            },
            Qt::QueuedConnection);
    }
    // The function ran (directly or from the queue): a pending request has nothing left to do.
    void done() { m_pending = false; }

private:
    QObject* m_context;
    std::function<void()> m_fn;
    bool m_pending = false;
};
