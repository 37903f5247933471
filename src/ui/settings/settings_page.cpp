#include "ui/settings/settings_page.h"

#include "core/app/monitor_status.h"

#include "core/history/history_settings_state.h"
#include "ui/settings/history_panel.h"

#include "core/app/preference_keys.h"
#include "core/app/theme_provider.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/settings/settings_page_state.h"
#include "ui/app/app_bar.h"
#include "ui/app/icons.h"
#include "ui/app/theme.h"
#include "ui/maintenance/remote_check_view.h"
#include "ui/outputs/outputs_panel.h"
#include "ui/settings/about_us_panel.h"
#include "ui/settings/battery_config_item_widget.h"
#include "ui/settings/battery_list_view.h"
#include "ui/widgets/form_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPushButton* actionButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(34);
    b->setMinimumWidth(b->sizeHint().width() + 24);
    return b;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Midlight);
    return line;
}

QString stateName(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return QStringLiteral("resumed");
    case Qt::ApplicationInactive:
        return QStringLiteral("inactive");
    case Qt::ApplicationHidden:
        return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
        return QStringLiteral("paused");
    }
    return QStringLiteral("unknown");
}

} // namespace

SettingsPage::SettingsPage(const AppServices& services, UserPrompts& prompts, ThemeProvider& theme,
                           outputs::OutputsService* outputs, QWidget* parent)
    : QWidget(parent), m_services(services), m_prompts(prompts), m_theme(theme), m_outputs(outputs),
      m_state(new SettingsPageState(services, prompts, this)) {
    setObjectName(QStringLiteral("SettingsPage"));
    ZLOG(lcSettings, QStringLiteral("SettingsPage initState: registering for application events."));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new AppBar(QStringLiteral("Settings"), this);
    QToolButton* home =
        bar->setLeading(Icons::home(Qt::white), QStringLiteral("Home"), QStringLiteral("HomeButton"));
    connect(home, &QToolButton::clicked, this, &SettingsPage::goHome);
    auto* darkRow = new QWidget;
    auto* darkLayout = new QHBoxLayout(darkRow);
    darkLayout->setContentsMargins(0, 0, 4, 0);
    darkLayout->setSpacing(6);
    auto* darkLabel = new QLabel(QStringLiteral("Dark Mode"), darkRow);
    darkLabel->setAccessibleName(darkLabel->text());
    darkLayout->addWidget(darkLabel);
    m_darkSwitch = new ToggleSwitch(QStringLiteral("Dark Mode"), 0.8, darkRow);
    m_darkSwitch->setObjectName(QStringLiteral("DarkModeSwitch"));
    darkLayout->addWidget(m_darkSwitch);
    bar->addActionWidget(darkRow);
    QToolButton* settings = bar->addAction(Icons::settings(Qt::white), QStringLiteral("Settings"),
                                           QStringLiteral("SettingsButton"));
    bar->addActionWidget(settings);
    connect(settings, &QToolButton::clicked, this, [this] {
        ZLOG(lcSettings, QStringLiteral("SettingsPage pushing route location: /settings"));
        m_services.navigator.push(PageRequest::route(QStringLiteral("/settings")));
    });
    const auto showTheme = [this] {
        const bool dark = m_theme.isDarkMode();
        const QSignalBlocker block(m_darkSwitch);
        m_darkSwitch->setChecked(dark);
        // While on, the thumb takes the theme's secondary colour and the track the same at half opacity.
        m_darkSwitch->setOnColor(dark ? appTheme::primary(true) : QColor());
    };
    showTheme();
    connect(&m_theme, &ThemeProvider::changed, this, showTheme);
    connect(m_darkSwitch, &ToggleSwitch::toggled, this, [this](bool on) { m_theme.toggleTheme(on); });
    layout->addWidget(bar);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setObjectName(QStringLiteral("SettingsScroll"));
    layout->addWidget(m_scroll, 1);
    buildPanels();

    connect(m_state, &SettingsPageState::changed, this, &SettingsPage::redraw);
    connect(m_state, &SettingsPageState::scrollToTopRequested, this,
            [this] { QTimer::singleShot(0, this, [this] { scrollTo(0, 300, false); }); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        ZLOG(lcSettings,
             QStringLiteral("SettingsPage App lifecycle state changed: %1").arg(stateName(state)));
        if (m_closed)
            return;
        if (state == Qt::ApplicationInactive || state == Qt::ApplicationSuspended ||
            state == Qt::ApplicationHidden) {
            ZLOG(lcSettings, QStringLiteral("App inactive/paused, attempting to auto-save settings."));
            m_state->save();
        }
    });
    auto* back = new QShortcut(QKeySequence::Back, this);
    connect(back, &QShortcut::activated, this, [this] {
        ZLOG(lcSettings, QStringLiteral("SettingsPage back requested."));
        if (m_services.navigator.canPop()) {
            closing();
            m_services.navigator.pop();
        }
    });
    m_state->load();
}

