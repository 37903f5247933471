#include "ui/widgets/power_flow_painter.h"

#include "ui/widgets/dashboard_colors.h"

#include <QHash>
#include <QImage>
#include <QPainter>

#include <cmath>

QPointF PowerFlowPainter::dotCentre(const QRectF& rect, double position) {
    return {rect.left() + position * rect.width(), rect.top() + rect.height() / 2};
}

namespace {

// The dot is drawn once per colour, scale and quarter-pixel offset, then copied: rasterising an
// antialiased ellipse on every frame of every strip was most of the dashboard's drawing.
constexpr int kPhases = 4; // offsets per device pixel, each way
constexpr qsizetype kMostSprites = 256;

struct DotSprite {
    QImage image;
    int half = 0; // device pixels from the sprite's corner to the whole pixel the centre is in
};

const DotSprite& dotSprite(QRgb rgba, qreal dpr, int phaseX, int phaseY) {
    static QHash<quint64, DotSprite> sprites; // the painting thread's only
    // Colour, scale (to 1/1024) and the two offsets in one number.
    const quint64 key = quint64(rgba) << 32 | (quint64(std::llround(dpr * 1024)) & 0xffffff) << 8 |
                        quint64(phaseX) << 4 | quint64(phaseY);
    if (const auto found = sprites.constFind(key); found != sprites.cend())
        return *found;
    if (sprites.size() >= kMostSprites)
        sprites.clear();
    const double radius = PowerFlowPainter::kDotRadius * dpr;
    DotSprite sprite;
    sprite.half = int(std::ceil(radius)) + 1;
    const int side = 2 * sprite.half + 1;
    sprite.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    sprite.image.fill(Qt::transparent);
    {
        QPainter p(&sprite.image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(rgba));
        p.drawEllipse(QPointF(sprite.half + double(phaseX) / kPhases, sprite.half + double(phaseY) / kPhases),
                      radius, radius);
    }
    sprite.image.setDevicePixelRatio(dpr);
    return *sprites.insert(key, std::move(sprite));
}

// The dot centred at `centre` (logical), placed to the quarter device pixel.
void drawDot(QPainter& painter, const QPointF& centre, const QColor& color) {
    const QTransform device = painter.deviceTransform();
    const qreal dpr = device.isScaling() ? device.m11() : 1.0;
    if (device.type() > QTransform::TxScale || !qFuzzyCompare(device.m11(), device.m22())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(centre, PowerFlowPainter::kDotRadius, PowerFlowPainter::kDotRadius);
        return;
    }
    const QPointF at = device.map(centre);
    const double wholeX = std::floor(at.x());
    const double wholeY = std::floor(at.y());
    int phaseX = int(std::lround((at.x() - wholeX) * kPhases));
    int phaseY = int(std::lround((at.y() - wholeY) * kPhases));
    // A fraction that rounds up to a whole pixel is the next pixel at offset 0.
    const double pixelX = wholeX + (phaseX == kPhases ? 1 : 0);
    const double pixelY = wholeY + (phaseY == kPhases ? 1 : 0);
    phaseX %= kPhases;
    phaseY %= kPhases;
    const DotSprite& sprite = dotSprite(color.rgba(), dpr, phaseX, phaseY);
    const QPointF corner = device.inverted().map(QPointF(pixelX - sprite.half, pixelY - sprite.half));
    painter.drawImage(corner, sprite.image);
}

} // namespace

void PowerFlowPainter::paint(QPainter& painter, const QRectF& rect) const {
    const double midY = rect.top() + rect.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(dashboardColors::kGrey), kLineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(rect.left(), midY), QPointF(rect.right(), midY));
    if (showDot)
        drawDot(painter, dotCentre(rect, position), color);
    painter.restore();
}

bool PowerFlowPainter::shouldRepaint(const PowerFlowPainter& old) const {
    return position != old.position || color != old.color || showDot != old.showDot;
}
