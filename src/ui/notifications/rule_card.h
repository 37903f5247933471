#pragma once

#include "ui/widgets/form_widgets.h"

class QToolButton;

// The card of one stored rule: its switch, the title, sensor, message and recurrence lines,
// a warning when it can never notify, and the edit and delete buttons.
class RuleCard final : public Card {
    Q_OBJECT
public:
    struct Content {
        bool active = true;
        QString title;
        QString sensorLine;
        QString message;
        QString recurrenceLine;
        QString warning;
    };

    explicit RuleCard(const Content& content, QWidget* parent = nullptr);

Q_SIGNALS:
    void activeToggled(bool active);
    void editClicked();
    void deleteClicked();
};