SettingsPage::~SettingsPage() {
    closing();
}

void SettingsPage::closing() {
    if (m_closed)
        return;
    m_closed = true;
    ZLOG(lcSettings, QStringLiteral("SettingsPage dispose: unregistering from application events."));
    m_state->screenClosed();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void SettingsPage::goHome() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage replacing route with: /"));
    closing();
    m_services.navigator.replace(PageRequest::route(QStringLiteral("/")));
}

void SettingsPage::showEvent(QShowEvent* event) {
    // The window's closing saves what the user left unsaved.
    if (!m_watchedWindow && window() != this) {
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    QWidget::showEvent(event);
}

bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Close && !m_closed) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage window closing, saving settings."));
        m_state->save();
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsPage::buildPanels() {
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("SettingsContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto* columnHost = new QWidget(content);
    columnHost->setMaximumWidth(880);
    auto* column = new QVBoxLayout(columnHost);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    outer->addStretch();
    outer->addWidget(columnHost, 100);
    outer->addStretch();

    m_batteryPanel = new ExpansionPanel(QStringLiteral("Battery Configurations"), QColor(0x1E, 0x88, 0xE5),
                                        QLatin1Char('B'), columnHost);
    m_summaryPanel = new ExpansionPanel(QStringLiteral("Summary Panel Setup"), settingsUi::kBlueGrey,
                                        QLatin1Char('S'), columnHost);
    m_gridPanel = new ExpansionPanel(QStringLiteral("Grid Voltage"), QColor(0xFB, 0x8C, 0x00),
                                     QLatin1Char('V'), columnHost);
    m_remotePanel = new ExpansionPanel(QStringLiteral("Remote Upgrade Check"), QColor(0x43, 0xA0, 0x47),
                                       QLatin1Char('R'), columnHost);
    m_wifiPanel = new ExpansionPanel(QStringLiteral("Wi-Fi Setup"), QColor(0x00, 0x89, 0x7B),
                                     QLatin1Char('W'), columnHost);
    m_notificationsPanel = new ExpansionPanel(QStringLiteral("Notification Automations"),
                                              QColor(0x8E, 0x24, 0xAA), QLatin1Char('N'), columnHost);
    m_upgradePanel = new ExpansionPanel(QStringLiteral("Upgrade Firmware"), QColor(0x5E, 0x35, 0xB1),
                                        QLatin1Char('U'), columnHost);
    m_aboutPanel =
        new ExpansionPanel(QStringLiteral("About Us"), settingsUi::kBlueGrey, QLatin1Char('i'), columnHost);
    m_outputsPanel =
        new ExpansionPanel(QStringLiteral("Outputs"), QColor(0x6D, 0x4C, 0x41), QLatin1Char('M'), columnHost);
    m_outputsPanel->setSubtitle(QStringLiteral("MQTT, Home Assistant, Prometheus"));
    if (!m_services.monitor.isHere())
        m_outputsPanel->body()->addWidget(monitorNote(m_services.monitor.note(), m_outputsPanel));
    m_outputsPanel->body()->addWidget(new OutputsPanel(m_services.prefs, m_outputs, m_outputsPanel));
    // About Us stays last.
    m_panels = {m_batteryPanel,       m_summaryPanel, m_gridPanel,    m_remotePanel, m_wifiPanel,
                m_notificationsPanel, m_upgradePanel, m_outputsPanel, m_aboutPanel};
    for (ExpansionPanel* panel : std::as_const(m_panels)) {
        column->addWidget(panel);
        connect(panel, &ExpansionPanel::headerClicked, this, [this, panel] { onPanelHeader(panel); });
        connect(panel, &ExpansionPanel::arrowClicked, this, [this, panel] { onPanelArrow(panel); });
    }
    column->addStretch();
    m_panelColumn = column;

    // Battery Configurations.
    m_addRow = new QWidget(m_batteryPanel);
    auto* addLayout = new QHBoxLayout(m_addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->addWidget(settingsUi::note(QStringLiteral("drag to reorder"), m_addRow));
    addLayout->addStretch();
    QPushButton* add = actionButton(QStringLiteral("Add Battery"), m_addRow);
    add->setText(QStringLiteral("+  Add Battery"));
    addLayout->addWidget(add);
    connect(add, &QPushButton::clicked, &m_state->batteries(), &BatteryListState::addBattery);
    m_batteryPanel->body()->addWidget(m_addRow);
    m_doneButton = actionButton(QStringLiteral("Done"), m_batteryPanel);
    m_doneButton->setText(QStringLiteral("\u2713  Done"));
    m_batteryPanel->body()->addWidget(m_doneButton, 0, Qt::AlignRight);
    connect(m_doneButton, &QPushButton::clicked, &m_state->batteries(), &BatteryListState::finishEditing);
    m_list = new BatteryListView(m_batteryPanel);
    m_batteryPanel->body()->addWidget(m_list);
    connect(m_list, &BatteryListView::reorderRequested, &m_state->batteries(),
            &BatteryListState::reorderConfigs);

    // Summary Panel Setup.
    auto* startupRow = new QHBoxLayout;
    auto* startupLabel = new QLabel(QStringLiteral("Open Overview on Startup"), m_summaryPanel);
    startupRow->addWidget(startupLabel, 1);
    m_startupSwitch = new ToggleSwitch(QStringLiteral("Open Overview on Startup"), 1.0, m_summaryPanel);
    startupRow->addWidget(m_startupSwitch);
    m_summaryPanel->body()->addLayout(startupRow);
    connect(m_startupSwitch, &ToggleSwitch::toggled, m_state, &SettingsPageState::setOpenOverviewOnStartup);
    m_summaryPanel->body()->addWidget(divider(m_summaryPanel));
    m_summaryPanel->body()->addWidget(settingsUi::heading(
        QStringLiteral("Select batteries to combine in the summary overview:"), m_summaryPanel));
    m_summaryChecks = new QWidget(m_summaryPanel);
    new QVBoxLayout(m_summaryChecks);
    m_summaryChecks->layout()->setContentsMargins(0, 0, 0, 0);
    m_summaryPanel->body()->addWidget(m_summaryChecks);

    // Grid Voltage.
    m_gridPanel->body()->addWidget(settingsUi::note(
        QStringLiteral("Enter your home's nominal grid voltage (e.e., 120, 220, 230) to enable grid current "
                       "calculation on the sensor page."),
        m_gridPanel));
    m_gridPanel->body()->addWidget(new QLabel(QStringLiteral("Grid Voltage (V)"), m_gridPanel));
    m_gridInput = new QLineEdit(m_gridPanel);
    m_gridInput->setPlaceholderText(QStringLiteral("e.g., 230"));
    m_gridInput->setAccessibleName(QStringLiteral("Grid Voltage (V)"));
    m_gridInput->setAccessibleDescription(QStringLiteral("e.g., 230"));
    m_gridInput->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_gridInput->setMinimumHeight(34);
    m_gridInput->setMaximumWidth(360);
    m_gridPanel->body()->addWidget(m_gridInput);
    connect(m_gridInput, &QLineEdit::textEdited, this, &SettingsPage::filterGridVoltage);
    QPushButton* saveGrid = actionButton(QStringLiteral("Save Grid Voltage"), m_gridPanel);
    m_gridPanel->body()->addWidget(saveGrid, 0, Qt::AlignLeft);
    connect(saveGrid, &QPushButton::clicked, m_state, &SettingsPageState::saveGridVoltage);
    connect(m_gridInput, &QLineEdit::returnPressed, saveGrid, &QPushButton::click);

    // Remote Upgrade Check: the home battery, then the check.
    m_homeSelection = new QWidget(m_remotePanel);
    auto* home = new QVBoxLayout(m_homeSelection);
    home->setContentsMargins(0, 0, 0, 0);
    home->setSpacing(8);
    m_homeLabel = new QLabel(m_homeSelection);
    home->addWidget(m_homeLabel);
    m_homeCombo = new QComboBox(m_homeSelection);
    m_homeCombo->setPlaceholderText(QStringLiteral("Choose battery"));
    m_homeCombo->setAccessibleName(QStringLiteral("Choose battery"));
    m_homeCombo->setMinimumHeight(32);
    home->addWidget(m_homeCombo);
    connect(m_homeCombo, &QComboBox::activated, this,
            [this](int index) { m_state->setHomeBatteryId(m_homeCombo->itemData(index).toString()); });
    home->addWidget(divider(m_homeSelection));
    m_homeNote = settingsUi::note(
        QStringLiteral(
            "To get an accurate result, please make sure your phone or PC is connected to the SAME "
            "Wi-Fi network as the selected battery\u2019s module. This test verifies whether remote "
            "firmware upgrades will work over the internet; if you are not on the same LAN, the "
            "result may not be reliable."),
        m_homeSelection);
    home->addWidget(m_homeNote);
    m_remotePanel->body()->addWidget(m_homeSelection);
    m_remoteCheck = new RemoteCheckView(m_remotePanel);
    m_remotePanel->body()->addWidget(m_remoteCheck);
    connect(m_remoteCheck, &RemoteCheckView::checkRequested, this, [this] { m_state->checkNatStatus(); });

    // Entry points to other screens.
    m_wifiPanel->body()->addWidget(settingsUi::note(
        QStringLiteral("Connect your device to the 'zelvion_setup' Wi-Fi network before proceeding."),
        m_wifiPanel));
    QPushButton* wifi = actionButton(QStringLiteral("Go to Wi-Fi Setup"), m_wifiPanel);
    m_wifiPanel->body()->addWidget(wifi, 0, Qt::AlignLeft);
    connect(wifi, &QPushButton::clicked, this, [this] { openPlaceholder(QStringLiteral("wifiSetup")); });
    m_notificationsPanel->body()->addWidget(settingsUi::note(
        QStringLiteral("Set up custom notifications based on battery status and sensor values."),
        m_notificationsPanel));
    QPushButton* manage = actionButton(QStringLiteral("Manage Automations"), m_notificationsPanel);
    m_notificationsPanel->body()->addWidget(manage, 0, Qt::AlignLeft);
    connect(manage, &QPushButton::clicked, this, &SettingsPage::navigateToNotificationAutomation);
    // Closing the window keeps the application (and the rule checks) running in the tray.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        auto* trayRow = new QHBoxLayout;
        auto* trayLabel = new QLabel(QStringLiteral("Keep running in the tray when the window is closed"),
                                     m_notificationsPanel);
        trayLabel->setWordWrap(true);
        trayRow->addWidget(trayLabel, 1);
        auto* traySwitch = new ToggleSwitch(trayLabel->text(), 1.0, m_notificationsPanel);
        traySwitch->setObjectName(QStringLiteral("KeepInTraySwitch"));
        traySwitch->setChecked(m_services.prefs.value(prefKeys::keepRunningInTray));
        trayRow->addWidget(traySwitch);
        m_notificationsPanel->body()->addLayout(trayRow);
        connect(traySwitch, &ToggleSwitch::toggled, this,
                [this](bool on) { m_services.prefs.setValue(prefKeys::keepRunningInTray, on); });
    }
    m_upgradePanel->body()->addWidget(
        settingsUi::note(QStringLiteral("Check for and install a new firmware version on your ESP32 device."),
                         m_upgradePanel));
    QPushButton* upgrade = actionButton(QStringLiteral("Go to Upgrade"), m_upgradePanel);
    m_upgradePanel->body()->addWidget(upgrade, 0, Qt::AlignLeft);
    connect(upgrade, &QPushButton::clicked, this, [this] { m_state->navigateToUpgradePage(); });
    m_aboutPanel->body()->addWidget(new AboutUsPanel(m_services.deployment, m_aboutPanel));

    m_scroll->setWidget(content);
}

int SettingsPage::positionOf(ExpansionPanel* panel) const {
    int position = 0;
    for (ExpansionPanel* p : m_panels) {
        if (p == panel)
            return position;
        if (!p->isHidden())
            ++position;
    }
    return -1;
}

void SettingsPage::onPanelArrow(ExpansionPanel* panel) {
    m_state->togglePanel(positionOf(panel));
}

void SettingsPage::addHistoryPanel(history::HistoryRecorder& recorder, Preferences& prefs,
                                   UserPrompts& prompts) {
    ExpansionPanel* panel = insertHistoryPanel();
    panel->body()->addWidget(
        new HistoryPanel(new history::HistorySettingsState(recorder, prefs, prompts), panel));
}

void SettingsPage::addHistoryNote() {
    ExpansionPanel* panel = insertHistoryPanel();
    panel->body()->addWidget(monitorNote(m_services.monitor.note(), panel));
}

QLabel* SettingsPage::monitorNote(const QString& text, QWidget* parent) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(QStringLiteral("MonitorNote"));
    note->setWordWrap(true);
    note->setContentsMargins(0, 0, 0, 8);
    return note;
}

