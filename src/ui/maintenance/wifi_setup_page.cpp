/*
 * Shows one of three views, a waiting view, instructions or a form, according to what
 * WifiSetupState reports. The constructor builds all three once, and refresh() picks the view and
 * updates the form's error, password and send controls whenever the state signals a change. Typed
 * text, clicks and the first paint of the page go the other way, into the state. The state must
 * exist before the views are built, because they connect their widgets to it directly.
 */
#include "ui/maintenance/wifi_setup_page.h"

#include "core/maintenance/wifi_setup_state.h"
#include "ui/app/app_bar.h"
#include "ui/app/busy_indicator.h"
#include "ui/maintenance/maintenance_widgets.h"
#include "ui/widgets/form_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using maintenance::WifiSetupState;
namespace mui = maintenanceUi;

namespace {
QLabel* centredText(const QString& text, QWidget* parent, bool bold = false) {
    QLabel* label = mui::text(text, parent, bold);
    label->setAlignment(Qt::AlignCenter);
    return label;
}
} // namespace

// The state is made in the initializer list as a child of the page, ahead of the build methods
// that connect to it. All three views stand in the stack before changed is connected, so refresh()
// finds every widget it touches.
WifiSetupPage::WifiSetupPage(const AppServices& services, UserPrompts& prompts,
                             maintenance::NetworkWatch& network, QWidget* parent)
    : QWidget(parent), m_state(new WifiSetupState(services, prompts, network, this)) {
    setObjectName(QStringLiteral("WifiSetupPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(AppBar::withWayBack(QStringLiteral("Wi\u2011Fi Setup"), services.navigator, this));
    m_views = new QStackedWidget(this);
    m_checking = buildChecking();
    m_instructions = buildInstructions();
    m_form = buildForm();
    m_views->addWidget(m_checking);
    m_views->addWidget(m_instructions);
    m_views->addWidget(m_form);
    outer->addWidget(m_views, 1);
    connect(m_state, &WifiSetupState::changed, this, &WifiSetupPage::refresh);
    // open() runs after the connection, so changes it signals are drawn at once. The refresh()
    // that follows draws the starting state even if open() signals nothing.
    m_state->open();
    refresh();
}

// The state is still alive here: as a child object it is deleted only by the base class
// destructor, after this body.
WifiSetupPage::~WifiSetupPage() {
    m_state->screenClosed();
}

void WifiSetupPage::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Paint events repeat for as long as the page is shown, so the flag lets just the first one
    // through. The zero timer puts the call off until control is back in the event loop, outside
    // painting. With the state as the timer's receiver, the call is dropped if the state is
    // destroyed first.
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        QTimer::singleShot(0, m_state, &WifiSetupState::firstFrameDrawn);
    }
}

QWidget* WifiSetupPage::buildChecking() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("CheckingView"));
    auto* column = new QVBoxLayout(view);
    column->addStretch();
    column->addWidget(new BusyIndicator(40, view), 0, Qt::AlignHCenter);
    column->addWidget(centredText(QStringLiteral("Checking connection\u2026"), view));
    column->addStretch();
    return view;
}

QWidget* WifiSetupPage::buildInstructions() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("InstructionsView"));
    auto* outer = new QHBoxLayout(view);
    auto* body = new QWidget(view);
    body->setMaximumWidth(560);
    // The body takes the width first, up to 560, and the stretches split the rest: in a view 900
    // wide about 170 stays free on each side.
    outer->addStretch();
    outer->addWidget(body, 100);
    outer->addStretch();
    auto* column = new QVBoxLayout(body);
    column->setSpacing(14);
    column->addStretch();
    auto* icon = new QLabel(body);
    icon->setPixmap(mui::wifiIcon(mui::kRed, true).pixmap(72, 72));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(
        centredText(QStringLiteral("You are not connected to \u201czelvion_setup\u201d."), body, true));
    column->addWidget(centredText(
        QStringLiteral(
            "Go to your Wi-Fi settings and select \u201czelvion_setup\u201d from the list.\n\n"
            "If you can\u2019t find it, press and hold the button on the module for 5 seconds to reset "
            "it.\n\nThen wait a moment and connect again to \u201czelvion_setup\u201d. After "
            "connecting, come back to this page and tap Retry."),
        body));
    QPushButton* retry = mui::button(QStringLiteral("Retry after connecting to 'zelvion_setup'"), body);
    retry->setObjectName(QStringLiteral("RetryButton"));
    retry->setIcon(mui::wifiIcon(palette().color(QPalette::ButtonText)));
    column->addWidget(retry, 0, Qt::AlignHCenter);
    // Retry does not switch the view itself. It asks the state to look for the network again, and
    // refresh() chooses the view from the result the state signals.
    connect(retry, &QPushButton::clicked, m_state, &WifiSetupState::detectAp);
    column->addStretch();
    return view;
}

