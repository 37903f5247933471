#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The small battery icon at the start of the power-flow strip: outline, terminal cap and,
// with data, a level rising from the bottom of the body.
struct BatteryIconPainter {
    double soc = 0; // %, limited to 0..100 for the level
    QColor color;
    bool hasData = false;

    void paint(QPainter& painter, const QRectF& rect) const;
    bool shouldRepaint(const BatteryIconPainter& old) const;
};
