#include "support/recording_navigator.h"

#include <QCoro/QCoroSignal>

RecordingNavigator::RecordingNavigator(QString rootRoute) {
    m_stack.append({PageRequest::route(rootRoute), std::make_shared<bool>(false)});
}

QString RecordingNavigator::currentRouteName() const {
    const PageRequest& r = m_stack.last().request;
    return r.isNamedRoute() ? r.kind : QString();
}

QCoro::Task<> RecordingNavigator::push(PageRequest request) {
    pushed.append(request);
    auto closed = std::make_shared<bool>(false);
    m_stack.append({request, closed});
    Q_EMIT navigated();
    while (!*closed)
        co_await qCoro(this, &RecordingNavigator::popped);
}

void RecordingNavigator::replace(PageRequest request) {
    replaced.append(request);
    *m_stack.last().closed = true;
    m_stack.last() = {request, std::make_shared<bool>(false)};
    Q_EMIT navigated();
    Q_EMIT popped(); // whoever awaited the replaced screen resumes
}

void RecordingNavigator::pop() {
    if (m_stack.size() <= 1)
        return;
    *m_stack.takeLast().closed = true;
    Q_EMIT popped();
}
