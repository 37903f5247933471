/*
 * Builds the settings screen: an app bar above a scrolled column of expansion panels, all fed by
 * one SettingsPageState. Clicks go to that state or to the navigator, and the state's changed()
 * signal leads to redraw(), which sets which panels are shown and open and refreshes their
 * contents. The state knows the open panel by its position among the panels shown, so m_panels
 * must keep the same order as the column. Unsaved input is saved when the application loses its
 * active state or the window closes, until closing() marks the page as finished.
 */
#include "ui/settings/settings_page.h"

#include "core/app/monitor_status.h"
#include "core/app/theme_provider.h"
#include "core/history/history_settings_state.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/settings/settings_page_state.h"
#include "ui/app/app_bar.h"
#include "ui/app/icons.h"
#include "ui/app/theme.h"
#include "ui/outputs/outputs_panel.h"
#include "ui/settings/about_us_panel.h"
#include "ui/settings/battery_list_panel.h"
#include "ui/settings/history_panel.h"
#include "ui/settings/settings_panels.h"
#include "ui/widgets/form_widgets.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Gives the application state a short name for the log. The return after the switch serves values
// outside the four listed ones.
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

// The order matters: buildPanels() creates m_aboutPanel and the column that the history panel is
// inserted into, and both must exist before load() can lead to a redraw. The state is a child of
// the page and so lives as long as it does.
SettingsPage::SettingsPage(const AppServices& services, UserPrompts& prompts, ThemeProvider& theme,
                           outputs::OutputsService* outputs, QWidget* parent)
    : QWidget(parent), m_services(services), m_prompts(prompts), m_theme(theme), m_outputs(outputs),
      m_state(new SettingsPageState(services, prompts, this)) {
    setObjectName(QStringLiteral("SettingsPage"));
    ZLOG(lcSettings, QStringLiteral("SettingsPage initState: registering for application events."));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildAppBar(layout);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setObjectName(QStringLiteral("SettingsScroll"));
    layout->addWidget(m_scroll, 1);
    buildPanels();
    // The history's panel where this process records it; where another one does, a note naming it.
    if (services.history)
        addHistoryPanel(*services.history, services.prefs, prompts);
    else if (!services.historyPath.isEmpty())
        addHistoryNote();

    // Connected before load(), so that a change announced during loading already reaches redraw().
    connect(m_state, &SettingsPageState::changed, this, &SettingsPage::redraw);
    // The zero timer puts the scroll off until control returns to the event loop, after the code
    // that asked for it has finished. With the page as its context, the timer does nothing once
    // the page is gone.
    connect(m_state, &SettingsPageState::scrollToTopRequested, this,
            [this] { QTimer::singleShot(0, this, [this] { scrollTo(0, 300, false); }); });
    connectLifecycle();
    m_state->load();
}

// "Home", the dark mode switch and "Settings".
void SettingsPage::buildAppBar(QVBoxLayout* layout) {
    auto* bar = new AppBar(QStringLiteral("Settings"), this);
    QToolButton* home =
        bar->setLeading(Icons::home(Qt::white), QStringLiteral("Home"), QStringLiteral("HomeButton"));
    connect(home, &QToolButton::clicked, this, &SettingsPage::goHome);
    bar->addActionWidget(buildDarkModeSwitch());
    QToolButton* settings = bar->addAction(Icons::settings(Qt::white), QStringLiteral("Settings"),
                                           QStringLiteral("SettingsButton"));
    bar->addActionWidget(settings);
    connect(settings, &QToolButton::clicked, this, [this] {
        ZLOG(lcSettings, QStringLiteral("SettingsPage pushing route location: /settings"));
        m_services.navigator.push(PageRequest::route(routes::settings));
    });
    layout->addWidget(bar);
}

QWidget* SettingsPage::buildDarkModeSwitch() {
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
    const auto showTheme = [this] {
        const bool dark = m_theme.isDarkMode();
        // Showing the theme must not count as a user's switch: unblocked, setChecked() would emit
        // toggled() and call toggleTheme() from within the theme's own change.
        const QSignalBlocker block(m_darkSwitch);
        m_darkSwitch->setChecked(dark);
        // While on, the thumb takes the theme's secondary colour and the track the same at half opacity.
        m_darkSwitch->setOnColor(dark ? appTheme::primary(true) : QColor());
    };
    showTheme();
    connect(&m_theme, &ThemeProvider::changed, this, showTheme);
    connect(m_darkSwitch, &ToggleSwitch::toggled, this, [this](bool on) { m_theme.toggleTheme(on); });
    return darkRow;
}

