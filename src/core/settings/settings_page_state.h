#pragma once

#include "core/app/app_services.h"
#include "core/app/battery_config.h"
#include "core/settings/battery_list_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class UserPrompts;
namespace maintenance {
class RemoteUpgradeCheck;
}

// The settings screen's working copy of the settings. It is loaded from the preference store once
// when the screen is created (load()) and written back whole after every change; the dashboard
// reads the store again when the screen closes. The view (SettingsPage) reads it through the
// functions below and redraws on changed(). The battery list with its editing is a class of its
// own (batteries()); the grid voltage, the startup choice, the open panel, the firmware upgrade
// and the remote upgrade check are kept here.
//
// The store takes each write into memory at once, so a save is finished when save() returns and
// saves never overlap.
class SettingsPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPageState)
public:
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

    // The battery list: its entries, editing, overview selection and home battery.
    BatteryListState& batteries() { return *m_batteries; }
    const BatteryListState& batteries() const { return *m_batteries; }
    // The entries and the home battery the remote upgrade check works with.
    const QList<BatteryConfig>& configList() const { return m_batteries->configList(); }
    const std::optional<QString>& homeBatteryId() const { return m_batteries->homeBatteryId(); }
    void setHomeBatteryId(const QString& configId) { m_batteries->setHomeBatteryId(configId); }

    // Read by the view.
    bool openOverviewOnStartup() const { return m_openOverviewOnStartup; }
    const QString& savedGridVoltage() const { return m_savedGridVoltage; }
    const QString& gridVoltageInput() const { return m_gridVoltageInput; }
    std::optional<int> expandedPanelIndex() const { return m_expandedPanelIndex; }
    bool isShown() const { return m_isShown; }

    // Other edits of the screen.
    void setOpenOverviewOnStartup(bool open);
    // The text of the grid voltage input, as the view filtered it; stored by the next save.
    void setGridVoltageInput(const QString& text);
    // "Save Grid Voltage": stores a number greater than 0 or clears an empty input.
    void saveGridVoltage();
    // A panel's header or arrow: opens it, closing the open one, or closes it when open.
    void togglePanel(int panelIndex);

    // "Upgrade Firmware": reads the firmware manifest and opens the upgrade screen.
    QCoro::Task<> navigateToUpgradePage();
    // "Check my IP" of the remote upgrade check.
    QCoro::Task<> checkNatStatus();
    const maintenance::RemoteUpgradeCheck& remoteCheck() const { return *m_remoteCheck; }
    void setManifestTimeout(std::chrono::milliseconds timeout) { m_manifestTimeout = timeout; }

Q_SIGNALS:
    void changed();
    // The view scrolls the page to its top (300 ms, ease-out) after the next frame.
    void scrollToTopRequested();

private:
    void loadSettings();
    void loadGridVoltage();
    void saveSettings();
    void saveGridVoltageSetting();
    void redraw();
    void closeScreen();

    AppServices m_services;
    UserPrompts& m_prompts;
    BatteryListState* m_batteries;
    bool m_openOverviewOnStartup = false;
    QString m_savedGridVoltage;
    QString m_gridVoltageInput;
    std::optional<int> m_expandedPanelIndex;
    bool m_isShown = true;
    std::chrono::milliseconds m_manifestTimeout{10'000};
    maintenance::RemoteUpgradeCheck* m_remoteCheck;
};