QWidget* WifiSetupPage::buildForm() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("FormView"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    auto* outer = new QHBoxLayout(holder);
    auto* body = new QWidget(holder);
    body->setMaximumWidth(560);
    outer->addStretch();
    outer->addWidget(body, 100);
    outer->addStretch();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(8, 16, 8, 16);
    column->setSpacing(10);

    QLabel* connected = mui::text(QStringLiteral("Connected to zelvion_setup"), body);
    // The label's own font is copied and only its weight changed, so family and size stay as the
    // helper set them.
    QFont semiBold = connected->font();
    semiBold.setWeight(QFont::DemiBold);
    connected->setFont(semiBold);
    column->addWidget(mui::tintedBox(QColor(0xE8, 0xF5, 0xE9), QColor(0xA5, 0xD6, 0xA7), connected,
                                     mui::wifiIcon(mui::kGreen), body));

    column->addWidget(mui::text(QStringLiteral("Target Wi\u2011Fi network (SSID):"), body));
    m_ssid = new QLineEdit(body);
    m_ssid->setObjectName(QStringLiteral("SsidField"));
    m_ssid->setPlaceholderText(QStringLiteral("e.g. MyHomeWiFi"));
    m_ssid->setAccessibleName(QStringLiteral("Target Wi\u2011Fi network (SSID):"));
    m_ssid->setMinimumHeight(34);
    column->addWidget(m_ssid);
    // textChanged also reports text set by code, unlike textEdited. Nothing in this page writes to
    // the name or password field, so there is no loop; code that fills them from the state would
    // have to compare first.
    connect(m_ssid, &QLineEdit::textChanged, m_state, &WifiSetupState::setSsid);
    m_ssidError = mui::text({}, body);
    m_ssidError->setObjectName(QStringLiteral("SsidError"));
    m_ssidError->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    column->addWidget(m_ssidError);

    column->addWidget(mui::text(QStringLiteral("Wi\u2011Fi password:"), body));
    auto* passwordRow = new QHBoxLayout;
    m_password = new QLineEdit(body);
    m_password->setObjectName(QStringLiteral("PasswordField"));
    m_password->setAccessibleName(QStringLiteral("Wi\u2011Fi password:"));
    m_password->setMinimumHeight(34);
    passwordRow->addWidget(m_password, 1);
    m_eye = new QToolButton(body);
    m_eye->setObjectName(QStringLiteral("PasswordEye"));
    m_eye->setAutoRaise(true);
    m_eye->setIconSize(QSize(22, 22));
    passwordRow->addWidget(m_eye);
    column->addLayout(passwordRow);
    connect(m_password, &QLineEdit::textChanged, m_state, &WifiSetupState::setPassword);
    connect(m_eye, &QToolButton::clicked, m_state, &WifiSetupState::togglePasswordVisibility);

    auto* sendRow = new QHBoxLayout;
    m_send = mui::button(QStringLiteral("Save & send"), body);
    m_send->setObjectName(QStringLiteral("SaveAndSend"));
    // The spinner is a child of the button and is centred by a layout inside it, so it appears on
    // the button itself. refresh() blanks the button's text while the spinner is visible,
    // otherwise the two would overlap.
    m_sendSpinner = new BusyIndicator(18, m_send);
    auto* spinnerLayout = new QHBoxLayout(m_send);
    spinnerLayout->addWidget(m_sendSpinner, 0, Qt::AlignCenter);
    sendRow->addWidget(m_send, 1);
    column->addLayout(sendRow);
    connect(m_send, &QPushButton::clicked, this, [this] { m_state->sendToEsp32(); });

    column->addWidget(settingsUi::divider(body));
    column->addWidget(centredText(
        QStringLiteral("\u26a0  SSID is case\u2011sensitive \u2013 type it exactly as shown on your router."),
        body));
    column->addStretch();
    // The scroll area takes ownership of the holder, and with it the whole form.
    scroll->setWidget(holder);
    return scroll;
}

void WifiSetupPage::refresh() {
    const WifiSetupState& s = *m_state;
    // The running check is tested first, so the waiting view is shown even if the state still
    // counts the computer as being on the setup network. After the check that answer decides
    // between form and instructions.
    m_views->setCurrentWidget(s.checkingAp() ? m_checking : s.isOnSetupNetwork() ? m_form : m_instructions);
    m_ssidError->setText(s.ssidError());
    // A hidden label takes no room in the column, so the form closes up when there is no error.
    m_ssidError->setVisible(!s.ssidError().isEmpty());
    m_password->setEchoMode(s.hidePassword() ? QLineEdit::Password : QLineEdit::Normal);
    const QColor iconColor = palette().color(QPalette::Text);
    // The icon follows the present state, while the tool tip names what a click will do: with the
    // password hidden it reads "Show password". The button has no text, so the tool tip also
    // serves as its accessible name.
    m_eye->setIcon(mui::eyeIcon(iconColor, !s.hidePassword()));
    m_eye->setToolTip(s.hidePassword() ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    m_eye->setAccessibleName(m_eye->toolTip());
    // While a request is being sent the button is disabled, so a second click cannot start
    // another.
    m_send->setEnabled(!s.sending());
    // In button text a single ampersand marks a shortcut letter, so two are needed to draw one:
    // the user sees "Save & send".
    m_send->setText(s.sending() ? QString() : QStringLiteral("Save && send"));
    m_sendSpinner->setVisible(s.sending());
}
