/*
 * Each icon is a function that strokes its shape in 24-unit coordinates; draw() wraps it with a
 * colour in an engine owned by the QIcon. When pixels are needed, pixmap() renders through paint()
 * and keeps the result, and paint() scales the grid to the target and sets the pen before calling
 * the shape's function.
 */
#include "ui/app/icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

// Draws its line icon on a 24-unit grid at whatever size is asked, when it is first shown:
// nothing is drawn for sizes the screen never uses.
class DrawnIconEngine : public QIconEngine {
public:
    DrawnIconEngine(QColor color, Drawing drawing) : m_color(color), m_drawing(std::move(drawing)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // A 48 px square doubles the grid, so the 2.0 pen becomes 4 px wide.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        painter->setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        m_drawing(*painter);
        painter->restore();
    }

    // Disabled icons have a slot of their own; the other modes share one, as paint() draws them
    // alike. Each slot holds just the latest size, so asking for 24 px and then 48 px redraws it.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const qsizetype slot = mode == QIcon::Disabled ? 1 : 0;
        QPixmap& cached = m_cache[slot];
        if (cached.size() != size) {
            cached = QPixmap(size);
            cached.fill(Qt::transparent);
            QPainter p(&cached);
            paint(&p, QRect(QPoint(0, 0), size), mode, state);
        }
        return cached;
    }

    QIconEngine* clone() const override { return new DrawnIconEngine(m_color, m_drawing); }
    QString key() const override { return QStringLiteral("ZelvionDrawnIcon"); }

private:
    QColor m_color;
    Drawing m_drawing;
    QPixmap m_cache[2];
};

QIcon draw(const QColor& color, Drawing paint) {
    return QIcon(new DrawnIconEngine(color, std::move(paint)));
}
} // namespace

namespace Icons {

QIcon home(const QColor& color) {
    return draw(color, [](QPainter& p) {
        QPainterPath roof;
        roof.moveTo(3, 11.5);
        roof.lineTo(12, 4);
        roof.lineTo(21, 11.5);
        p.drawPath(roof);
        QPainterPath body;
        // The outline stays open at the top, under the roof; the step from x 10 to 14 is the door.
        body.moveTo(5.5, 10);
        body.lineTo(5.5, 20);
        body.lineTo(10, 20);
        body.lineTo(10, 14.5);
        body.lineTo(14, 14.5);
        body.lineTo(14, 20);
        body.lineTo(18.5, 20);
        body.lineTo(18.5, 10);
        p.drawPath(body);
    });
}

QIcon settings(const QColor& color) {
    return draw(color, [](QPainter& p) {
        QPainterPath gear;
        const int teeth = 8;
        const QPointF c(12, 12);
        // Sixteen steps of 22.5 degrees alternate between radius 9.0 for a tooth and 6.8 for a
        // gap. Each step adds two points, at 0.05 and 0.95 of its width: about 1.1 and 21.4
        // degrees for the first, which leaves slightly sloped flanks.
        for (int i = 0; i < teeth * 2; ++i) {
            const double r = (i % 2 == 0) ? 9.0 : 6.8;
            for (int k = 0; k < 2; ++k) {
                const double a = (i + k * 0.9 + 0.05) * M_PI / teeth;
                const QPointF pt(c.x() + r * qCos(a), c.y() + r * qSin(a));
                if (i == 0 && k == 0)
                    gear.moveTo(pt);
                else
                    gear.lineTo(pt);
            }
        }
        gear.closeSubpath();
        // Takes over the current pen's colour, so the fade of a disabled icon is kept.
        p.setPen(QPen(p.pen().color(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(gear);
        p.drawEllipse(c, 3.0, 3.0);
    });
}

QIcon back(const QColor& color) {
    return draw(color, [](QPainter& p) {
        p.drawLine(QPointF(19, 12), QPointF(5, 12));
        QPainterPath head;
        // The tip at (5, 12) is where the shaft ends.
        head.moveTo(11, 6);
        head.lineTo(5, 12);
        head.lineTo(11, 18);
        p.drawPath(head);
    });
}

} // namespace Icons
