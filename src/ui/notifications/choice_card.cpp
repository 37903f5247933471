/*
 * Draws a checkable button as a rounded card whose fill, border and font weight follow its checked
 * flag. Size and painting both use the button's text and font.
 */
#include "ui/notifications/choice_card.h"

#include "ui/app/theme.h"

#include <QPainter>

ChoiceCard::ChoiceCard(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setAutoExclusive(false); // the screen sets the checked card from its state
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ChoiceCard::sizeHint() const {
    // The width is measured in bold even for an unselected card, so the card does not need more
    // room when selection makes its text bold.
    QFont bold = font();
    bold.setBold(true);
    return {QFontMetrics(bold).horizontalAdvance(text()) + 32, QFontMetrics(bold).height() + 22};
}

QSize ChoiceCard::minimumSizeHint() const {
    return sizeHint();
}

void ChoiceCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = appTheme::isDark(palette());
    const QColor primary = appTheme::primary(dark);
    const bool selected = isChecked();
    QColor fill = selected ? primary : palette().color(QPalette::Base);
    if (selected)
        fill.setAlphaF(dark ? 0.30f : 0.14f);
    // A pen is drawn centred on its path, so the rectangle is moved in by half the border width.
    // The selected border of 2.5 needs 1.25 on each side, or its outer half would be cut off.
    const qreal border = selected ? 2.5 : 1.0;
    p.setPen(QPen(selected ? primary : palette().color(QPalette::Mid), border));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2), 10, 10);
    if (hasFocus()) {
        p.setPen(QPen(primary, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 7, 7);
    }
    QFont f = font();
    f.setBold(selected);
    p.setFont(f);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(rect(), Qt::AlignCenter, text());
}
