#pragma once

#include "core/platform/navigator.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class CloseNotice;
class QStackedWidget;
class QWidget;

// The navigation stack of the root window: one page visible at a time, pages created by a
// factory from their request and destroyed when they leave the stack.
class StackNavigator final : public QObject, public Navigator {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StackNavigator)
public:
    using Factory = std::function<QWidget*(const PageRequest&)>;

    StackNavigator(QStackedWidget* stack, Factory factory, QObject* parent = nullptr);
    // Closes the screens still open, so whoever awaits one resumes, finds it gone and ends (its
    // coroutine frame is freed rather than left suspended).
    ~StackNavigator() override;

    QString currentRouteName() const override;
    QCoro::Task<> push(PageRequest request) override;
    void replace(PageRequest request) override;
    void pop() override;
    bool canPop() const override;

    int depth() const { return int(m_entries.size()); }
    QWidget* currentPage() const;

Q_SIGNALS:
    void pageClosed();
    void currentChanged(QWidget* page);

private:
    struct Entry {
        PageRequest request;
        QPointer<QWidget> page;
        std::shared_ptr<CloseNotice> closed;
    };
    void discard(Entry& entry);
    QWidget* build(const PageRequest& request, int screensBelow);
    QStackedWidget* m_stack;
    Factory m_factory;
    QList<Entry> m_entries;
    int m_buildingBelow = -1; // while a page is built: how many screens will lie below it
};
