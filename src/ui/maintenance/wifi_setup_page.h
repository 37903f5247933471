#pragma once

#include "core/app/app_services.h"

#include <QWidget>

class BusyIndicator;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class UserPrompts;
namespace maintenance {
class NetworkWatch;
class WifiSetupState;
} // namespace maintenance

// "Wi‑Fi Setup": instructions until the computer is on the module's setup network, then the
// form that sends the home network's name and password to the module.
class WifiSetupPage final : public QWidget {
    Q_OBJECT
public:
    WifiSetupPage(const AppServices& services, UserPrompts& prompts, maintenance::NetworkWatch& network,
                  QWidget* parent = nullptr);
    ~WifiSetupPage() override;

    maintenance::WifiSetupState* state() const { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QWidget* buildChecking();
    QWidget* buildInstructions();
    QWidget* buildForm();

    maintenance::WifiSetupState* m_state;
    QStackedWidget* m_views;
    QWidget* m_checking;
    QWidget* m_instructions;
    QWidget* m_form;
    QLineEdit* m_ssid;
    QLabel* m_ssidError;
    QLineEdit* m_password;
    QToolButton* m_eye;
    QPushButton* m_send;
    BusyIndicator* m_sendSpinner;
    bool m_firstFrameSeen = false;
};
