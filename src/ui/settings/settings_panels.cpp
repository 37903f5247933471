/*
 * Builds the bodies of three settings panels and two helpers that add controls to an existing
 * panel. Each body creates its controls once in its constructor and shows no state until refresh()
 * copies the current values from SettingsPageState. User actions travel the other way, from a
 * control's signal to a setter or action of the state. The panels hold the state by reference, so
 * it must outlive them, and refresh() has to update controls without its own changes coming back
 * as user input.
 */
#include "ui/settings/settings_panels.h"

#include "core/app/preference_keys.h"
#include "core/platform/preferences.h"
#include "core/settings/settings_page_state.h"
#include "ui/maintenance/remote_check_view.h"
#include "ui/widgets/form_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The column of a panel body built as a widget of its own, spaced like the panel's body.
QVBoxLayout* bodyColumn(QWidget* body) {
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ExpansionPanel::kBodySpacing);
    return column;
}

// How a battery is called where it is picked: its name, else its code.
QString batteryName(const BatteryConfig& config) {
    return config.batteryId.isEmpty() ? config.uniqueCode : config.batteryId;
}

} // namespace

SummarySetupPanel::SummarySetupPanel(SettingsPageState& state, QWidget* parent)
    : QWidget(parent), m_state(state) {
    // The check boxes get a container with its own layout, so refreshChecks() can empty and refill
    // that part while the startup row and heading stay in place.
    QVBoxLayout* column = bodyColumn(this);
    auto* startupRow = new QHBoxLayout;
    auto* startupLabel = new QLabel(QStringLiteral("Open Overview on Startup"), this);
    startupRow->addWidget(startupLabel, 1);
    m_startupSwitch = new ToggleSwitch(QStringLiteral("Open Overview on Startup"), 1.0, this);
    startupRow->addWidget(m_startupSwitch);
    column->addLayout(startupRow);
    connect(m_startupSwitch, &ToggleSwitch::toggled, &m_state, &SettingsPageState::setOpenOverviewOnStartup);
    column->addWidget(settingsUi::divider(this));
    column->addWidget(
        settingsUi::heading(QStringLiteral("Select batteries to combine in the summary overview:"), this));
    m_checks = new QWidget(this);
    new QVBoxLayout(m_checks);
    m_checks->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_checks);
}

void SummarySetupPanel::refresh() {
    {
        // Without the blocker, setting the switch from the state could emit toggled and write the
        // same value back as if the user had clicked. The scope ends it before the check boxes are
        // rebuilt.
        const QSignalBlocker block(m_startupSwitch);
        m_startupSwitch->setChecked(m_state.openOverviewOnStartup());
    }
    refreshChecks();
}

// Rebuilds all check boxes from the battery list instead of matching old boxes to new entries, so
// added, removed and renamed batteries need no separate handling. An empty list leaves the
// container empty.
void SummarySetupPanel::refreshChecks() {
    QLayout* layout = m_checks->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted: without the first delete the
        // old box would stay a visible child of m_checks.
        delete item->widget();
        delete item;
    }
    BatteryListState& batteries = m_state.batteries();
    const QList<BatteryConfig>& list = batteries.configList();
    for (int i = 0; i < list.size(); ++i) {
        const BatteryConfig& config = list.at(i);
        // The number is the position in the list, counted from 1: the third battery reads "Battery
        // 3" without a batteryId and "Battery 3: Garage" when that is "Garage".
        const QString title = config.batteryId.isEmpty()
                                  ? QStringLiteral("Battery %1").arg(i + 1)
                                  : QStringLiteral("Battery %1: %2").arg(i + 1).arg(config.batteryId);
        auto* box = new QCheckBox(title, m_checks);
        box->setAccessibleName(title);
        // Set before toggled is connected, so restoring a stored selection does not count as a
        // click.
        box->setChecked(batteries.summaryBatteryIds().contains(config.id));
        // Copied because the lambda runs long after this loop, when the config reference may no
        // longer be valid. The batteries object is the context of both the connection and the
        // timer, so neither calls into it once it is destroyed.
        const QString id = config.id;
        connect(box, &QCheckBox::toggled, &batteries, [list = &batteries, id](bool on) {
            // The redraw rebuilds these boxes: leave the one clicked until its signal has returned.
            QTimer::singleShot(0, list, [list, id, on] { list->setSummarySelected(id, on); });
        });
        layout->addWidget(box);
    }
}

