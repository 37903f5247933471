#pragma once

#include "core/platform/user_prompts.h"

#include <QObject>
#include <QPointer>

class QDialog;
class QLabel;
class QTimer;
class QWidget;

// The real message bars and dialogs of the application window. Message bars float at the bottom
// of the window; dialogs are window-modal, opened with open() and awaited through their
// finished() signal, so the event loop never blocks and never nests.
class WindowPrompts final : public QObject, public UserPrompts {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowPrompts)
public:
    explicit WindowPrompts(QWidget* window);
    ~WindowPrompts() override;

    using UserPrompts::showMessage;
    void showMessage(QString text, std::chrono::milliseconds duration, MessageTone tone) override;
    QCoro::Task<bool> confirm(QString title, QString text, QString yes, QString no) override;
    QCoro::Task<> inform(OutcomeIcon icon, QString text, QString button) override;
    std::unique_ptr<ProgressDialog> showProgress(QString text) override;

    // The message bar shown now, or null (for tests and screenshots).
    QWidget* messageBar() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeMessageBar();

    QPointer<QWidget> m_window;
    QWidget* m_bar = nullptr;
    QLabel* m_barText = nullptr;
    QTimer* m_barTimer = nullptr;
};