// Leaving the application saves what the user left unsaved; "Back" closes the screen.
void SettingsPage::connectLifecycle() {
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        ZLOG(lcSettings,
             QStringLiteral("SettingsPage App lifecycle state changed: %1").arg(stateName(state)));
        // The page can outlive its closing for a while, and a finished page must not save again.
        if (m_closed)
            return;
        // On a desktop the application turns inactive as soon as another program takes the focus,
        // so save() may run many times during one visit, and twice in a row when inactive is
        // followed by hidden.
        if (state == Qt::ApplicationInactive || state == Qt::ApplicationSuspended ||
            state == Qt::ApplicationHidden) {
            ZLOG(lcSettings, QStringLiteral("App inactive/paused, attempting to auto-save settings."));
            m_state->save();
        }
    });
    auto* back = new QShortcut(QKeySequence::Back, this);
    connect(back, &QShortcut::activated, this, [this] {
        ZLOG(lcSettings, QStringLiteral("SettingsPage back requested."));
        // On the first page of the stack there is nothing to go back to, so the page stays open
        // and goes on saving.
        if (m_services.navigator.canPop()) {
            // Finishing comes before pop(), while the page is certainly still whole; the
            // destructor's own call to closing() then returns at once.
            closing();
            m_services.navigator.pop();
        }
    });
}

// Covers a page destroyed without Back or Home. The child objects, m_state among them, are deleted
// after this body, so closing() can still use the state.
SettingsPage::~SettingsPage() {
    closing();
}

void SettingsPage::closing() {
    if (m_closed)
        return;
    // Set before screenClosed(), so a call that comes back here while the state shuts down finds
    // the work already done and returns.
    m_closed = true;
    ZLOG(lcSettings, QStringLiteral("SettingsPage dispose: unregistering from application events."));
    m_state->screenClosed();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

void SettingsPage::goHome() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage replacing route with: /"));
    // As with Back, the state is told before the navigator may remove the page.
    closing();
    m_services.navigator.replace(PageRequest::route(routes::home));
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
        // The filter sees the close before the window does and cannot know whether it will be
        // accepted. It therefore saves without calling closing(), so the page keeps working if the
        // window stays open.
        m_state->save();
    }
    // The event is passed on to the base class, so watching does not hold up the close.
    return QWidget::eventFilter(watched, event);
}