ExpansionPanel* SettingsPage::insertHistoryPanel() {
    auto* panel = new ExpansionPanel(QStringLiteral("History"), QColor(0x00, 0x83, 0x8F), QLatin1Char('H'),
                                     m_panelColumn->parentWidget());
    panel->setObjectName(QStringLiteral("HistoryPanel"));
    // Before About Us, which stays last.
    m_panelColumn->insertWidget(m_panelColumn->indexOf(m_aboutPanel), panel);
    m_panels.insert(m_panels.indexOf(m_aboutPanel), panel);
    connect(panel, &ExpansionPanel::headerClicked, this, [this, panel] { onPanelHeader(panel); });
    connect(panel, &ExpansionPanel::arrowClicked, this, [this, panel] { onPanelArrow(panel); });
    return panel;
}

void SettingsPage::onPanelHeader(ExpansionPanel* panel) {
    if (panel == m_notificationsPanel) {
        navigateToNotificationAutomation();
        return;
    }
    if (panel == m_upgradePanel) {
        m_state->navigateToUpgradePage();
        return;
    }
    m_state->togglePanel(positionOf(panel));
}

void SettingsPage::navigateToNotificationAutomation() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage Navigating to NotificationAutomationPage."));
    m_services.navigator.push(PageRequest{QStringLiteral("notificationAutomation"), {}});
}

