#pragma once

#include "core/app/app_services.h"
#include "core/maintenance/upgrade_page_state.h"

#include <QWidget>

class BusyIndicator;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class UserPrompts;

// "Upgrade Firmware": picks the battery, the module's address and port, and runs one upgrade.
// A view over UpgradePageState, which it owns; closing the screen tells the state so.
class UpgradePage final : public QWidget {
    Q_OBJECT
public:
    UpgradePage(const AppServices& services, UserPrompts& prompts, maintenance::UpgradeArgs args,
                QWidget* parent = nullptr);
    ~UpgradePage() override;

    maintenance::UpgradePageState* state() const { return m_state; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyRadioColors();
    void copyHostField();

    maintenance::UpgradePageState* m_state;
    QWidget* m_fixedBattery;
    BusyIndicator* m_loading;
    QWidget* m_selectBattery;
    QComboBox* m_batteryCombo;
    QLabel* m_version;
    QLabel* m_addresses;
    QRadioButton* m_localChoice;
    QRadioButton* m_remoteChoice;
    QLabel* m_hostLabel;
    QLineEdit* m_host;
    QLabel* m_remoteNote;
    QLineEdit* m_port;
    QWidget* m_progressBox;
    QProgressBar* m_progressBar;
    QLabel* m_progressText;
    QPushButton* m_start;
};
