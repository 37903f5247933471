#pragma once

#include <QWidget>
#include <memory>

class Preferences;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace outputs {
class OutputsPanelState;
class OutputsService;
class PasswordStore;
} // namespace outputs

// The body of the settings screen's Outputs panel: MQTT and metrics settings, "Save",
// "Test connection" with its result, and the live status of the running outputs. A view over
// OutputsPanelState. service: the outputs this process runs, whose status it shows and which
// it restarts on saving (null where none runs).
class OutputsPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputsPanel)
public:
    OutputsPanel(Preferences& prefs, outputs::OutputsService* service, QWidget* parent = nullptr);
    ~OutputsPanel() override;

    outputs::OutputsPanelState* state() const { return m_state; }

private:
    void redraw();
    void takeInput();
    void save();
    void test();

    std::unique_ptr<outputs::PasswordStore> m_ownPasswords; // where no outputs run
    outputs::OutputsPanelState* m_state;
    QCheckBox* m_mqttEnabled;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QCheckBox* m_tls;
    QLineEdit* m_caFile;
    QLineEdit* m_certFile;
    QLineEdit* m_keyFile;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_topicPrefix;
    QLineEdit* m_discoveryPrefix;
    QCheckBox* m_metricsEnabled;
    QLineEdit* m_metricsAddress;
    QLineEdit* m_metricsPort;
    QPushButton* m_save;
    QPushButton* m_test;
    QLabel* m_message;
    QLabel* m_testResult;
    QLabel* m_mqttStatus;
    QLabel* m_metricsStatus;
};
