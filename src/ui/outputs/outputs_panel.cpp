/*
 * A settings form over OutputsPanelState. The constructor creates the state, builds the fields and
 * fills them from it once; after that the values flow the other way, when takeInput() copies the
 * fields into the state ahead of a save or a connection test. The state's changed signal drives
 * redraw(), which refreshes the test result and status lines but leaves the input fields alone, so
 * typing is not overwritten. The password is the exception to the initial fill: its field starts
 * empty.
 */
#include "ui/outputs/outputs_panel.h"

#include "core/outputs/outputs_panel_state.h"
#include "core/outputs/outputs_service.h"
#include "core/platform/preferences.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// The accessible name is set on the field itself, so it does not depend on the row label, which
// can be shorter: "Client key" stands beside "Client key file".
QLineEdit* field(const QString& name, QWidget* parent, const QString& placeholder = {}) {
    auto* edit = new QLineEdit(parent);
    edit->setAccessibleName(name);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(30);
    return edit;
}

// For texts that change at run time, such as errors and status. They can be long, so they wrap,
// and the user can select and copy them.
QLabel* wrapped(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

OutputsPanel::OutputsPanel(Preferences& prefs, outputs::OutputsService* service, QWidget* parent)
    : QWidget(parent) {
    // With a running service the panel shares its password store, so both work on the same object.
    // Otherwise it creates its own, on a file named mqtt-password in the directory of the
    // preferences file: preferences at /a/b.conf give /a/mqtt-password.
    outputs::PasswordStore* passwords = service ? &service->passwords() : nullptr;
    if (!passwords) {
        m_ownPasswords = std::make_unique<outputs::PasswordStore>(QFileInfo(prefs.fileName()).absolutePath() +
                                                                  QStringLiteral("/mqtt-password"));
        passwords = m_ownPasswords.get();
    }
    // The state holds the settings being edited and must exist before the fields are filled below.
    // The panel is its QObject parent and deletes it.
    m_state = new outputs::OutputsPanelState(prefs, *passwords, service, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sectionHeading(QStringLiteral("MQTT (Home Assistant, Node-RED)"), this));
    auto* mqttForm = new QFormLayout;
    m_mqttEnabled = new QCheckBox(QStringLiteral("Publish every reading to an MQTT broker"), this);
    mqttForm->addRow(m_mqttEnabled);
    m_host = field(QStringLiteral("Broker host"), this, QStringLiteral("e.g., homeassistant.local"));
    mqttForm->addRow(QStringLiteral("Broker host"), m_host);
    m_port = field(QStringLiteral("Port"), this, QStringLiteral("1883, or 8883 with TLS"));
    mqttForm->addRow(QStringLiteral("Port"), m_port);
    m_tls = new QCheckBox(QStringLiteral("Use TLS"), this);
    mqttForm->addRow(m_tls);
    m_caFile =
        field(QStringLiteral("CA certificate file"), this, QStringLiteral("empty: the system's authorities"));
    mqttForm->addRow(QStringLiteral("CA certificate file"), m_caFile);
    m_certFile = field(QStringLiteral("Client certificate file"), this, QStringLiteral("optional"));
    mqttForm->addRow(QStringLiteral("Client certificate"), m_certFile);
    m_keyFile = field(QStringLiteral("Client key file"), this, QStringLiteral("optional"));
    mqttForm->addRow(QStringLiteral("Client key"), m_keyFile);
    m_user = field(QStringLiteral("User"), this, QStringLiteral("optional"));
    mqttForm->addRow(QStringLiteral("User"), m_user);
    // Not filled from the state further down. The placeholder tells the user that an empty field
    // means the stored password stays.
    m_password =
        field(QStringLiteral("Password"), this, QStringLiteral("leave empty to keep the stored one"));
    m_password->setEchoMode(QLineEdit::Password);
    mqttForm->addRow(QStringLiteral("Password"), m_password);
    m_topicPrefix = field(QStringLiteral("Topic prefix"), this);
    mqttForm->addRow(QStringLiteral("Topic prefix"), m_topicPrefix);
    m_discoveryPrefix = field(QStringLiteral("Discovery prefix"), this);
    mqttForm->addRow(QStringLiteral("Discovery prefix"), m_discoveryPrefix);
    layout->addLayout(mqttForm);

    layout->addWidget(sectionHeading(QStringLiteral("Prometheus metrics"), this));
    auto* metricsForm = new QFormLayout;
    m_metricsEnabled = new QCheckBox(QStringLiteral("Serve metrics at /metrics"), this);
    metricsForm->addRow(m_metricsEnabled);
    m_metricsAddress = field(QStringLiteral("Listen address"), this, QStringLiteral("127.0.0.1"));
    metricsForm->addRow(QStringLiteral("Listen address"), m_metricsAddress);
    m_metricsPort = field(QStringLiteral("Metrics port"), this, QStringLiteral("9842"));
    metricsForm->addRow(QStringLiteral("Port"), m_metricsPort);
    layout->addLayout(metricsForm);

    auto* buttons = new QHBoxLayout;
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_test = new QPushButton(QStringLiteral("Test connection"), this);
    buttons->addWidget(m_save);
    buttons->addWidget(m_test);
    buttons->addStretch();
    layout->addLayout(buttons);
    m_message = wrapped(this);
    m_testResult = wrapped(this);
    m_testResult->setAccessibleName(QStringLiteral("Test result"));
    layout->addWidget(m_message);
    layout->addWidget(m_testResult);
    layout->addWidget(sectionHeading(QStringLiteral("Status"), this));
    m_mqttStatus = wrapped(this);
    m_mqttStatus->setAccessibleName(QStringLiteral("MQTT status"));
    m_metricsStatus = wrapped(this);
    m_metricsStatus->setAccessibleName(QStringLiteral("Metrics status"));
    layout->addWidget(m_mqttStatus);
    layout->addWidget(m_metricsStatus);

    m_mqttEnabled->setChecked(m_state->mqtt.enabled);
    m_host->setText(m_state->mqtt.host);
    // A port of 0 stands for "not set" and shows as an empty field, which lets the placeholder
    // with the usual ports appear; 1883 shows as "1883". takeInput() produces that 0 when the text
    // is not a valid port.
    m_port->setText(m_state->mqtt.port > 0 ? QString::number(m_state->mqtt.port) : QString());
    m_tls->setChecked(m_state->mqtt.tls);
    m_caFile->setText(m_state->mqtt.caFile);
    m_certFile->setText(m_state->mqtt.certFile);
    m_keyFile->setText(m_state->mqtt.keyFile);
    m_user->setText(m_state->mqtt.user);
    m_topicPrefix->setText(m_state->mqtt.topics.topicPrefix);
    m_discoveryPrefix->setText(m_state->mqtt.topics.discoveryPrefix);
    m_metricsEnabled->setChecked(m_state->metrics.enabled);
    m_metricsAddress->setText(m_state->metrics.address);
    m_metricsPort->setText(QString::number(m_state->metrics.port));

    connect(m_save, &QPushButton::clicked, this, &OutputsPanel::save);
    connect(m_test, &QPushButton::clicked, this, &OutputsPanel::test);
    connect(m_state, &outputs::OutputsPanelState::changed, this, &OutputsPanel::redraw);
    // The first drawing is done by hand, since the signal connected above reports later changes.
    // It needs the labels and the test button to exist, so it comes last.
    redraw();
}

// Defined here because the header only forward-declares PasswordStore, and the unique_ptr member
// needs the complete type to delete it.
OutputsPanel::~OutputsPanel() = default;

// Copies the whole form into the state, with no check of its own. save() and test() both call it
// first, so they work on what is on screen and not on the values loaded at the start.
void OutputsPanel::takeInput() {
    outputs::MqttSettings& m = m_state->mqtt;
    m.enabled = m_mqttEnabled->isChecked();
    m.host = m_host->text().trimmed();
    // Text that parsePort rejects becomes 0, so a mistyped port replaces the earlier number
    // instead of silently leaving it in use.
    m.port = outputs::parsePort(m_port->text()).value_or(0);
    m.tls = m_tls->isChecked();
    m.caFile = m_caFile->text().trimmed();
    m.certFile = m_certFile->text().trimmed();
    m.keyFile = m_keyFile->text().trimmed();
    // User and password are taken exactly as typed, unlike the trimmed fields around them, because
    // spaces can be part of a credential.
    m.user = m_user->text();
    m.topics.topicPrefix = m_topicPrefix->text().trimmed();
    m.topics.discoveryPrefix = m_discoveryPrefix->text().trimmed();
    m_state->password = m_password->text();
    m_state->metrics.enabled = m_metricsEnabled->isChecked();
    m_state->metrics.address = m_metricsAddress->text().trimmed();
    m_state->metrics.port = outputs::parsePort(m_metricsPort->text()).value_or(0);
}

void OutputsPanel::save() {
    takeInput();
    // The continuation may run after the panel has been destroyed. The guarded pointer turns null
    // then, where a captured this would dangle.
    QPointer<OutputsPanel> self(this);
    // 0 is the mark takeInput() leaves for an unusable port. The return comes before the state's
    // save() is called, though the state already holds the typed values.
    if (m_state->metrics.port == 0) {
        m_message->setText(QStringLiteral("The metrics port must be a number from 1 to 65535."));
        return;
    }
    m_state->save().then([self](const Result<void>& saved) {
        if (!self)
            return;
        // Cleared on success only, so after a failure the user can try again without retyping. The
        // next save then passes an empty password, which stands for keeping the stored one.
        if (saved)
            self->m_password->clear();
        self->m_message->setText(saved ? QStringLiteral("Saved.") : saved.error());
    });
}

// Tests the values on the form, so settings can be tried before they are saved. The outcome is
// read from the state in redraw().
void OutputsPanel::test() {
    takeInput();
    m_state->testConnection();
}

void OutputsPanel::redraw() {
    // Disabled while a test runs, so the button cannot start a second one on top of it.
    m_test->setEnabled(!m_state->isTesting());
    m_testResult->setText(m_state->testResult());
    // Colour is for a finished test: green for success, red for failure. With no result yet, or a
    // test still running, the style is reset; otherwise testSucceeded() being false would paint a
    // progress text red.
    m_testResult->setStyleSheet(m_state->testResult().isEmpty() || m_state->isTesting()
                                    ? QString()
                                    : (m_state->testSucceeded() ? QStringLiteral("color: #2e7d32;")
                                                                : QStringLiteral("color: #c62828;")));
    m_mqttStatus->setText(QStringLiteral("MQTT: %1").arg(m_state->mqttStatusText()));
    m_metricsStatus->setText(QStringLiteral("Metrics: %1").arg(m_state->metricsStatusText()));
}
