/*
 * Draws label and value pairs directly with QPainter, without child widgets. setRow stores the
 * full texts and requests a repaint of that row alone; paintEvent then takes the row's rectangles
 * and cuts the texts to fit them. Geometry is computed from the current width and fonts on each
 * call, so a resize leaves no cached layout to refresh.
 */
#include "ui/dashboard/card_rows.h"

#include "ui/dashboard/dashboard_colors.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

CardRows::CardRows(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CardRows::setRow(int row, const QString& label, const QString& value) {
    if (row < 0 || row >= kRows || (m_labels[row] == label && m_values[row] == value))
        return;
    m_labels[row] = label;
    m_values[row] = value;
    // A hidden widget is painted in full once shown, so the stored texts still appear.
    if (isVisible()) // measuring needs the fonts, which a card not yet shown need not load
        update(labelRect(row).united(valueRect(row)));
}

QFont CardRows::valueFont() const {
    QFont f = font();
    f.setBold(true);
    return f;
}

int CardRows::rowHeight() const {
    // Bold and regular fonts can differ in height; the taller one fits both.
    return std::max(fontMetrics().height(), QFontMetrics(valueFont()).height());
}

QRect CardRows::labelRect(int row) const {
    // At width 208: 200 * 3 / 5 gives a label 120 wide, and the value starts at 128 with 80 left.
    const int labelWidth = std::max(0, width() - kGap) * 3 / 5;
    return {0, row * (rowHeight() + kRowSpacing), labelWidth, rowHeight()};
}

QRect CardRows::valueRect(int row) const {
    const QRect label = labelRect(row);
    const int x = label.right() + 1 + kGap;
    return {x, label.y(), std::max(0, width() - x), label.height()};
}

QString CardRows::shownLabel(int row) const {
    return fontMetrics().elidedText(m_labels[row], Qt::ElideRight, labelRect(row).width());
}

QString CardRows::shownValue(int row) const {
    return QFontMetrics(valueFont()).elidedText(m_values[row], Qt::ElideRight, valueRect(row).width());
}

QSize CardRows::sizeHint() const {
    // With rows 16 high: 4 * 16 + 3 * 3 = 73.
    return {200, kRows * rowHeight() + (kRows - 1) * kRowSpacing};
}

QSize CardRows::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void CardRows::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QColor labelColor = dashboard_colors::secondaryText(palette());
    const QColor valueColor = palette().color(QPalette::WindowText);
    const QFont bold = valueFont();
    for (int row = 0; row < kRows; ++row) {
        const QRect label = labelRect(row);
        if (!event->rect().intersects(label.united(valueRect(row))))
            continue;
        p.setFont(font());
        p.setPen(labelColor);
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, shownLabel(row));
        p.setFont(bold);
        p.setPen(valueColor);
        p.drawText(valueRect(row), Qt::AlignRight | Qt::AlignVCenter, shownValue(row));
    }
}

void CardRows::changeEvent(QEvent* event) {
    // Row height follows the font, so the layout must ask for the size again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
