/*
 * Paints a checkable text button without the style's help: state fill first, then the focus ring,
 * then the text on top, all in palette colours.
 */
#include "ui/widgets/segment_button.h"

#include <QPainter>

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QToolButton(parent) {
    setText(text);
    setCheckable(true);
    // Qt then repaints on pointer enter and leave, which the underMouse() fill in paintEvent
    // needs.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

QSize SegmentButton::sizeHint() const {
    // Text 40 wide and 16 high gives 60 by 26.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 10};
}

QSize SegmentButton::minimumSizeHint() const {
    return sizeHint();
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPalette& colors = palette();
    painter.setPen(Qt::NoPen);
    if (isChecked()) {
        painter.setBrush(colors.color(QPalette::Highlight));
        painter.drawRoundedRect(frame, 6, 6);
    } else if (underMouse() || isDown()) {
        painter.setBrush(colors.color(QPalette::Midlight));
        painter.drawRoundedRect(frame, 6, 6);
    }
    // Qt sets this window attribute once focus moves by keyboard, so a mouse click alone brings no
    // ring.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setBrush(Qt::NoBrush);
        // On the checked fill, a Highlight ring would be invisible.
        painter.setPen(QPen(
            isChecked() ? colors.color(QPalette::HighlightedText) : colors.color(QPalette::Highlight), 1.5));
        painter.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 4, 4);
    }
    painter.setPen(isChecked() ? colors.color(QPalette::HighlightedText)
                               : colors.color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text());
}
