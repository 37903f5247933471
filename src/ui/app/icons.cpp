#include "app/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>
#include <functional>

namespace {
QIcon draw(const QColor& color, const std::function<void(QPainter&)>& paint) {
    QIcon icon;
    for (int size : {24, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        paint(p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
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
        p.setPen(QPen(p.pen().color(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(gear);
        p.drawEllipse(c, 3.0, 3.0);
    });
}

QIcon back(const QColor& color) {
    return draw(color, [](QPainter& p) {
        p.drawLine(QPointF(19, 12), QPointF(5, 12));
        QPainterPath head;
        head.moveTo(11, 6);
        head.lineTo(5, 12);
        head.lineTo(11, 18);
        p.drawPath(head);
    });
}

} // namespace Icons