void SettingsPage::buildPanels() {
    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("SettingsContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto* columnHost = new QWidget(content);
    // The column takes the width up to 880 pixels, and the stretches at both sides share the rest.
    // Content 1000 wide less 32 of margins leaves 968, so 88 remain, 44 on each side.
    columnHost->setMaximumWidth(880);
    m_panelColumn = new QVBoxLayout(columnHost);
    m_panelColumn->setContentsMargins(0, 0, 0, 0);
    m_panelColumn->setSpacing(12);
    outer->addStretch();
    outer->addWidget(columnHost, 100);
    outer->addStretch();

    // Panels are created first, then ordered and connected, then filled, because the later steps
    // use the panel pointers.
    createPanels(columnHost);
    fillOutputsPanel();
    // About Us stays last.
    m_panels = {m_batteryPanel,       m_summaryPanel, m_gridPanel,    m_remotePanel, m_wifiPanel,
                m_notificationsPanel, m_upgradePanel, m_outputsPanel, m_aboutPanel};
    // m_panels sets the order on the screen as well as the positions that positionOf() counts.
    for (ExpansionPanel* panel : std::as_const(m_panels)) {
        m_panelColumn->addWidget(panel);
        connectPanel(panel);
    }
    // Takes up spare height, so that a short column stays at the top.
    m_panelColumn->addStretch();
    fillPanels();
    // Comes last because a scroll area needs the widget's layout to be in place when it is handed
    // over.
    m_scroll->setWidget(content);
}

// Only creates the panels. The order here has no effect on the screen: Outputs is created after
// About Us and still stands above it, as m_panels says.
void SettingsPage::createPanels(QWidget* columnHost) {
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
}

void SettingsPage::fillOutputsPanel() {
    // The note goes above the controls and appears when the monitor runs elsewhere; the controls
    // are added in both cases.
    if (!m_services.monitor.isHere())
        m_outputsPanel->body()->addWidget(monitorNote(m_services.monitor.note(), m_outputsPanel));
    m_outputsPanel->body()->addWidget(new OutputsPanel(m_services.prefs, m_outputs, m_outputsPanel));
}

// Creates the contents that redraw() refreshes through m_batteryList, m_summary, m_grid and
// m_remote, so it must run before the first redraw.
void SettingsPage::fillPanels() {
    m_batteryList = new BatteryListPanel(m_state->batteries(), m_prompts, m_batteryPanel);
    m_batteryPanel->body()->addWidget(m_batteryList);
    connect(m_batteryList, &BatteryListPanel::scrollIntoViewRequested, this, &SettingsPage::scrollIntoView);
    m_summary = new SummarySetupPanel(*m_state, m_summaryPanel);
    m_summaryPanel->body()->addWidget(m_summary);
    m_grid = new GridVoltagePanel(*m_state, m_gridPanel);
    m_gridPanel->body()->addWidget(m_grid);
    m_remote = new RemoteUpgradeCheckPanel(*m_state, m_remotePanel);
    m_remotePanel->body()->addWidget(m_remote);
    fillLinkPanels();
    m_aboutPanel->body()->addWidget(new AboutUsPanel(m_services.deployment, m_aboutPanel));
}

// The panels that lead to other screens.
void SettingsPage::fillLinkPanels() {
    QPushButton* wifi = settingsPanels::addLink(
        m_wifiPanel,
        QStringLiteral("Connect your device to the 'zelvion_setup' Wi-Fi network before proceeding."),
        QStringLiteral("Go to Wi-Fi Setup"));
    connect(wifi, &QPushButton::clicked, this, [this] { openPlaceholder(routes::wifiSetup); });
    QPushButton* manage = settingsPanels::addLink(
        m_notificationsPanel,
        QStringLiteral("Set up custom notifications based on battery status and sensor values."),
        QStringLiteral("Manage Automations"));
    // Leads to the same screen as a click on this panel's header; the arrow is what opens the
    // panel to reveal this button and the tray switch.
    connect(manage, &QPushButton::clicked, this, &SettingsPage::navigateToNotificationAutomation);
    settingsPanels::addKeepInTraySwitch(m_notificationsPanel, m_services.prefs);
    QPushButton* upgrade = settingsPanels::addLink(
        m_upgradePanel, QStringLiteral("Check for and install a new firmware version on your ESP32 device."),
        QStringLiteral("Go to Upgrade"));
    connect(upgrade, &QPushButton::clicked, this, [this] { m_state->navigateToUpgradePage(); });
}

// Header and arrow are connected apart because two panels treat them differently, see
// onPanelHeader().
void SettingsPage::connectPanel(ExpansionPanel* panel) {
    connect(panel, &ExpansionPanel::headerClicked, this, [this, panel] { onPanelHeader(panel); });
    connect(panel, &ExpansionPanel::arrowClicked, this, [this, panel] { onPanelArrow(panel); });
}

// Counts the panels shown before this one, which is the index the state uses. With Summary hidden,
// Grid Voltage is at 1; with it shown, at 2. A hidden panel gets the number of the next one shown,
// so callers that compare positions must check for hidden panels too. A panel not in the list
// gives -1.
int SettingsPage::positionOf(ExpansionPanel* panel) const {
    int position = 0;
    for (ExpansionPanel* p : m_panels) {
        if (p == panel)
            return position;
        // isHidden() tells whether the panel itself was hidden. isVisible() would be false for the
        // whole list until the page is on the screen, and every position would come out as 0.
        if (!p->isHidden())
            ++position;
    }
    return -1;
}

// The arrow opens or closes its panel, even where a click on the header leads to another screen.
void SettingsPage::onPanelArrow(ExpansionPanel* panel) {
    m_state->togglePanel(positionOf(panel));
}

void SettingsPage::addHistoryPanel(history::HistoryRecorder& recorder, Preferences& prefs,
                                   UserPrompts& prompts) {
    ExpansionPanel* panel = insertHistoryPanel();
    // The new state is made without a parent because HistoryPanel takes ownership of it.
    panel->body()->addWidget(
        new HistoryPanel(new history::HistorySettingsState(recorder, prefs, prompts), panel));
}

// Uses the same panel and place as the real history controls, so positions do not depend on which
// of the two is present.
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

// Needs buildPanels() to have run, and connects the panel itself because the loop there is already
// over.
ExpansionPanel* SettingsPage::insertHistoryPanel() {
    auto* panel = new ExpansionPanel(QStringLiteral("History"), QColor(0x00, 0x83, 0x8F), QLatin1Char('H'),
                                     m_panelColumn->parentWidget());
    panel->setObjectName(QStringLiteral("HistoryPanel"));
    // Before About Us, which stays last.
    m_panelColumn->insertWidget(m_panelColumn->indexOf(m_aboutPanel), panel);
    // Must match the column: with nine panels About Us is at index 8, so History takes 8 and About
    // Us moves to 9. If the two orders differed, positions would no longer match what the user
    // sees.
    m_panels.insert(m_panels.indexOf(m_aboutPanel), panel);
    connectPanel(panel);
    return panel;
}

// For notifications and firmware a header click goes straight to their screen; for the others it
// does the same as the arrow.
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
    m_services.navigator.push(PageRequest::route(routes::notificationAutomation));
}