GridVoltagePanel::GridVoltagePanel(SettingsPageState& state, QWidget* parent)
    : QWidget(parent), m_state(state) {
    QVBoxLayout* column = bodyColumn(this);
    column->addWidget(settingsUi::note(
        QStringLiteral("Enter your home's nominal grid voltage (e.e., 120, 220, 230) to enable grid current "
                       "calculation on the sensor page."),
        this));
    column->addWidget(new QLabel(QStringLiteral("Grid Voltage (V)"), this));
    m_input = new QLineEdit(this);
    m_input->setPlaceholderText(QStringLiteral("e.g., 230"));
    m_input->setAccessibleName(QStringLiteral("Grid Voltage (V)"));
    m_input->setAccessibleDescription(QStringLiteral("e.g., 230"));
    m_input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_input->setMinimumHeight(34);
    m_input->setMaximumWidth(360);
    column->addWidget(m_input);
    // textEdited fires for the user's edits only, not for setText(), so neither refresh() nor the
    // correction inside filterInput() calls the filter again.
    connect(m_input, &QLineEdit::textEdited, this, &GridVoltagePanel::filterInput);
    QPushButton* save = settingsUi::actionButton(QStringLiteral("Save Grid Voltage"), this);
    column->addWidget(save, 0, Qt::AlignLeft);
    connect(save, &QPushButton::clicked, &m_state, &SettingsPageState::saveGridVoltage);
    // Enter goes through the button's click, so both ways of saving take the same path. The save
    // takes no text: it relies on filterInput() having passed each edit to the state already.
    connect(m_input, &QLineEdit::returnPressed, save, &QPushButton::click);
}

void GridVoltagePanel::refresh() {
    // Setting the text moves the cursor to the end, so an unchanged field is left alone. Otherwise
    // a redraw in the middle of typing would make the cursor jump.
    if (m_input->text() != m_state.gridVoltageInput())
        m_input->setText(m_state.gridVoltageInput());
}

void GridVoltagePanel::filterInput(const QString& text) {
    // Keeps the longest leading part that reads as digits, an optional point and more digits:
    // "1.2.3" becomes "1.2" and "12a3" becomes "12". Each part is optional, so the pattern also
    // matches empty text, and "." alone passes.
    static const QRegularExpression allowed(QStringLiteral("^\\d*\\.?\\d*"));
    const QString kept = allowed.match(text).captured(0);
    if (kept != text) {
        // The kept text may be shorter than the cursor position. Typing "a" after the 2 of "123"
        // gives "12a3" with the cursor at 3; "12" is kept and the cursor goes to 2.
        const int cursor = std::min(m_input->cursorPosition(), int(kept.size()));
        m_input->setText(kept);
        m_input->setCursorPosition(cursor);
    }
    m_state.setGridVoltageInput(kept);
}

RemoteUpgradeCheckPanel::RemoteUpgradeCheckPanel(SettingsPageState& state, QWidget* parent)
    : QWidget(parent), m_state(state) {
    QVBoxLayout* column = bodyColumn(this);
    // Must come before the next line, which adds the m_homeSelection created here to the column.
    buildHomeSelection();
    column->addWidget(m_homeSelection);
    m_remoteCheck = new RemoteCheckView(this);
    column->addWidget(m_remoteCheck);
    connect(m_remoteCheck, &RemoteCheckView::checkRequested, this, [this] { m_state.checkNatStatus(); });
}