void SettingsPage::openPlaceholder(const QString& kind) {
    m_services.navigator.push(PageRequest{kind, {}});
}

void SettingsPage::filterGridVoltage(const QString& text) {
    static const QRegularExpression allowed(QStringLiteral("^\\d*\\.?\\d*"));
    const QString kept = allowed.match(text).captured(0);
    if (kept != text) {
        const int cursor = std::min(m_gridInput->cursorPosition(), int(kept.size()));
        m_gridInput->setText(kept);
        m_gridInput->setCursorPosition(cursor);
    }
    m_state->setGridVoltageInput(kept);
}

void SettingsPage::scrollTo(int value, int durationMs, bool easeInOut) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(durationMs);
    animation->setEndValue(std::clamp(value, bar->minimum(), bar->maximum()));
    animation->setEasingCurve(easeInOut ? QEasingCurve::InOutCubic : QEasingCurve::OutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsPage::redraw() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage build: redrawing the settings screen."));
    ZLOG(lcSettings, QStringLiteral("SettingsPage Configured batteries count: %1")
                         .arg(m_state->batteries().configuredCount()));
    m_summaryPanel->setVisible(m_state->batteries().configuredCount() >= 2);
    const std::optional<int> open = m_state->expandedPanelIndex();
    for (ExpansionPanel* panel : std::as_const(m_panels))
        if (!panel->isHidden() || panel != m_summaryPanel)
            panel->setExpanded(open && *open == positionOf(panel) && !panel->isHidden());
    m_gridPanel->setSubtitle(m_state->savedGridVoltage().isEmpty()
                                 ? QStringLiteral("Not set")
                                 : QStringLiteral("Saved: %1 V").arg(m_state->savedGridVoltage()));
    if (m_gridInput->text() != m_state->gridVoltageInput())
        m_gridInput->setText(m_state->gridVoltageInput());
    {
        const QSignalBlocker block(m_startupSwitch);
        m_startupSwitch->setChecked(m_state->openOverviewOnStartup());
    }
    m_addRow->setVisible(!m_state->batteries().expandedConfigId());
    m_doneButton->setVisible(m_state->batteries().expandedConfigId().has_value());
    refreshBatteryList();
    refreshSummary();
    refreshHomeBattery();
    m_remoteCheck->refresh(m_state->remoteCheck(), m_state->homeBatteryId().has_value());
}

