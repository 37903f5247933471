#pragma once

#include "core/platform/user_prompts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// Message bars and dialogs without a display: records what was shown and answers questions from
// a queue the test fills beforehand. An empty queue answers "no", as a dialog closed without its
// buttons does.
class RecordingPrompts final : public UserPrompts {
public:
    struct Message {
        QString text;
        std::chrono::milliseconds duration;
        MessageTone tone;
    };
    struct Question {
        QString title;
        QString text;
        QString yes;
        QString no;
    };
    struct Outcome {
        OutcomeIcon icon;
        QString text;
        QString button;
    };

    QList<Message> messages;
    QList<Question> questions;
    QList<Outcome> outcomes;
    QStringList progressTexts; // every progress dialog opened, in order
    QList<bool> answers;       // the next confirm() takes the first one
    int openProgressDialogs = 0;

    using UserPrompts::showMessage;
    void showMessage(QString text, std::chrono::milliseconds duration, MessageTone tone) override {
        messages.append({std::move(text), duration, tone});
    }

    QCoro::Task<bool> confirm(QString title, QString text, QString yes, QString no) override {
        questions.append({std::move(title), std::move(text), std::move(yes), std::move(no)});
        co_return answers.isEmpty() ? false : answers.takeFirst();
    }

    QCoro::Task<> inform(OutcomeIcon icon, QString text, QString button) override {
        outcomes.append({icon, std::move(text), std::move(button)});
        co_return;
    }

    std::unique_ptr<ProgressDialog> showProgress(QString text) override {
        progressTexts.append(std::move(text));
        return std::make_unique<Progress>(openProgressDialogs);
    }

    QStringList messageTexts() const {
        QStringList texts;
        for (const Message& m : messages)
            texts << m.text;
        return texts;
    }

private:
    class Progress final : public ProgressDialog {
    public:
        explicit Progress(int& open) : m_open(open) { ++m_open; }
        ~Progress() override { --m_open; }

    private:
        int& m_open;
    };
};
