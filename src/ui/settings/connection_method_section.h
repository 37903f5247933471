#pragma once

#include "core/app/battery_config.h"

#include <QList>
#include <QWidget>

class BadgeLine;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class UserPrompts;

// The connection method of a battery editor: the direct server connection or a custom DNS
// address, which is typed, saved (with http:// or https://, without a trailing slash), edited and
// cancelled here. The editor redraws on changed() and hands its record over on committed().
class ConnectionMethodSection final : public QWidget {
    Q_OBJECT
public:
    ConnectionMethodSection(const BatteryConfig& config, UserPrompts& prompts, QWidget* parent = nullptr);

    ConnectionMethod method() const { return m_selectedMethod; }
    // The address as typed, trimmed.
    QString dnsUrl() const;
    // A custom DNS address is chosen, not empty and not open for editing.
    bool isDnsConfigSaved() const;
    // The address a cancelled edit goes back to: the one the settings screen holds.
    void setCommittedDnsUrl(const QString& url) { m_committedDnsUrl = url; }
    // The controls in the order the keyboard visits them.
    QList<QWidget*> focusOrder() const;
    void refresh();

Q_SIGNALS:
    // What the section shows has changed (an edit opened or cancelled, the address typed).
    void changed();
    // A method chosen or an address saved: the configuration changes.
    void committed();

private:
    void buildRadios(QVBoxLayout* column);
    void buildDnsSection(QVBoxLayout* column);
    void connectControls();
    void chooseMethod(ConnectionMethod method);
    void handleSaveDnsUrl();
    void cancelDnsEdit();
    void editDnsUrl();

    UserPrompts& m_prompts;
    QString m_committedDnsUrl;
    ConnectionMethod m_selectedMethod;
    bool m_isEditingDns;

    QRadioButton* m_directRadio;
    QRadioButton* m_dnsRadio;
    QWidget* m_dnsSection;
    QLineEdit* m_dnsUrlInput;
    QPushButton* m_dnsSaveButton;
    QPushButton* m_dnsCancelButton;
    QPushButton* m_dnsEditButton;
    BadgeLine* m_dnsSaved;
};
