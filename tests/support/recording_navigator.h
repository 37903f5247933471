#pragma once

#include "core/platform/navigator.h"

#include <QList>
#include <QObject>
#include <memory>

// A navigation stack without screens: records what was opened, and lets a test close the top
// screen to resume whoever awaited its push.
class CloseNotice;

class RecordingNavigator : public QObject, public Navigator {
    Q_OBJECT
public:
    explicit RecordingNavigator(QString rootRoute = QStringLiteral("/"));
    // Closes every screen still open, so whoever awaits one resumes and ends (its frame is freed).
    ~RecordingNavigator() override;

    QString currentRouteName() const override;
    QCoro::Task<> push(PageRequest request) override;
    void replace(PageRequest request) override;
    void pop() override;
    bool canPop() const override { return m_stack.size() > 1; }

    QList<PageRequest> pushed;   // every push, in order
    QList<PageRequest> replaced; // every replace, in order
    int depth() const { return int(m_stack.size()); }
    PageRequest top() const { return m_stack.last().request; }

Q_SIGNALS:
    void popped();
    void navigated();

private:
    struct Entry {
        PageRequest request;
        std::shared_ptr<CloseNotice> closed;
    };
    QList<Entry> m_stack;
};
