#pragma once

#include "core/app/app_services.h"
#include "core/app/battery_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

class UserPrompts;
namespace maintenance {
class RemoteUpgradeCheck;
}

// A configuration with content: a code, a name or a DNS address (each trimmed) that is not empty.
bool isConfigured(const BatteryConfig& config);

// The settings screen's working copy of the settings and the operations on its battery list. It
// is loaded from the preference store once when the screen is created (load()) and written back
// whole after every change; the dashboard reads the store again when the screen closes. The view
// (SettingsPage) reads it through the functions below and redraws on changed(); the battery
// editors hand their changes, validations and deletions to it.
//
// The store takes each write into memory at once, so a save is finished when save() returns and
// saves never overlap.
class SettingsPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPageState)
public:
    static constexpr int kMaxBatteries = 20;
    // Position of the "Battery Configurations" panel, always the first one.
    static constexpr int kBatteryPanelIndex = 0;

    SettingsPageState(const AppServices& services, UserPrompts& prompts, QObject* parent = nullptr);
    ~SettingsPageState() override;

    // Fills the working copy from the store; once, when the screen is created.
    void load();
    // Writes the whole working copy (the view calls it when the application becomes inactive).
    void save();
    // The screen has closed (back, home): work finishing later changes and shows nothing.
    void screenClosed();

    // Read by the view.
    const QList<BatteryConfig>& configList() const { return m_configList; }
    const QStringList& summaryBatteryIds() const { return m_summaryBatteryIds; }
    bool openOverviewOnStartup() const { return m_openOverviewOnStartup; }
    const QString& savedGridVoltage() const { return m_savedGridVoltage; }
    const QString& gridVoltageInput() const { return m_gridVoltageInput; }
    const std::optional<QString>& expandedConfigId() const { return m_expandedConfigId; }
    const std::optional<QString>& homeBatteryId() const { return m_homeBatteryId; }
    std::optional<int> expandedPanelIndex() const { return m_expandedPanelIndex; }
    int configuredCount() const;
    bool isShown() const { return m_isShown; }

    // Battery list operations.
    // "Add Battery": a new empty entry on top, active, with the battery panel open.
    void addBattery();
    // "Done": a validated active entry moves to the end; no entry stays active.
    void finishEditing();
    // A dragged entry dropped; newIndex counts positions with the entry still in its old place.
    void reorderConfigs(int oldIndex, int newIndex);
    // An editor's changed configuration replaces the entry with its id.
    void onConfigChanged(const BatteryConfig& config);
    // Validates an editor's code with the cloud server; true when the server accepts it.
    QCoro::Task<bool> onValidateCode(QString configId, QString code);
    // An editor's confirmed delete: removes the entry and closes the screen, or, for the only
    // entry with content, resets it and stays.
    void onDeleteConfig(const QString& configId);

    // Other edits of the screen.
    void setOpenOverviewOnStartup(bool open);
    void setSummarySelected(const QString& configId, bool selected);
    // The text of the grid voltage input, as the view filtered it; stored by the next save.
    void setGridVoltageInput(const QString& text);
    // "Save Grid Voltage": stores a number greater than 0 or clears an empty input.
    void saveGridVoltage();
    void setHomeBatteryId(const QString& configId);
    // A panel's header or arrow: opens it, closing the open one, or closes it when open.
    void togglePanel(int panelIndex);

    // "Upgrade Firmware": reads the firmware manifest and opens the upgrade screen.
    QCoro::Task<> navigateToUpgradePage();
    // "Check my IP" of the remote upgrade check.
    QCoro::Task<> checkNatStatus();
    const maintenance::RemoteUpgradeCheck& remoteCheck() const { return *m_remoteCheck; }
    void setManifestTimeout(std::chrono::milliseconds timeout) { m_manifestTimeout = timeout; }

    // Time limit of a code check; the product uses 10 s.
    void setValidationTimeout(std::chrono::milliseconds timeout) { m_validationTimeout = timeout; }

Q_SIGNALS:
    void changed();
    // The view scrolls the page to its top (300 ms, ease-out) after the next frame.
    void scrollToTopRequested();

private:
    void loadSettings();
    void loadBatteryConfigs();
    void saveSettings();
    void saveGlobalConnectionSettings(const QList<BatteryConfig>& stored);
    void redraw();
    void closeScreen();
    qsizetype indexOf(const QString& configId) const;

    AppServices m_services;
    UserPrompts& m_prompts;
    QList<BatteryConfig> m_configList;
    QStringList m_summaryBatteryIds;
    bool m_openOverviewOnStartup = false;
    QString m_savedGridVoltage;
    QString m_gridVoltageInput;
    std::optional<QString> m_expandedConfigId;
    std::optional<QString> m_homeBatteryId;
    std::optional<int> m_expandedPanelIndex;
    bool m_isShown = true;
    std::chrono::milliseconds m_validationTimeout;
    std::chrono::milliseconds m_manifestTimeout{10'000};
    maintenance::RemoteUpgradeCheck* m_remoteCheck;
};
