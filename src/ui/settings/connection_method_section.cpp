/*
 * Keeps the choice between a direct connection and a custom DNS address, and lets that address be
 * typed, saved, cancelled and reopened. User actions change m_selectedMethod, m_isEditingDns or
 * the field's text, then emit committed() when the configuration changes or changed() when a
 * redraw is enough. The handlers do not redraw by themselves: the owner has to call refresh(),
 * which derives the state of the controls from those three values. The constructor does not call
 * it either, so both radios stay unchecked until the first refresh().
 */
#include "ui/settings/connection_method_section.h"

#include "core/platform/user_prompts.h"
#include "ui/widgets/form_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

const QString kDnsHint = QStringLiteral("e.g., https://mybattery.duckdns.org");

} // namespace

// The address starts locked only if the configuration marks it saved and it is not empty; dnsSaved
// with an empty dnsUrl still opens the field for editing.
ConnectionMethodSection::ConnectionMethodSection(const BatteryConfig& config, UserPrompts& prompts,
                                                 QWidget* parent)
    : QWidget(parent), m_prompts(prompts), m_committedDnsUrl(config.dnsUrl),
      m_selectedMethod(config.connectionMethod), m_isEditingDns(!config.dnsSaved || config.dnsUrl.isEmpty()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(settingsUi::heading(QStringLiteral("Connection Method"), this));
    buildRadios(column);
    buildDnsSection(column);
    m_dnsUrlInput->setText(config.dnsUrl);
    connectControls();
}

void ConnectionMethodSection::buildRadios(QVBoxLayout* column) {
    m_directRadio = new QRadioButton(QStringLiteral("Direct Server Connection"), this);
    m_dnsRadio = new QRadioButton(QStringLiteral("Custom DNS"), this);
    m_directRadio->setAccessibleName(m_directRadio->text());
    m_dnsRadio->setAccessibleName(m_dnsRadio->text());
    // A button group is exclusive by default, so checking one radio unchecks the other; the
    // handlers ignore that second toggled(false).
    auto* group = new QButtonGroup(this);
    group->addButton(m_directRadio);
    group->addButton(m_dnsRadio);
    column->addWidget(m_directRadio, 0, Qt::AlignLeft);
    column->addWidget(m_dnsRadio, 0, Qt::AlignLeft);
}

void ConnectionMethodSection::buildDnsSection(QVBoxLayout* column) {
    m_dnsSection = new QWidget(this);
    auto* dns = new QVBoxLayout(m_dnsSection);
    dns->setContentsMargins(0, 0, 0, 0);
    dns->setSpacing(8);
    dns->addWidget(settingsUi::note(
        QStringLiteral(
            "Use a dynamic DNS (No\u2011IP, DuckDNS, etc.) to reach your module directly and fetch "
            "data faster. Port\u2011forwarding required."),
        m_dnsSection, true));
    dns->addWidget(settingsUi::heading(QStringLiteral("DNS Server URL"), m_dnsSection));
    auto* dnsRow = new QHBoxLayout;
    m_dnsUrlInput = settingsUi::fieldInput(kDnsHint, m_dnsSection);
    m_dnsSaveButton = settingsUi::fieldButton(QStringLiteral("Save"), m_dnsSection);
    m_dnsCancelButton = settingsUi::fieldButton(QStringLiteral("Cancel"), m_dnsSection);
    m_dnsEditButton = settingsUi::fieldButton(QStringLiteral("Edit"), m_dnsSection);
    dnsRow->addWidget(m_dnsUrlInput, 1);
    dnsRow->addWidget(m_dnsSaveButton);
    dnsRow->addWidget(m_dnsCancelButton);
    dnsRow->addWidget(m_dnsEditButton);
    dns->addLayout(dnsRow);
    m_dnsSaved = new BadgeLine(BadgeLine::Kind::check, QStringLiteral("DNS Saved"), m_dnsSection);
    dns->addWidget(m_dnsSaved);
    column->addWidget(m_dnsSection);
}