void RemoteUpgradeCheckPanel::buildHomeSelection() {
    m_homeSelection = new QWidget(this);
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
    // activated reports only a choice made by the user, not an index set in code, so refilling the
    // list in refreshHomeBattery() never changes the home battery. The id comes from the item
    // data, because the visible text may be a name.
    connect(m_homeCombo, &QComboBox::activated, this,
            [this](int index) { m_state.setHomeBatteryId(m_homeCombo->itemData(index).toString()); });
    home->addWidget(settingsUi::divider(m_homeSelection));
    m_homeNote = settingsUi::note(
        QStringLiteral(
            "To get an accurate result, please make sure your phone or PC is connected to the SAME "
            "Wi-Fi network as the selected battery\u2019s module. This test verifies whether remote "
            "firmware upgrades will work over the internet; if you are not on the same LAN, the "
            "result may not be reliable."),
        m_homeSelection);
    home->addWidget(m_homeNote);
}

// The check view receives the result to draw and whether a home battery is set. It holds no
// reference to the state here; its request for a check comes back through checkRequested.
void RemoteUpgradeCheckPanel::refresh() {
    refreshHomeBattery();
    m_remoteCheck->refresh(m_state.remoteCheck(), m_state.homeBatteryId().has_value());
}

// Chooses between three layouts: a picker with its note for two or more batteries, one bold line
// naming the battery when there is a single one and a home battery is set, and nothing at all when
// there is neither a choice nor a home battery.
void RemoteUpgradeCheckPanel::refreshHomeBattery() {
    const QList<BatteryConfig>& list = m_state.configList();
    const std::optional<QString>& homeId = m_state.homeBatteryId();
    const bool several = list.size() > 1;
    m_homeCombo->setVisible(several);
    m_homeNote->setVisible(several);
    m_homeSelection->setVisible(several || homeId.has_value());
    QFont f = m_homeLabel->font();
    f.setBold(!several);
    m_homeLabel->setFont(f);
    if (several) {
        m_homeLabel->setText(QStringLiteral("Select home battery:"));
        // Clearing and refilling changes the current index several times; the blocker keeps those
        // intermediate values from being signalled.
        const QSignalBlocker block(m_homeCombo);
        m_homeCombo->clear();
        for (const BatteryConfig& c : list)
            m_homeCombo->addItem(batteryName(c), c.id);
        // An index of -1 selects nothing and shows the placeholder. It results both from no home
        // battery and from an id that findData() does not find in the list.
        m_homeCombo->setCurrentIndex(homeId ? m_homeCombo->findData(*homeId) : -1);
    } else if (homeId && !list.isEmpty()) {
        m_homeLabel->setText(QStringLiteral("Home battery: %1").arg(batteryName(list.first())));
    }
    // Set after the branches so that the accessible name follows whichever text was chosen.
    m_homeLabel->setAccessibleName(m_homeLabel->text());
}

namespace settingsPanels {

// Returns the button unconnected: the caller decides where it leads. The panel is the parent of
// both widgets, so the caller does not delete them.
QPushButton* addLink(ExpansionPanel* panel, const QString& note, const QString& buttonText) {
    panel->body()->addWidget(settingsUi::note(note, panel));
    QPushButton* button = settingsUi::actionButton(buttonText, panel);
    panel->body()->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

// Closing the window keeps the application (and the rule checks) running in the tray.
void addKeepInTraySwitch(ExpansionPanel* panel, Preferences& prefs) {
    // Looked up once, when the panel is filled. Without a tray no switch is added and the stored
    // preference stays as it is.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    auto* trayRow = new QHBoxLayout;
    auto* trayLabel = new QLabel(QStringLiteral("Keep running in the tray when the window is closed"), panel);
    trayLabel->setWordWrap(true);
    trayRow->addWidget(trayLabel, 1);
    auto* traySwitch = new ToggleSwitch(trayLabel->text(), 1.0, panel);
    traySwitch->setObjectName(QStringLiteral("KeepInTraySwitch"));
    // Done before connecting, so showing the stored value does not write it again.
    traySwitch->setChecked(prefs.value(prefKeys::keepRunningInTray));
    trayRow->addWidget(traySwitch);
    panel->body()->addLayout(trayRow);
    // The lambda keeps a reference to prefs, which must therefore outlive the panel. With the
    // panel as context, the connection ends when the panel is destroyed.
    QObject::connect(traySwitch, &ToggleSwitch::toggled, panel,
                     [&prefs](bool on) { prefs.setValue(prefKeys::keepRunningInTray, on); });
}

} // namespace settingsPanels
