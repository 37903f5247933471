#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>
#include <optional>

// The screens a request opens, by name: the named routes begin with '/'.
namespace routes {
inline constexpr QLatin1String home{"/"};
inline constexpr QLatin1String settings{"/settings"};
inline constexpr QLatin1String detail{"detail"};
inline constexpr QLatin1String parameters{"parameters"};
inline constexpr QLatin1String upgrade{"upgrade"};
inline constexpr QLatin1String wifiSetup{"wifiSetup"};
inline constexpr QLatin1String notificationAutomation{"notificationAutomation"};
} // namespace routes

// A screen to open: a named route (routes::home, routes::settings) or a screen pushed with its
// arguments. The builders below are the one place a screen's arguments are named.
struct PageRequest {
    QString kind;
    QVariantMap args;

    static PageRequest route(const QString& name) { return {name, {}}; }
    // The detail page of the battery at this position of the configuration list.
    static PageRequest detail(int batteryIndex) { return {routes::detail, {{kBatteryIndex, batteryIndex}}}; }
    // The parameter page of that battery, polling the configuration its opener holds.
    static PageRequest parameters(int batteryIndex, const QJsonObject& batteryConfig) {
        return {routes::parameters,
                {{kBatteryIndex, batteryIndex}, {kBatteryConfig, batteryConfig.toVariantMap()}}};
    }

    bool isNamedRoute() const { return kind.startsWith(QLatin1Char('/')); }
    bool opens(QLatin1String route) const { return kind == route; }
    int batteryIndex() const { return args.value(kBatteryIndex).toInt(); }
    // The configuration handed over, when there was one.
    std::optional<QJsonObject> batteryConfig() const {
        const QVariant handed = args.value(kBatteryConfig);
        if (!handed.isValid())
            return std::nullopt;
        return QJsonObject::fromVariantMap(handed.toMap());
    }

private:
    static inline const QString kBatteryIndex = QStringLiteral("batteryIndex");
    static inline const QString kBatteryConfig = QStringLiteral("batteryConfig");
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
    QString currentRouteName() const override { return routes::home; }
    QCoro::Task<> push(PageRequest) override { co_return; }
    void replace(PageRequest) override {}
    void pop() override {}
    bool canPop() const override { return false; }
};
