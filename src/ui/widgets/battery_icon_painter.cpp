/*
 * Draws the battery in fractions of the given rectangle, so it scales with it. At 100 by 50 the
 * body spans x 0 to 80 and y 5 to 45, and the cap x 80 to 100 and y 15 to 35.
 */
#include "ui/widgets/battery_icon_painter.h"

#include "ui/widgets/dashboard_colors.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

void BatteryIconPainter::paint(QPainter& painter, const QRectF& rect) const {
    const double w = rect.width();
    const double h = rect.height();
    const double x0 = rect.left();
    const double y0 = rect.top();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hasData ? color : QColor::fromRgba(dashboardColors::kGrey), 2));
    painter.setBrush(Qt::NoBrush);

    const QRectF body(QPointF(x0, y0 + 0.1 * h), QPointF(x0 + 0.8 * w, y0 + 0.9 * h));
    painter.drawRoundedRect(body, 4, 4);
    const QRectF cap(QPointF(x0 + 0.8 * w, y0 + 0.3 * h), QPointF(x0 + w, y0 + 0.7 * h));
    painter.drawRoundedRect(cap, 2, 2);

    if (hasData) {
        // NaN is replaced first because std::clamp would let it through. With a height of 50, a
        // soc of 50 gives a fill 20 high, from y 25 to 45.
        const double level = std::clamp(std::isnan(soc) ? 0.0 : soc, 0.0, 100.0) / 100.0;
        const double levelHeight = 0.8 * h * level;
        if (levelHeight > 0) {
            const double bottom = y0 + 0.9 * h;
            // Inset by 2 at the sides to stay clear of the outline's stroke.
            const QRectF fill(QPointF(x0 + 2, bottom - levelHeight), QPointF(x0 + 0.8 * w - 2, bottom));
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(fill, 2, 2);
        }
    }
    painter.restore();
}

bool BatteryIconPainter::shouldRepaint(const BatteryIconPainter& old) const {
    return soc != old.soc || color != old.color || hasData != old.hasData;
}
