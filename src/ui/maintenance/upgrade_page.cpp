/*
 * Builds the firmware upgrade form once, in the constructor, and from then on only redraws it from
 * UpgradePageState, which holds the values the screen shows. User input goes to the state through
 * widget signals. The state answers with its changed signal, which runs refresh() over the whole
 * form, while the host text has its own signal and its own copy step. The handlers listen only to
 * signals that user actions raise, so a redraw does not feed back into the state. Opening the
 * state comes last, once the widgets and connections it may need exist.
 */
#include "ui/maintenance/upgrade_page.h"

#include "core/platform/user_prompts.h"
#include "ui/app/app_bar.h"
#include "ui/app/busy_indicator.h"
#include "ui/app/theme.h"
#include "ui/maintenance/maintenance_widgets.h"
#include "ui/widgets/form_widgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

using maintenance::UpgradeMode;
using maintenance::UpgradePageState;
namespace mui = maintenanceUi;

// The state is created in the initializer list with this page as its parent, so it exists before
// the body connects lambdas to it, and Qt deletes it along with the page.
UpgradePage::UpgradePage(const AppServices& services, UserPrompts& prompts, maintenance::UpgradeArgs args,
                         QWidget* parent)
    : QWidget(parent), m_state(new UpgradePageState(services, prompts, std::move(args), this)) {
    setObjectName(QStringLiteral("UpgradePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(AppBar::withWayBack(QStringLiteral("Upgrade Firmware"), services.navigator, this));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    content->setMaximumWidth(720);

    // args was moved into the state above and must not be read any more, so the body takes the
    // battery code, version and address from s.args().
    const UpgradePageState& s = *m_state;
    // 1. The battery.
    m_fixedBattery = new QWidget(content);
    auto* fixed = new QVBoxLayout(m_fixedBattery);
    fixed->setContentsMargins(0, 0, 0, 0);
    fixed->addWidget(mui::text(QStringLiteral("Upgrading device:"), m_fixedBattery));
    // Without a unique code the label is still built, with empty text. refresh() then hides the
    // whole box, so the empty line is not seen.
    QLabel* code = mui::text(s.args().uniqueCode.value_or(QString()), m_fixedBattery, true);
    code->setObjectName(QStringLiteral("FixedBatteryCode"));
    fixed->addWidget(code);
    column->addWidget(m_fixedBattery);
    m_loading = new BusyIndicator(32, content);
    column->addWidget(m_loading, 0, Qt::AlignLeft);
    m_selectBattery = new QWidget(content);
    auto* select = new QVBoxLayout(m_selectBattery);
    select->setContentsMargins(0, 0, 0, 0);
    select->addWidget(mui::text(QStringLiteral("Select Battery:"), m_selectBattery));
    m_batteryCombo = new QComboBox(m_selectBattery);
    m_batteryCombo->setObjectName(QStringLiteral("BatteryChoice"));
    m_batteryCombo->setAccessibleName(QStringLiteral("Select Battery"));
    m_batteryCombo->setMinimumHeight(32);
    select->addWidget(m_batteryCombo);
    column->addWidget(m_selectBattery);
    // activated fires when the user picks a row, not when setCurrentIndex is called, so refresh()
    // can move the selection without calling chooseBattery. The handler passes on the unique code
    // kept as item data, since the visible label may be a different text.
    connect(m_batteryCombo, &QComboBox::activated, this,
            [this](int index) { m_state->chooseBattery(m_batteryCombo->itemData(index).toString()); });
    column->addWidget(settingsUi::divider(content));

    // 2. The firmware.
    column->addWidget(mui::text(QStringLiteral("New firmware available:"), content));
    m_version = mui::text(QStringLiteral("Version ") + s.args().firmwareVersion, content, true);
    m_version->setObjectName(QStringLiteral("FirmwareVersion"));
    column->addWidget(m_version);

    // 3. The module's addresses.
    m_addresses = mui::greyText({}, content);
    m_addresses->setObjectName(QStringLiteral("ModuleAddresses"));
    column->addWidget(m_addresses);

    // 4. The method.
    column->addWidget(mui::text(QStringLiteral("Choose Method:"), content));
    m_localChoice =
        new QRadioButton(QStringLiteral("Local (same Wi-Fi) \u2014 ") + s.args().deviceIp, content);
    m_localChoice->setObjectName(QStringLiteral("LocalMethod"));
    m_remoteChoice = new QRadioButton(QStringLiteral("Remote (DNS/public IP)"), content);
    m_remoteChoice->setObjectName(QStringLiteral("RemoteMethod"));
    // The group makes the two choices exclusive: checking one clears the other.
    auto* methods = new QButtonGroup(this);
    methods->addButton(m_localChoice);
    methods->addButton(m_remoteChoice);
    column->addWidget(m_localChoice);
    column->addWidget(m_remoteChoice);
    applyRadioColors();
    // clicked is not emitted by setChecked, so the redraw in refresh() can set both buttons
    // without choosing a mode again.
    connect(m_localChoice, &QRadioButton::clicked, this, [this] { m_state->chooseMode(UpgradeMode::local); });
    connect(m_remoteChoice, &QRadioButton::clicked, this,
            [this] { m_state->chooseMode(UpgradeMode::remote); });

    // 5.–7. Host, note, port.
    m_hostLabel = mui::text({}, content);
    column->addWidget(m_hostLabel);
    m_host = new QLineEdit(content);
    m_host->setObjectName(QStringLiteral("HostField"));
    m_host->setMinimumHeight(34);
    column->addWidget(m_host);
    // textEdited reports typing and pasting but not setText, so copyHostField() can write the
    // field without sending the same text back to the state.
    connect(m_host, &QLineEdit::textEdited, m_state, &UpgradePageState::setHostField);
    m_remoteNote = mui::greyText({}, content);
    m_remoteNote->setAlignment(Qt::AlignJustify);
    m_remoteNote->setObjectName(QStringLiteral("RemoteNote"));
    column->addWidget(m_remoteNote);
    column->addWidget(mui::text(QStringLiteral("Port (default 7000)"), content));
    // The port is read from the state once, here. refresh() leaves this field alone, so a redraw
    // during typing cannot move the cursor.
    m_port = new QLineEdit(s.portField(), content);
    m_port->setObjectName(QStringLiteral("PortField"));
    m_port->setAccessibleName(QStringLiteral("Port (default 7000)"));
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    m_port->setMinimumHeight(34);
    column->addWidget(m_port);
    connect(m_port, &QLineEdit::textEdited, m_state, &UpgradePageState::setPortField);

    // 8. The warning.
    column->addSpacing(6);
    column->addWidget(mui::tintedBox(
        QColor(0xFF, 0xF3, 0xE0), QColor(0xFF, 0xB7, 0x4D),
        mui::text(QStringLiteral(
                      "\u26a0\ufe0f Keep this screen OPEN and CONNECTED \u2014 do NOT close the app, lock "
                      "the device, shut down the PC, or lose Wi-Fi until the progress bar reaches 100 %."),
                  content),
        {}, content));

    // 9. Progress.
    m_progressBox = new QWidget(content);
    auto* progress = new QVBoxLayout(m_progressBox);
    progress->setContentsMargins(0, 6, 0, 0);
    m_progressBar = new QProgressBar(m_progressBox);
    m_progressBar->setObjectName(QStringLiteral("UpgradeProgress"));
    // The bar counts tenths of a percent, so it moves more finely than the rounded percentage in
    // the text below it. refresh() multiplies by ten to match this range; the two must change
    // together.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    progress->addWidget(m_progressBar);
    m_progressText = mui::text({}, m_progressBox);
    m_progressText->setObjectName(QStringLiteral("ProgressText"));
    progress->addWidget(m_progressText);
    column->addWidget(m_progressBox);

    // 10. Start.
    m_start = mui::button(QStringLiteral("Start Upgrade"), content);
    m_start->setObjectName(QStringLiteral("StartUpgrade"));
    m_start->setIcon(mui::updateIcon(Qt::white));
    // The style sheet fixes the normal background, so the disabled colour has to be given as well,
    // or the button would stay green while refresh() has it disabled.
    m_start->setStyleSheet(
        QStringLiteral("QPushButton { background: #2E7D32; color: white; border-radius: 6px; "
                       "padding: 6px 18px; } QPushButton:disabled { background: #9E9E9E; }"));
    column->addWidget(m_start);
    connect(m_start, &QPushButton::clicked, this, [this] { m_state->start(); });
    column->addStretch();

    // The stretch factor of 100 gives the form the width first, up to its maximum of 720, and the
    // two side stretches share what is left. In a viewport 1000 wide that leaves about 140 on each
    // side; below 720 the form takes the full width.
    auto* center = new QWidget(scroll);
    auto* centerLayout = new QHBoxLayout(center);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    centerLayout->addStretch();
    centerLayout->addWidget(content, 100);
    centerLayout->addStretch();
    scroll->setWidget(center);

    // The signals are connected and the starting values drawn before open() runs, so a change the
    // state reports while opening already reaches a complete form.
    connect(m_state, &UpgradePageState::changed, this, &UpgradePage::refresh);
    connect(m_state, &UpgradePageState::hostFieldChanged, this, &UpgradePage::copyHostField);
    copyHostField();
    refresh();
    m_state->open();
}

// The state is a child object, deleted by the base class destructor after this body, so the
// pointer is still valid here.
UpgradePage::~UpgradePage() {
    m_state->screenClosed();
}

// The style draws a radio button's ring a shade darker than the window, which on the dark
// theme's near-black window leaves an unchecked choice invisible: there the ring is drawn from a
// mid grey instead.
void UpgradePage::applyRadioColors() {
    // The theme is judged by the page's palette, not by the radio buttons' own, whose Window
    // colour this method overwrites. Repeated calls therefore start from the same source, and a
    // switch back to the light theme replaces the grey with the page's window colour.
    const QPalette window = palette();
    for (QRadioButton* radio : {m_localChoice, m_remoteChoice}) {
        QPalette p = radio->palette();
        p.setColor(QPalette::Window,
                   appTheme::isDark(window) ? QColor(0x9A, 0xA3, 0xAD) : window.color(QPalette::Window));
        radio->setPalette(p);
    }
}

// A theme change at run time arrives here, and the radio colours are worked out again. Setting a
// palette on a radio button notifies that button and not this page, so the call does not come back
// here.
void UpgradePage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyRadioColors();
}

// setText moves the cursor to the end and drops the undo history. While the user types, the state
// already holds the same text, so the comparison leaves the field untouched; it is written only
// when the state's value differs.
void UpgradePage::copyHostField() {
    if (m_host->text() != m_state->hostField())
        m_host->setText(m_state->hostField());
}

void UpgradePage::refresh() {
    const UpgradePageState& s = *m_state;
    const bool fixed = s.args().uniqueCode.has_value();
    m_fixedBattery->setVisible(fixed);
    // Exactly one of the three battery parts is visible: the fixed code if the page was opened
    // with one, otherwise the spinner while the configurations load, and the drop-down after that.
    m_loading->setVisible(!fixed && s.loadingConfigs());
    m_selectBattery->setVisible(!fixed && !s.loadingConfigs());
    if (!fixed && !s.loadingConfigs()) {
        // Refilled only when the list changed: every progress step redraws the screen, and a
        // refill would close a drop-down the user has open.
        const QList<maintenance::BatteryChoice>& choices = s.batteryChoices();
        // The sizes are compared first, so the loop cannot run past either list, and it stops at
        // the first row whose label or code differs.
        bool same = m_batteryCombo->count() == choices.size();
        for (int i = 0; same && i < choices.size(); ++i)
            same = m_batteryCombo->itemText(i) == choices[i].label() &&
                   m_batteryCombo->itemData(i).toString() == choices[i].uniqueCode;
        if (!same) {
            m_batteryCombo->clear();
            for (const maintenance::BatteryChoice& choice : choices)
                m_batteryCombo->addItem(choice.label(), choice.uniqueCode);
        }
        // The first item added to an empty combo box becomes current by itself, so the selection
        // is set again after a refill. With no selected code, or one that is not in the list, the
        // index is -1 and no row is shown as chosen.
        const int selected = s.selectedCode() ? m_batteryCombo->findData(*s.selectedCode()) : -1;
        if (m_batteryCombo->currentIndex() != selected)
            m_batteryCombo->setCurrentIndex(selected);
    }

    // Each address gets its own line once it is known, so one may appear before the other. The
    // hint stands in only while both are empty.
    QStringList lines;
    if (!s.localIp().isEmpty())
        lines << QStringLiteral("Local IP:   ") + s.localIp();
    if (!s.publicIp().isEmpty())
        lines << QStringLiteral("Public IP:  ") + s.publicIp();
    if (lines.isEmpty())
        lines << QStringLiteral("IPs will appear once the device responds.");
    m_addresses->setText(lines.join(QLatin1Char('\n')));

    const bool remote = s.mode() == UpgradeMode::remote;
    // Qt ignores unchecking the checked button of an exclusive group, so when the mode turns to
    // remote the first call alone changes nothing; checking the other button in the second call is
    // what clears it.
    m_localChoice->setChecked(!remote);
    m_remoteChoice->setChecked(remote);
    m_hostLabel->setText(remote ? QStringLiteral("Host or IP") : QStringLiteral("Local IP"));
    m_host->setAccessibleName(m_hostLabel->text());
    m_remoteNote->setVisible(remote);
    m_remoteNote->setText(
        QStringLiteral("\u26a0\ufe0f To enable remote firmware upgrades, forward external port 7000 "
                       "to %1:7000. For each additional module, forward a different external "
                       "port (for example, 8000, 9000) to that module\u2019s local IP on port "
                       "7000.")
            .arg(s.localIp()));

    m_progressBox->setVisible(s.upgrading());
    // For a progress of 42.37 the bar gets lround(423.7) = 424 out of 1000 and the text shows 42%.
    // The last percent sign in the pattern is literal.
    m_progressBar->setValue(static_cast<int>(std::lround(s.progress() * 10)));
    m_progressText->setText(QStringLiteral("%1 %2%").arg(s.statusText()).arg(std::lround(s.progress())));
    m_start->setText(s.upgrading() ? QStringLiteral("Updating\u2026") : QStringLiteral("Start Upgrade"));
    m_start->setAccessibleName(m_start->text());
    // Disabling the button while an upgrade runs keeps a second click from calling start() again.
    m_start->setEnabled(!s.upgrading());
}