void ConnectionMethodSection::connectControls() {
    // A method is chosen when its radio becomes the checked one: by a click, the keyboard, or a
    // screen reader's toggle action (which does not click). refresh() sets them without signals.
    connect(m_directRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseMethod(ConnectionMethod::directServer);
    });
    connect(m_dnsRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            chooseMethod(ConnectionMethod::customDNS);
    });
    // textEdited reports typing but not setText(), so filling the field from code, as saving and
    // cancelling do, raises no extra changed().
    connect(m_dnsUrlInput, &QLineEdit::textEdited, this, &ConnectionMethodSection::changed);
    connect(m_dnsSaveButton, &QPushButton::clicked, this, &ConnectionMethodSection::handleSaveDnsUrl);
    connect(m_dnsUrlInput, &QLineEdit::returnPressed, this, [this] {
        // Enter obeys the Save button as refresh() last left it, so it does nothing while the
        // address is locked or blank.
        if (m_dnsSaveButton->isVisible() && m_dnsSaveButton->isEnabled())
            handleSaveDnsUrl();
    });
    connect(m_dnsCancelButton, &QPushButton::clicked, this, &ConnectionMethodSection::cancelDnsEdit);
    connect(m_dnsEditButton, &QPushButton::clicked, this, &ConnectionMethodSection::editDnsUrl);
}

QString ConnectionMethodSection::dnsUrl() const {
    return m_dnsUrlInput->text().trimmed();
}

bool ConnectionMethodSection::isDnsConfigSaved() const {
    return m_selectedMethod == ConnectionMethod::customDNS && !m_isEditingDns && !dnsUrl().isEmpty();
}

QList<QWidget*> ConnectionMethodSection::focusOrder() const {
    return {m_directRadio, m_dnsRadio, m_dnsUrlInput, m_dnsSaveButton, m_dnsCancelButton, m_dnsEditButton};
}

void ConnectionMethodSection::refresh() {
    {
        // Without the blockers a redraw would run chooseMethod() and emit committed() as if the
        // user had picked a method.
        const QSignalBlocker blockDirect(m_directRadio), blockDns(m_dnsRadio);
        m_directRadio->setChecked(m_selectedMethod == ConnectionMethod::directServer);
        m_dnsRadio->setChecked(m_selectedMethod == ConnectionMethod::customDNS);
    }
    m_dnsSection->setVisible(m_selectedMethod == ConnectionMethod::customDNS);
    m_dnsUrlInput->setAccessibleName(QStringLiteral("DNS Server URL"));
    m_dnsUrlInput->setAccessibleDescription(kDnsHint);
    m_dnsUrlInput->setEnabled(m_isEditingDns);
    settingsUi::markLocked(m_dnsUrlInput, isDnsConfigSaved());
    m_dnsSaveButton->setVisible(m_isEditingDns);
    // Judged on the trimmed text, so a field holding just spaces keeps Save disabled.
    m_dnsSaveButton->setEnabled(!dnsUrl().isEmpty());
    m_dnsCancelButton->setVisible(m_isEditingDns);
    m_dnsEditButton->setVisible(!m_isEditingDns);
    // The badge needs an address as well as a closed edit: cancelling back to an empty address
    // shows Edit without the badge.
    m_dnsSaved->setVisible(isDnsConfigSaved());
}

void ConnectionMethodSection::chooseMethod(ConnectionMethod method) {
    // Set before the branch below, because isDnsConfigSaved() reads it. With a saved address and
    // the direct method loaded from the configuration, picking Custom DNS gives true there, so the
    // address stays locked.
    m_selectedMethod = method;
    if (method == ConnectionMethod::directServer) {
        m_isEditingDns = true;
    } else {
        // Judged with the editing flag as it stands: an address left unlocked (by choosing the
        // direct connection, or never saved) stays unlocked and unsaved.
        m_isEditingDns = !isDnsConfigSaved();
    }
    Q_EMIT committed();
}

void ConnectionMethodSection::handleSaveDnsUrl() {
    QString url = dnsUrl();
    // A refused address leaves the text and the editing flag untouched, so the user can correct it
    // and save again.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        m_prompts.showMessage(QStringLiteral("Please include http:// or https:// in your DNS URL"));
        return;
    }
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    m_dnsUrlInput->setText(url);
    m_isEditingDns = false;
    // Taken into a local so that nothing after the signal reads a member, which matters if a
    // receiver of committed() destroys this section.
    UserPrompts& prompts = m_prompts;
    Q_EMIT committed();
    prompts.showMessage(QStringLiteral("DNS URL saved!"));
}

void ConnectionMethodSection::cancelDnsEdit() {
    // Saving does not update m_committedDnsUrl here, so the owner must pass the new address to
    // setCommittedDnsUrl() or a later cancel brings back the older one.
    m_dnsUrlInput->setText(m_committedDnsUrl);
    m_isEditingDns = false;
    Q_EMIT changed();
}

void ConnectionMethodSection::editDnsUrl() {
    m_isEditingDns = true;
    Q_EMIT changed();
    // Comes after changed() because a disabled field cannot take the focus; the refresh() made in
    // answer to the signal enables it first.
    m_dnsUrlInput->setFocus();
}