void SettingsPage::refreshBatteryList() {
    const QList<BatteryConfig>& list = m_state->configList();
    const std::optional<QString>& active = m_state->batteries().expandedConfigId();
    QHash<QString, BatteryConfigItemWidget*> kept;
    QList<BatteryConfigItemWidget*> ordered;
    for (int i = 0; i < list.size(); ++i) {
        const BatteryConfig& config = list.at(i);
        const bool isActive = active && *active == config.id;
        // An editor is known by its configuration and whether it is the active one.
        const QString key = config.id + (isActive ? QStringLiteral("#active") : QString());
        const int number = isActive ? int(list.size()) - 1 : i;
        BatteryConfigItemWidget* editor = m_editors.take(key);
        if (!editor) {
            editor = new BatteryConfigItemWidget(config, number, m_prompts, m_list);
            connect(editor, &BatteryConfigItemWidget::scrollIntoViewRequested, this, [this](QWidget* w) {
                const QPoint top = w->mapTo(m_scroll->widget(), QPoint(0, 0));
                QScrollBar* bar = m_scroll->verticalScrollBar();
                const int viewport = m_scroll->viewport()->height();
                int target = bar->value();
                if (top.y() + w->height() > target + viewport)
                    target = top.y() + w->height() - viewport;
                if (top.y() < target)
                    target = top.y();
                scrollTo(target, 400, true);
            });
        }
        editor->setIndex(number);
        editor->setConfig(config);
        BatteryListState* state = &m_state->batteries();
        const QString id = config.id;
        editor->setOnConfigChanged([state](const BatteryConfig& c) { state->onConfigChanged(c); });
        editor->setOnValidateCode(
            [state, id](QString code) { return state->onValidateCode(id, std::move(code)); });
        editor->setOnDelete([state, id] { state->onDeleteConfig(id); });
        kept.insert(key, editor);
        ordered << editor;
    }
    // Editors of entries gone or changed in role leave after the current event: one of them may be
    // the caller.
    for (BatteryConfigItemWidget* stale : std::as_const(m_editors)) {
        stale->hide();
        stale->deleteLater();
    }
    m_editors = kept;
    m_list->setEditors(ordered);
}

