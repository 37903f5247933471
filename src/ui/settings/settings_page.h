#pragma once

#include "core/app/app_services.h"

#include <QList>
#include <QWidget>

namespace history {
class HistoryRecorder;
}
namespace outputs {
class OutputsService;
}
class BatteryListPanel;
class ExpansionPanel;
class GridVoltagePanel;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class RemoteUpgradeCheckPanel;
class SettingsPageState;
class SummarySetupPanel;
class ThemeProvider;
class ToggleSwitch;
class UserPrompts;

// The settings screen: an app bar over one scrolling column of collapsible panels, at most one of
// them open. It draws SettingsPageState and hands every control's action to it; the bodies of
// the panels are widgets of their own (settings_panels.h, battery_list_panel.h).
class SettingsPage final : public QWidget {
    Q_OBJECT
public:
    // outputs: the open outputs this process runs, for the Outputs panel (null: none runs).
    SettingsPage(const AppServices& services, UserPrompts& prompts, ThemeProvider& theme,
                 outputs::OutputsService* outputs = nullptr, QWidget* parent = nullptr);
    ~SettingsPage() override;

    SettingsPageState* state() const { return m_state; }
    // Adds the history panel (the raw window, the file's size, clearing) when a history is kept.
    void addHistoryPanel(history::HistoryRecorder& recorder, Preferences& prefs, UserPrompts& prompts);
    // Adds the history panel with only a note: another process on this store records the history.
    void addHistoryNote();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildAppBar(QVBoxLayout* layout);
    QWidget* buildDarkModeSwitch();
    void buildPanels();
    void createPanels(QWidget* columnHost);
    void fillOutputsPanel();
    void fillPanels();
    void fillLinkPanels();
    void connectPanel(ExpansionPanel* panel);
    void connectLifecycle();
    ExpansionPanel* insertHistoryPanel();
    static QLabel* monitorNote(const QString& text, QWidget* parent);
    void redraw();
    void onPanelHeader(ExpansionPanel* panel);
    void onPanelArrow(ExpansionPanel* panel);
    int positionOf(ExpansionPanel* panel) const;
    void goHome();
    void closing();
    void navigateToNotificationAutomation();
    void openPlaceholder(const QString& kind);
    void scrollIntoView(QWidget* widget);
    void scrollTo(int value, int durationMs, bool easeInOut);

    AppServices m_services;
    UserPrompts& m_prompts;
    ThemeProvider& m_theme;
    outputs::OutputsService* m_outputs;
    SettingsPageState* m_state;
    bool m_closed = false;
    QWidget* m_watchedWindow = nullptr;

    QScrollArea* m_scroll;
    ToggleSwitch* m_darkSwitch;
    QList<ExpansionPanel*> m_panels;
    QVBoxLayout* m_panelColumn = nullptr;
    ExpansionPanel* m_batteryPanel;
    ExpansionPanel* m_summaryPanel;
    ExpansionPanel* m_gridPanel;
    ExpansionPanel* m_remotePanel;
    ExpansionPanel* m_wifiPanel;
    ExpansionPanel* m_notificationsPanel;
    ExpansionPanel* m_upgradePanel;
    ExpansionPanel* m_aboutPanel;
    ExpansionPanel* m_outputsPanel;

    BatteryListPanel* m_batteryList;
    SummarySetupPanel* m_summary;
    GridVoltagePanel* m_grid;
    RemoteUpgradeCheckPanel* m_remote;
};
