#pragma once

#include "core/app/app_services.h"
#include "core/maintenance/firmware_upload.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <optional>

class UserPrompts;

namespace maintenance {

enum class UpgradeMode { local, remote };

// What the opener of the upgrade screen hands it (route "upgrade").
struct UpgradeArgs {
    QString deviceIp;
    QString firmwareVersion;
    QString firmwareFile;
    std::optional<QString> uniqueCode; // fixes the battery
    std::optional<QString> sha256;     // the manifest's digest, when the opener read the manifest
    // The battery selected at first in the drop-down when the battery is not fixed (the detail
    // page's button names its own battery); the first battery when absent or not in the list.
    std::optional<QString> preselectedCode = std::nullopt;

    static UpgradeArgs fromMap(const QVariantMap& args);
    QVariantMap toMap() const;
};

struct BatteryChoice {
    QString uniqueCode;
    QString batteryId;
    QString label() const { return batteryId.isEmpty() ? uniqueCode : batteryId; }
};

// The port field read as the upload's port: trimmed, an optional sign, decimal or "0x" hex;
// 7000 when it cannot be read. Any number is kept as it is, also beyond the int range (a number
// too long for 64 bits becomes the largest or smallest one): the upload refuses a port outside
// 1..65535, so no number the user typed sends the image to a port of another.
qint64 parseUpgradePort(const QString& text);

// The upgrade screen's state: the battery choice, the module's addresses as the cloud server saw
// them, host, port and method, and one upgrade at a time (download, image check, upload).
class UpgradePageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpgradePageState)
public:
    static constexpr int kDefaultPort = 7000;
    static constexpr std::chrono::milliseconds kAddressTimeout{6000};
    static constexpr std::chrono::milliseconds kMessageDuration{8000};

    UpgradePageState(const AppServices& services, UserPrompts& prompts, UpgradeArgs args,
                     QObject* parent = nullptr);
    ~UpgradePageState() override;

    // Opening: the battery list, then the selected battery's addresses.
    QCoro::Task<> open();
    // The screen has gone: later results change nothing, a running upload stops at its next chunk.
    void screenClosed();

    const UpgradeArgs& args() const { return m_args; }
    const QList<BatteryChoice>& batteryChoices() const { return m_batteryChoices; }
    bool loadingConfigs() const { return m_loadingConfigs; }
    const std::optional<QString>& selectedCode() const { return m_selectedCode; }
    const QString& localIp() const { return m_localIp; }
    const QString& publicIp() const { return m_publicIp; }
    UpgradeMode mode() const { return m_mode; }
    const QString& hostField() const { return m_hostField; }
    const QString& portField() const { return m_portField; }
    bool upgrading() const { return m_upgrading; }
    double progress() const { return m_progress; }
    const QString& statusText() const { return m_statusText; }

    // The address the host field should hold for a method.
    QString pickIp(UpgradeMode mode) const;

    void setHostField(const QString& text) { m_hostField = text; }
    void setPortField(const QString& text) { m_portField = text; }
    void chooseMode(UpgradeMode mode);
    QCoro::Task<> chooseBattery(QString code);
    // "Start Upgrade".
    QCoro::Task<> start();

    // Limits of the transfer; tests make them shorter.
    void setUploadLimits(const UploadLimits& limits) { m_uploadLimits = limits; }
    void setDownloadTimeout(std::chrono::milliseconds timeout) { m_downloadTimeout = timeout; }

Q_SIGNALS:
    void changed();
    // The host field's text was set by the screen's logic (the view copies it).
    void hostFieldChanged();
    // One upgrade ended (whatever its outcome).
    void upgradeFinished();

private:
    void loadConfigs();
    QCoro::Task<> fetchDeviceIps(QString code);
    QCoro::Task<> startUpgrade(QString host, qint64 port);
    QCoro::Task<std::optional<QString>> publishedDigest();
    void snack(const QString& text);
    void setHostFromMode();

    AppServices m_services;
    UserPrompts& m_prompts;
    UpgradeArgs m_args;
    QList<BatteryChoice> m_batteryChoices;
    bool m_loadingConfigs = true;
    std::optional<QString> m_selectedCode;
    QString m_localIp;
    QString m_publicIp;
    UpgradeMode m_mode = UpgradeMode::local;
    QString m_hostField;
    QString m_portField = QStringLiteral("7000");
    bool m_upgrading = false;
    double m_progress = 0;
    QString m_statusText = QStringLiteral("idle");
    bool m_shown = true;
    UploadLimits m_uploadLimits;
    std::chrono::milliseconds m_downloadTimeout;
};

} // namespace maintenance
