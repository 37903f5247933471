#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <memory>

// How a message bar is drawn.
enum class MessageTone {
    plain,
    alert, // red accent: the user must do something first
};

// The icon above an outcome dialog's text.
enum class OutcomeIcon {
    success, // green check circle
    warning, // orange warning
    failure, // red cancel
};

// A modal progress dialog that the user cannot close; it closes when this handle is destroyed.
class ProgressDialog {
public:
    virtual ~ProgressDialog() = default;
};

// Message bars and modal dialogs: the one wrapper through which core states talk to the user.
// The view layer supplies the real one; tests pre-answer a recorder (tests/support).
// Dialogs never block the event loop: the tasks complete when the dialog is closed.
class UserPrompts {
public:
    static constexpr std::chrono::milliseconds kMessageDuration{4000};

    virtual ~UserPrompts() = default;

    // A transient message bar, replacing the one shown. It belongs to the application window, so
    // it stays visible when the screen that showed it closes.
    virtual void showMessage(QString text, std::chrono::milliseconds duration, MessageTone tone) = 0;
    void showMessage(QString text) { showMessage(std::move(text), kMessageDuration, MessageTone::plain); }

    // A question with two buttons; true for `yes`. A dialog closed other than by its buttons
    // (Escape, the window's close button, a click outside) answers false.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString yes, QString no) = 0;

    // An outcome: the icon above the centred text and one button; completes when the dialog is
    // closed, by the button or otherwise.
    virtual QCoro::Task<> inform(OutcomeIcon icon, QString text, QString button) = 0;

    // Opens a progress dialog (a spinner above the text) until the handle is destroyed.
    virtual std::unique_ptr<ProgressDialog> showProgress(QString text) = 0;
};
