#include "ui/widgets/power_flow_painter.h"

#include "ui/widgets/dashboard_colors.h"

#include <QPainter>

QPointF PowerFlowPainter::dotCentre(const QRectF& rect, double position) {
    return {rect.left() + position * rect.width(), rect.top() + rect.height() / 2};
}

void PowerFlowPainter::paint(QPainter& painter, const QRectF& rect) const {
    const double midY = rect.top() + rect.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(dashboardColors::kGrey), kLineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(rect.left(), midY), QPointF(rect.right(), midY));
    if (showDot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(dotCentre(rect, position), kDotRadius, kDotRadius);
    }
    painter.restore();
}

bool PowerFlowPainter::shouldRepaint(const PowerFlowPainter& old) const {
    return position != old.position || color != old.color || showDot != old.showDot;
}