void SettingsPage::openPlaceholder(const QString& kind) {
    m_services.navigator.push(PageRequest{kind, {}});
}

// Scrolls just enough to show the whole widget (an editor opened for a new battery).
void SettingsPage::scrollIntoView(QWidget* widget) {
    // Measured against the scrolled content and not the viewport, so the value compares directly
    // with the scroll bar's.
    const QPoint top = widget->mapTo(m_scroll->widget(), QPoint(0, 0));
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const int viewport = m_scroll->viewport()->height();
    int target = bar->value();
    // With a viewport of 600 at position 0, a widget at 500 that is 300 high ends at 800, so the
    // target becomes 200.
    if (top.y() + widget->height() > target + viewport)
        target = top.y() + widget->height() - viewport;
    // Checked second so that the top wins for a widget taller than the viewport: at 500 and 900
    // high, the first test gives 800 and this one brings it back to 500.
    if (top.y() < target)
        target = top.y();
    scrollTo(target, 400, true);
}

void SettingsPage::scrollTo(int value, int durationMs, bool easeInOut) {
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // No start value is set, so the movement begins at the bar's current position. The bar owns
    // the animation, which deletes itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(durationMs);
    // Clamped to the range the bar has at this moment; content that grows later does not move the
    // target.
    animation->setEndValue(std::clamp(value, bar->minimum(), bar->maximum()));
    animation->setEasingCurve(easeInOut ? QEasingCurve::InOutCubic : QEasingCurve::OutCubic);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Brings the whole page in line with the state. Summary's visibility comes first, since
// positionOf() depends on it.
void SettingsPage::redraw() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage build: redrawing the settings screen."));
    const int configured = m_state->batteries().configuredCount();
    ZLOG(lcSettings, QStringLiteral("SettingsPage Configured batteries count: %1").arg(configured));
    m_summaryPanel->setVisible(configured >= 2);
    const std::optional<int> open = m_state->expandedPanelIndex();
    // An open index of 1 means Grid Voltage with one battery configured and Summary with two. A
    // hidden Summary shares its number with Grid Voltage, so it is passed over here and keeps its
    // expansion as it was. No value in open closes the panels that are shown.
    for (ExpansionPanel* panel : std::as_const(m_panels))
        if (!panel->isHidden() || panel != m_summaryPanel)
            panel->setExpanded(open && *open == positionOf(panel) && !panel->isHidden());
    m_gridPanel->setSubtitle(m_state->savedGridVoltage().isEmpty()
                                 ? QStringLiteral("Not set")
                                 : QStringLiteral("Saved: %1 V").arg(m_state->savedGridVoltage()));
    m_grid->refresh();
    m_batteryList->refresh();
    m_summary->refresh();
    m_remote->refresh();
}
