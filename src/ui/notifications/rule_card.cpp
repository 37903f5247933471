/*
 * Builds the card for one stored rule from a ready-made Content value. The constructor lays out a
 * switch, a column of text lines and two icon buttons in a row, then forwards the switch and
 * button signals as the card's own, so whoever creates the card decides what they mean. Nothing is
 * kept for later updates: the card has no setters, so different content needs a new card. The
 * icons are painted in code by two small helpers.
 */
#include "ui/notifications/rule_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The pencil of the edit button.
QIcon pencil(const QColor& color) {
    // Painted at 48 by 48 and shown at 22 by 22 (see iconButton), so the icon is scaled down, even
    // at a device pixel ratio of 2, where it needs 44.
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(12, 36);
    path.lineTo(14, 28);
    path.lineTo(32, 10);
    path.lineTo(38, 16);
    path.lineTo(20, 34);
    // Closes the outline back to the tip at (12, 36), so that corner gets a round join like the
    // others.
    path.closeSubpath();
    p.drawPath(path);
    // The band's ends lie on the two long edges: x + y is 42 on one (28 + 14) and 54 on the other
    // (34 + 20). Move the edges and this line must move too.
    p.drawLine(QPointF(28, 14), QPointF(34, 20));
    return QIcon(pm);
}

// The bin of the delete button.
QIcon bin(const QColor& color) {
    QPixmap pm(48, 48);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(10, 14), QPointF(38, 14));
    p.drawLine(QPointF(19, 14), QPointF(20, 8));
    p.drawLine(QPointF(20, 8), QPointF(28, 8));
    p.drawLine(QPointF(28, 8), QPointF(29, 14));
    // The body's top edge shares y = 14 with the lid line, and the ribs at x = 21 and 27 sit
    // evenly around its centre, x = 24.
    p.drawRoundedRect(QRectF(14, 14, 20, 26), 3, 3);
    p.drawLine(QPointF(21, 20), QPointF(21, 34));
    p.drawLine(QPointF(27, 20), QPointF(27, 34));
    return QIcon(pm);
}

QToolButton* iconButton(const QIcon& icon, const QString& tooltip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    // The button shows no text, so the tooltip also serves as the name a screen reader announces.
    button->setAccessibleName(tooltip);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

RuleCard::RuleCard(const Content& content, QWidget* parent) : Card(parent) {
    setObjectName(QStringLiteral("RuleCard"));
    setAccessibleName(content.title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 6, 10);
    row->setSpacing(10);

    auto* toggle = new ToggleSwitch(QStringLiteral("Active: %1").arg(content.title), 1.0, this);
    toggle->setObjectName(QStringLiteral("RuleActiveSwitch"));
    toggle->setChecked(content.active);
    // Connected after setChecked, so setting the initial state cannot be reported as a change made
    // by the user.
    connect(toggle, &ToggleSwitch::toggled, this, &RuleCard::activeToggled);
    row->addWidget(toggle, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* title = new QLabel(content.title, this);
    title->setObjectName(QStringLiteral("RuleTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    lines->addWidget(title);
    auto* sensor = new QLabel(content.sensorLine, this);
    sensor->setObjectName(QStringLiteral("RuleSensor"));
    lines->addWidget(sensor);
    // An empty message gets no label at all, so the column leaves no blank line; the warning below
    // follows the same rule.
    if (!content.message.isEmpty()) {
        QLabel* message = settingsUi::note(content.message, this, true);
        message->setObjectName(QStringLiteral("RuleMessage"));
        lines->addWidget(message);
    }
    auto* recurrence = new QLabel(content.recurrenceLine, this);
    recurrence->setObjectName(QStringLiteral("RuleRecurrence"));
    lines->addWidget(recurrence);
    if (!content.warning.isEmpty()) {
        auto* warning = new QLabel(content.warning, this);
        warning->setObjectName(QStringLiteral("RuleWarning"));
        warning->setWordWrap(true);
        QPalette pal = warning->palette();
        pal.setColor(QPalette::WindowText, settingsUi::kOrange);
        warning->setPalette(pal);
        lines->addWidget(warning);
    }
    // Runs once all lines are in the column, so the optional ones are covered too. The cast skips
    // any item that is not a label.
    for (int i = 0; i < lines->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(lines->itemAt(i)->widget()))
            label->setAccessibleName(label->text());
    // Stretch 1 gives the text the spare width; the switch and buttons have stretch 0 and stay
    // beside it.
    row->addLayout(lines, 1);

    // The colour is painted into the pixmap here, so the icon keeps it for the life of the button.
    const QColor iconColor = palette().color(QPalette::Text);
    QToolButton* edit =
        iconButton(pencil(iconColor), QStringLiteral("Edit"), QStringLiteral("RuleEditButton"), this);
    connect(edit, &QToolButton::clicked, this, &RuleCard::editClicked);
    row->addWidget(edit, 0, Qt::AlignVCenter);
    QToolButton* remove =
        iconButton(bin(settingsUi::kRed), QStringLiteral("Delete"), QStringLiteral("RuleDeleteButton"), this);
    connect(remove, &QToolButton::clicked, this, &RuleCard::deleteClicked);
    row->addWidget(remove, 0, Qt::AlignVCenter);
}
