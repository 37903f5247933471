#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The flow line of the power-flow strip: a grey line across the middle of the rectangle and,
// when shown, a dot at position (0 = left end, 1 = right end).
struct PowerFlowPainter {
    static constexpr double kDotRadius = 5;
    static constexpr double kLineWidth = 2;

    double position = 0;
    QColor color;
    bool showDot = false;

    void paint(QPainter& painter, const QRectF& rect) const;
    bool shouldRepaint(const PowerFlowPainter& old) const;

    // Centre of the dot for rect.
    static QPointF dotCentre(const QRectF& rect, double position);
};
