#pragma once

#include <QWidget>

class BusyIndicator;
class QLabel;
class QPushButton;
namespace maintenance {
class RemoteUpgradeCheck;
}

// The lower part of the settings screen's "Remote Upgrade Check" panel: the two addresses, the
// verdict and "Check my IP".
class RemoteCheckView final : public QWidget {
    Q_OBJECT
public:
    explicit RemoteCheckView(QWidget* parent = nullptr);

    // Redraws from the check; the button needs a home battery.
    void refresh(const maintenance::RemoteUpgradeCheck& check, bool hasHomeBattery);

Q_SIGNALS:
    void checkRequested();

private:
    QLabel* m_ownCaption;
    QLabel* m_ownIp;
    QLabel* m_moduleCaption;
    QLabel* m_moduleIp;
    QLabel* m_verdict;
    QPushButton* m_button;
    BusyIndicator* m_spinner;
};
