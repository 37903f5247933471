#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

// A screen to open: a named route ("/", "/settings") or a screen pushed with its arguments
// ("detail" with {"batteryIndex": 0}).
struct PageRequest {
    QString kind;
    QVariantMap args;

    static PageRequest route(const QString& name) { return {name, {}}; }
    bool isNamedRoute() const { return kind.startsWith(QLatin1Char('/')); }
};

// The navigation stack. State objects drive navigation through this seam; the view layer
// supplies the real stack, tests a recorder.
class Navigator {
public:
    virtual ~Navigator() = default;
    // Name of the route on top of the stack ("" for screens pushed without a name).
    virtual QString currentRouteName() const = 0;
    // Opens a screen on top; the task completes when that screen is closed.
    virtual QCoro::Task<> push(PageRequest request) = 0;
    // Replaces the top screen by a new one.
    virtual void replace(PageRequest request) = 0;
    // Closes the top screen (never the last one).
    virtual void pop() = 0;
    // Whether a screen lies below the top one (or is about to: a screen being built asks this).
    virtual bool canPop() const = 0;
};

// A navigator that goes nowhere: for a program without screens (the background service) and the
// benchmarks, which never leave the dashboard.
class NullNavigator final : public Navigator {
public:
    QString currentRouteName() const override { return QStringLiteral("/"); }
    QCoro::Task<> push(PageRequest) override { co_return; }
    void replace(PageRequest) override {}
    void pop() override {}
    bool canPop() const override { return false; }
};
