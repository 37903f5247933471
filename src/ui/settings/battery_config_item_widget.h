#pragma once

#include "core/app/battery_config.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>

class BadgeLine;
class ConnectionMethodSection;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class UserPrompts;

// The editor of one battery configuration: code and its validation, the optional battery ID, the
// connection method with its DNS address (a ConnectionMethodSection), clearing the code and
// deleting the battery. Its texts and flags are its own; every committed change goes to the
// settings screen as a whole record.
class BatteryConfigItemWidget final : public QWidget {
    Q_OBJECT
public:
    using ValidateCode = std::function<QCoro::Task<bool>(QString code)>;

    // The editor's own limit on a whole code check.
    static constexpr std::chrono::milliseconds kValidationLimit{10000};

    BatteryConfigItemWidget(const BatteryConfig& config, int index, UserPrompts& prompts,
                            QWidget* parent = nullptr);
    ~BatteryConfigItemWidget() override;

    // What the settings screen hands over on every redraw.
    void setIndex(int index);
    void setConfig(const BatteryConfig& config);
    void setOnConfigChanged(std::function<void(const BatteryConfig&)> callback) {
        m_onConfigChanged = std::move(callback);
    }
    void setOnValidateCode(ValidateCode callback) { m_onValidateCode = std::move(callback); }
    void setOnDelete(std::function<void()> callback) { m_onDelete = std::move(callback); }
    void setValidationLimit(std::chrono::milliseconds limit) { m_validationLimit = limit; }

    const QString& configId() const { return m_config.id; }
    bool isExpanded() const { return m_isExpanded; }
    // The drag handle of the collapsed title row, for the list to watch.
    QWidget* dragHandle() const;

Q_SIGNALS:
    // The editor opened for a new configuration wants to be scrolled fully into view.
    void scrollIntoViewRequested(QWidget* editor);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void buildTitleRow(QVBoxLayout* column);
    void buildBody();
    void buildCodeSection(QVBoxLayout* column);
    void buildIdSection(QVBoxLayout* column);
    QPushButton* buildDeleteRow(QVBoxLayout* column);
    void connectCodeControls();
    void connectIdControls();
    QCoro::Task<> handleValidateUniqueCode();
    void editOrValidateCode();
    void handleSaveBatteryId();
    void editOrSaveBatteryId();
    QCoro::Task<> confirmClearUniqueCode();
    void clearUniqueCode();
    QCoro::Task<> confirmDelete();
    void updateConfigAndNotifyParent();
    bool canSetId() const;
    void setExpanded(bool expanded);
    void refresh();
    void refreshTitle();
    void refreshCode();
    void refreshId();

    BatteryConfig m_config;
    int m_index;
    UserPrompts& m_prompts;
    std::function<void(const BatteryConfig&)> m_onConfigChanged;
    ValidateCode m_onValidateCode;
    std::function<void()> m_onDelete;
    std::chrono::milliseconds m_validationLimit = kValidationLimit;

    bool m_isCodeValidated;
    bool m_isEditingCode = false;
    bool m_isIdSaved;
    bool m_isEditingId = false;
    bool m_isExpanded;
    bool m_hasScrolledIntoView = false;

    QWidget* m_handle;
    QLabel* m_title;
    QToolButton* m_arrow;
    QWidget* m_body;
    QLineEdit* m_uniqueCodeInput;
    QPushButton* m_codeButton;
    QPushButton* m_clearButton;
    BadgeLine* m_codeValidated;
    BadgeLine* m_codeNotValidated;
    QLineEdit* m_batteryIdInput;
    QPushButton* m_idButton;
    BadgeLine* m_idSaved;
    BadgeLine* m_idRequires;
    ConnectionMethodSection* m_connection = nullptr; // the last section built
};