void SettingsPage::refreshSummary() {
    QLayout* layout = m_summaryChecks->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<BatteryConfig>& list = m_state->configList();
    for (int i = 0; i < list.size(); ++i) {
        const BatteryConfig& config = list.at(i);
        const QString title = config.batteryId.isEmpty()
                                  ? QStringLiteral("Battery %1").arg(i + 1)
                                  : QStringLiteral("Battery %1: %2").arg(i + 1).arg(config.batteryId);
        auto* box = new QCheckBox(title, m_summaryChecks);
        box->setAccessibleName(title);
        box->setChecked(m_state->batteries().summaryBatteryIds().contains(config.id));
        const QString id = config.id;
        BatteryListState* batteries = &m_state->batteries();
        connect(box, &QCheckBox::toggled, batteries, [batteries, id](bool on) {
            // The redraw rebuilds these boxes: leave the one clicked until its signal has returned.
            QTimer::singleShot(0, batteries, [batteries, id, on] { batteries->setSummarySelected(id, on); });
        });
        layout->addWidget(box);
    }
}

void SettingsPage::refreshHomeBattery() {
    const QList<BatteryConfig>& list = m_state->configList();
    const std::optional<QString>& homeId = m_state->homeBatteryId();
    const bool several = list.size() > 1;
    m_homeCombo->setVisible(several);
    m_homeNote->setVisible(several);
    m_homeSelection->setVisible(several || homeId.has_value());
    QFont f = m_homeLabel->font();
    f.setBold(!several);
    m_homeLabel->setFont(f);
    if (several) {
        m_homeLabel->setText(QStringLiteral("Select home battery:"));
        const QSignalBlocker block(m_homeCombo);
        m_homeCombo->clear();
        for (const BatteryConfig& c : list)
            m_homeCombo->addItem(c.batteryId.isEmpty() ? c.uniqueCode : c.batteryId, c.id);
        m_homeCombo->setCurrentIndex(homeId ? m_homeCombo->findData(*homeId) : -1);
    } else if (homeId && !list.isEmpty()) {
        const BatteryConfig& first = list.first();
        m_homeLabel->setText(QStringLiteral("Home battery: %1")
                                 .arg(first.batteryId.isEmpty() ? first.uniqueCode : first.batteryId));
    }
    m_homeLabel->setAccessibleName(m_homeLabel->text());
}
