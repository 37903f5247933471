#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QSpinBox;
namespace history {
class HistorySettingsState;
}

// The settings' history control, drawn from HistorySettingsState: the raw window in days, the
// file's size, and "Clear history" for the battery picked or all of them.
class HistoryPanel final : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPanel(history::HistorySettingsState* state, QWidget* parent = nullptr);

    void refresh();

private:
    history::HistorySettingsState* m_state;
    QSpinBox* m_days = nullptr;
    QLabel* m_size = nullptr;
    QComboBox* m_which = nullptr;
};
