#include "support/recording_navigator.h"

#include "core/platform/close_notice.h"

#include <QCoreApplication>

RecordingNavigator::RecordingNavigator(QString rootRoute) {
    m_stack.append({PageRequest::route(rootRoute), CloseNotice::make()});
}

RecordingNavigator::~RecordingNavigator() {
    const QList<Entry> open = std::exchange(m_stack, {});
    for (const Entry& entry : open) {
        entry.closed->fire();
        // The waiter resumes through a call queued to the notice, which would never run once
        // the window is gone: run it now (only that one).
        QCoreApplication::sendPostedEvents(entry.closed.get(), QEvent::MetaCall);
    }
}

QString RecordingNavigator::currentRouteName() const {
    const PageRequest& r = m_stack.last().request;
    return r.isNamedRoute() ? r.kind : QString();
}

QCoro::Task<> RecordingNavigator::push(PageRequest request) {
    pushed.append(request);
    auto closed = CloseNotice::make();
    m_stack.append({request, closed});
    Q_EMIT navigated();
    co_await CloseNotice::waitFor(closed);
}

void RecordingNavigator::replace(PageRequest request) {
    replaced.append(request);
    m_stack.last().closed->fire();
    m_stack.last() = {request, CloseNotice::make()};
    Q_EMIT navigated();
    Q_EMIT popped(); // whoever awaited the replaced screen resumes
}

void RecordingNavigator::pop() {
    if (m_stack.size() <= 1)
        return;
    m_stack.takeLast().closed->fire();
    Q_EMIT popped();
}
