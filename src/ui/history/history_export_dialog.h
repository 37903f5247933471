#pragma once

#include "core/history/history_export_state.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTimer;

// Asks what to export (the readings or the daily energy table), which span and, for the readings,
// which resolution of a battery's history, then for the file; says why
// when there is nothing to write or the file cannot be written, and stays open so the user can
// change the choice. A view over HistoryExportState, which it takes.
class HistoryExportDialog final : public QDialog {
    Q_OBJECT
public:
    explicit HistoryExportDialog(history::HistoryExportState* state, QWidget* parent = nullptr);

    history::HistoryExportState& state() { return *m_state; }
    // Picks the file to write; tests replace the file dialog. An empty answer cancels.
    void setSavePathPicker(std::function<QString(const QString& suggested)> picker) {
        m_pickPath = std::move(picker);
    }
    // Asks for the file and writes it; closes when done.
    void exportNow();
    QString messageText() const;

Q_SIGNALS:
    void exported(const QString& path, qint64 rows);

private:
    void refresh();
    void applySpan();

    history::HistoryExportState* m_state;
    std::function<QString(const QString&)> m_pickPath;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QComboBox* m_content = nullptr;
    QComboBox* m_tier = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_accept = nullptr;
    QTimer* m_settle = nullptr;
    QString m_failure; // the last export's error, until the choice changes
};
