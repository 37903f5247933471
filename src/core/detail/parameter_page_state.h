#pragma once

#include "core/app/app_services.h"
#include "core/detail/parameter_format.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <optional>

class QTimer;

// The BMS parameter page's state: the latest parameter set of one battery, polled every
// 10 seconds while the page is open. Read-only: nothing here changes a BMS parameter.
// Destroying the state closes the page; a poll that completes afterwards changes nothing.
class ParameterPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ParameterPageState)
public:
    ParameterPageState(const AppServices& services, QJsonObject batteryConfig, QObject* parent = nullptr);
    ~ParameterPageState() override;

    // Opens the page: one poll at once, then one every 10 seconds.
    void start();

    const detail::ParameterSet& parameters() const { return m_parameters; }
    bool isLoaded() const { return m_isLoaded; }
    // The spinner shows until a first set arrives.
    bool showsSpinner() const { return !m_isLoaded && m_parameters.isEmpty(); }
    bool isPolling() const;

    // The request address, or none: no request is sent then.
    std::optional<QString> makeUrl() const;

    void setPollPeriod(std::chrono::milliseconds period) { m_pollPeriod = period; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> fetch();

    AppServices m_services;
    QJsonObject m_batteryConfig;
    detail::ParameterSet m_parameters;
    bool m_isLoaded = false;
    QPointer<QTimer> m_pollTimer;
    std::chrono::milliseconds m_pollPeriod{10000};
    std::chrono::milliseconds m_requestTimeout{5000};
};
