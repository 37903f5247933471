/*
 * Draws the inverter symbol with plain QPainter calls on a fixed 128-unit canvas and serves it as
 * a pixmap at the requested size. inverterPicture looks in the application-wide QPixmapCache first
 * and runs paintInverterPicture only on a miss, scaling the painter so that the drawing code never
 * deals with real sizes. Both functions belong on the GUI thread, as QPixmap and its cache do.
 */
#include "ui/widgets/inverter_picture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>

void paintInverterPicture(QPainter& p) {
    constexpr int kSide = 128;
    p.setRenderHint(QPainter::Antialiasing);

    // Tile with a gentle vertical gradient and a light rim.
    const QRectF tile(6, 6, kSide - 12, kSide - 12);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(0x60, 0x7d, 0x8b));
    fill.setColorAt(1, QColor(0x3b, 0x50, 0x5a));
    p.setPen(QPen(QColor(0x90, 0xa4, 0xae), 3));
    p.setBrush(fill);
    p.drawRoundedRect(tile, 22, 22);

    const QColor ink(0xff, 0xff, 0xff);
    // The symbol keeps 16 units clear of the tile's edge: the tile spans 6 to 122, so this square
    // spans 22 to 106.
    const QRectF inner = tile.adjusted(16, 16, -16, -16);

    // The diagonal from lower left to upper right.
    p.setPen(QPen(QColor(255, 255, 255, 150), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(inner.bottomLeft(), inner.topRight());

    // Direct current, upper left: a solid line over a dashed one.
    p.setPen(QPen(ink, 6, Qt::SolidLine, Qt::RoundCap));
    const double dcLeft = inner.left() + 2;
    const double dcWidth = inner.width() * 0.42;
    const double dcTop = inner.top() + inner.height() * 0.20;
    p.drawLine(QPointF(dcLeft, dcTop), QPointF(dcLeft + dcWidth, dcTop));
    // Three dashes and two gaps share the width equally, so the last dash starts at 4/5 and ends
    // flush with the solid line above, before the round caps.
    const double dash = dcWidth / 5;
    for (int i = 0; i < 3; ++i) {
        const double x = dcLeft + i * 2 * dash;
        p.drawLine(QPointF(x, dcTop + 13), QPointF(x + dash, dcTop + 13));
    }

    // Alternating current, lower right: one period of a sine wave.
    QPainterPath wave;
    const double waveLeft = inner.right() - inner.width() * 0.46;
    const double waveWidth = inner.width() * 0.44;
    const double waveMid = inner.bottom() - inner.height() * 0.24;
    const double amplitude = 9;
    for (int i = 0; i <= 48; ++i) {
        const double f = i / 48.0;
        // Subtracted because y grows downwards: the first half of the period then rises above the
        // middle line.
        const QPointF pt(waveLeft + f * waveWidth, waveMid - amplitude * std::sin(f * 2 * M_PI));
        if (i == 0)
            wave.moveTo(pt);
        else
            wave.lineTo(pt);
    }
    p.setPen(QPen(ink, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

QPixmap inverterPicture(int logicalSize, qreal devicePixelRatio) {
    const QString key = QStringLiteral("zelvion/inverter/%1@%2").arg(logicalSize).arg(devicePixelRatio);
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    // Device pixels: a logical size of 40 at ratio 1.5 gives a pixmap 60 pixels wide.
    const int side = qRound(logicalSize * devicePixelRatio);
    picture = QPixmap(side, side);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.scale(side / 128.0, side / 128.0);
        paintInverterPicture(p);
    }
    // Set only after painting. With the ratio already in place, the painter would scale by it a
    // second time on top of side / 128.
    picture.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, picture);
    return picture;
}
