#pragma once

#include "core/app/battery_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class HttpClient;
struct DeploymentSettings;

namespace maintenance {

// The settings screen's "Remote Upgrade Check": this computer's public address from the echo
// service against the address the chosen battery's module last reported to the cloud server.
class RemoteUpgradeCheck final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RemoteUpgradeCheck)
public:
    static constexpr std::chrono::milliseconds kEchoTimeout{10'000};
    static constexpr std::chrono::milliseconds kCloudTimeout{8'000};

    static const QString kPossible;
    static const QString kBehindNat;
    static const QString kUnverified;

    RemoteUpgradeCheck(HttpClient& http, const DeploymentSettings& deployment, QObject* parent = nullptr);

    // What the panel shows under "Your Public IP": an address, or an error text.
    const QString& ownPublicIp() const { return m_ownPublicIp; }
    // ownPublicIp when it is an IP address, otherwise empty: what the firmware panel hands to the
    // upgrade screen as the device address.
    QString ownPublicAddress() const;
    bool fetchingPublicIp() const { return m_fetchingPublicIp; }
    const QString& moduleIp() const { return m_moduleIp; }
    const QString& natResult() const { return m_natResult; }
    bool checkingNat() const { return m_checkingNat; }

    // Runs one check of the battery whose configuration `id` is `homeBatteryId` (the first
    // of `configs` when none has it); nothing while a check runs or without a home battery.
    QCoro::Task<> checkNatStatus(QList<BatteryConfig> configs, std::optional<QString> homeBatteryId);
    QCoro::Task<> fetchPublicIP();
    // The screen has gone: results arriving later change nothing.
    void screenClosed() { m_shown = false; }

Q_SIGNALS:
    void changed();

private:
    HttpClient& m_http;
    const DeploymentSettings& m_deployment;
    QString m_ownPublicIp;
    bool m_fetchingPublicIp = false;
    QString m_moduleIp;
    QString m_natResult;
    bool m_checkingNat = false;
    bool m_shown = true;
};

} // namespace maintenance
