/*
 * Paints a small fixed table of labels and values in one widget, without child widgets. The
 * rectangles are computed on demand from the width, the font and three spacing rules, and the
 * texts are cut to fit them while painting. All of this rests on rowHeight(), which keeps its
 * measurement until changeEvent() sees a new font. setRow() stores the texts, repaints that row
 * alone and tells screen readers about it.
 */
#include "ui/widgets/figure_rows.h"

#include "ui/widgets/dashboard_accessibility.h"
#include "ui/widgets/dashboard_colors.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

FigureRows::FigureRows(QWidget* parent) : QWidget(parent) {
    installDashboardAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FigureRows::setGeometryRules(double labelShare, int gap, int rowSpacing) {
    m_labelShare = labelShare;
    m_gap = gap;
    m_rowSpacing = rowSpacing;
    updateGeometry();
    update();
}

void FigureRows::setRow(int row, const QString& label, const QString& value) {
    // Rows out of range and unchanged texts stop here, so a repeated refresh costs neither a
    // repaint nor an accessibility event.
    if (row < 0 || row >= kRows || (m_labels[row] == label && m_values[row] == value))
        return;
    // Has to be taken before the new label is stored, which would make the two equal.
    const bool renamed = m_labels[row] != label;
    m_labels[row] = label;
    m_values[row] = value;
    if (isVisible()) // measuring needs the fonts, which a card not yet shown need not load
        update(labelRect(row).united(valueRect(row)));
    if (QAccessible::isActive()) {
        // The child count confirms that the interface has one child per row before child(row) is
        // used.
        if (QAccessibleInterface* self = QAccessible::queryAccessibleInterface(this);
            self && self->childCount() == kRows) {
            QAccessibleInterface* child = self->child(row);
            if (renamed) {
                QAccessibleEvent named(child, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&named);
            }
            QAccessibleValueChangeEvent changed(child, value);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

QFont FigureRows::valueFont() const {
    QFont f = font();
    f.setBold(true);
    return f;
}

int FigureRows::rowHeight() const {
    if (m_rowHeight < 0) // measured once per font: every rectangle and the size hint need it
        m_rowHeight = std::max(fontMetrics().height(), QFontMetrics(valueFont()).height());
    return m_rowHeight;
}

QRect FigureRows::labelRect(int row) const {
    // At a width of 208 with a gap of 8 and a share of 0.6, the label gets 120 pixels and the
    // value the 80 from x = 128. A width below the gap gives an empty label.
    const int labelWidth = int(std::max(0, width() - m_gap) * m_labelShare);
    return {0, row * (rowHeight() + m_rowSpacing), labelWidth, rowHeight()};
}

QRect FigureRows::valueRect(int row) const {
    const QRect label = labelRect(row);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1.
    const int x = label.right() + 1 + m_gap;
    return {x, label.y(), std::max(0, width() - x), label.height()};
}

QString FigureRows::shownLabel(int row) const {
    return fontMetrics().elidedText(m_labels[row], Qt::ElideRight, labelRect(row).width());
}

QString FigureRows::shownValue(int row) const {
    return QFontMetrics(valueFont()).elidedText(m_values[row], Qt::ElideRight, valueRect(row).width());
}

QSize FigureRows::sizeHint() const {
    return {200, kRows * rowHeight() + (kRows - 1) * m_rowSpacing};
}

QSize FigureRows::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void FigureRows::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QColor labelColor = dashboardColors::secondaryText(palette());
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

void FigureRows::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Cleared before updateGeometry(), so the next size hint measures the new font.
        m_rowHeight = -1;
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
