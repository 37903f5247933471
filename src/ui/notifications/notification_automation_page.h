#pragma once

#include "core/app/app_services.h"

#include <QWidget>

class ChoiceCard;
class NotificationAutomationState;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class UserPrompts;

// The automation screen: the banner, the rule form ("Create / Edit Rule") and the saved rules.
// A view over NotificationAutomationState.
class NotificationAutomationPage final : public QWidget {
    Q_OBJECT
public:
    NotificationAutomationPage(const AppServices& services, UserPrompts& prompts, QWidget* parent = nullptr);
    ~NotificationAutomationPage() override;

    NotificationAutomationState* state() const { return m_state; }

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildForm();
    void redraw();
    void redrawRules();
    void goBack();

    AppServices m_services;
    NotificationAutomationState* m_state;

    QLabel* m_banner;
    QScrollArea* m_scroll;
    QComboBox* m_batteryBox;
    QLabel* m_batteryError;
    ChoiceCard* m_charging;
    ChoiceCard* m_discharging;
    QComboBox* m_sensorBox;
    QLabel* m_valueLabel;
    QLineEdit* m_valueField;
    QLabel* m_rangeHint;
    QLabel* m_valueError;
    ChoiceCard* m_always;
    ChoiceCard* m_daily;
    ChoiceCard* m_once;
    QPlainTextEdit* m_messageField;
    QPushButton* m_saveButton;
    QPushButton* m_cancelButton;
    QVBoxLayout* m_rulesLayout;
    QWidget* m_rulesBox;
    QString m_rulesDrawn; // what the rule list shows, to rebuild it only when it changes
};
