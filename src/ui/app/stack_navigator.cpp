/*
 * Keeps a list of open entries in step with the QStackedWidget, the last entry being the current
 * screen. push() suspends until its entry's close notice fires, which pop(), replace() and the
 * destructor bring about. Pages are built before the list changes, so build() notes the coming
 * depth for canPop().
 */
#include "ui/app/stack_navigator.h"

#include "core/platform/close_notice.h"

#include <QCoreApplication>
#include <QStackedWidget>

StackNavigator::StackNavigator(QStackedWidget* stack, Factory factory, QObject* parent)
    : QObject(parent), m_stack(stack), m_factory(std::move(factory)) {}

StackNavigator::~StackNavigator() {
    // Emptied first, so a waiter resumed below finds no open screens.
    const QList<Entry> open = std::exchange(m_entries, {});
    for (const Entry& entry : open) {
        entry.closed->fire();
        // The waiter resumes through a call queued to the notice, which would never run once
        // the window is gone: run it now (only that one).
        QCoreApplication::sendPostedEvents(entry.closed.get(), QEvent::MetaCall);
    }
}

QString StackNavigator::currentRouteName() const {
    if (m_entries.isEmpty())
        return {};
    const PageRequest& r = m_entries.last().request;
    return r.isNamedRoute() ? r.kind : QString();
}

bool StackNavigator::canPop() const {
    // Pushing onto one screen builds with 1 below, so this is true although the list still holds
    // one entry.
    return m_buildingBelow >= 0 ? m_buildingBelow > 0 : m_entries.size() > 1;
}

QWidget* StackNavigator::build(const PageRequest& request, int screensBelow) {
    m_buildingBelow = screensBelow;
    QWidget* page = m_factory(request);
    m_buildingBelow = -1;
    return page;
}

QWidget* StackNavigator::currentPage() const {
    return m_entries.isEmpty() ? nullptr : m_entries.last().page.data();
}

QCoro::Task<> StackNavigator::push(PageRequest request) {
    auto closed = CloseNotice::make();
    QWidget* page = build(request, int(m_entries.size()));
    m_entries.append({request, page, closed});
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    page->setFocus();
    Q_EMIT currentChanged(page);
    co_await CloseNotice::waitFor(closed);
}

void StackNavigator::discard(Entry& entry) {
    entry.closed->fire();
    if (entry.page) {
        m_stack->removeWidget(entry.page);
        entry.page->hide();
        // Deletion waits for the event loop because the call may come from a button on this very
        // page.
        entry.page->deleteLater();
    }
}

void StackNavigator::replace(PageRequest request) {
    // The top entry will go, so it is not counted: three open give 2 below, one or none gives 0.
    QWidget* page = build(request, int(qMax<qsizetype>(0, m_entries.size() - 1)));
    if (m_entries.isEmpty()) {
        m_entries.append({request, page, CloseNotice::make()});
    } else {
        Entry old = m_entries.takeLast();
        m_entries.append({request, page, CloseNotice::make()});
        m_stack->addWidget(page);
        m_stack->setCurrentWidget(page);
        // Goes after the new page is current, so the stack does not show another page in between.
        discard(old);
        Q_EMIT currentChanged(page);
        Q_EMIT pageClosed();
        return;
    }
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    Q_EMIT currentChanged(page);
}

void StackNavigator::pop() {
    if (m_entries.size() <= 1)
        return;
    // Taken off before the signal, so listeners see the screen below as current.
    Entry old = m_entries.takeLast();
    if (QWidget* below = m_entries.last().page) {
        m_stack->setCurrentWidget(below);
        below->setFocus();
        Q_EMIT currentChanged(below);
    }
    discard(old);
    Q_EMIT pageClosed();
}
