#pragma once

#include <QWidget>

class ExpansionPanel;
class Preferences;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RemoteCheckView;
class SettingsPageState;
class ToggleSwitch;

// The bodies of the settings screen's smaller panels. Each draws what it shows of
// SettingsPageState on refresh() and hands its controls' actions to it.

// "Summary Panel Setup": opening the overview on startup and the batteries it combines.
class SummarySetupPanel final : public QWidget {
    Q_OBJECT
public:
    explicit SummarySetupPanel(SettingsPageState& state, QWidget* parent = nullptr);
    void refresh();

private:
    void refreshChecks();

    SettingsPageState& m_state;
    ToggleSwitch* m_startupSwitch;
    QWidget* m_checks;
};

// "Grid Voltage": the input, kept to digits and one point, and "Save Grid Voltage".
class GridVoltagePanel final : public QWidget {
    Q_OBJECT
public:
    explicit GridVoltagePanel(SettingsPageState& state, QWidget* parent = nullptr);
    void refresh();

private:
    void filterInput(const QString& text);

    SettingsPageState& m_state;
    QLineEdit* m_input;
};

// "Remote Upgrade Check": the home battery (chosen when there are several), then the check.
class RemoteUpgradeCheckPanel final : public QWidget {
    Q_OBJECT
public:
    explicit RemoteUpgradeCheckPanel(SettingsPageState& state, QWidget* parent = nullptr);
    void refresh();

private:
    void buildHomeSelection();
    void refreshHomeBattery();

    SettingsPageState& m_state;
    QWidget* m_homeSelection;
    QComboBox* m_homeCombo;
    QLabel* m_homeLabel;
    QLabel* m_homeNote;
    RemoteCheckView* m_remoteCheck;
};

namespace settingsPanels {

// Fills the body of a panel that leads to another screen: a note and the button that goes there.
QPushButton* addLink(ExpansionPanel* panel, const QString& note, const QString& buttonText);
// Adds "Keep running in the tray when the window is closed" to a panel, where a tray exists.
void addKeepInTraySwitch(ExpansionPanel* panel, Preferences& prefs);

} // namespace settingsPanels
