#include "ui/widgets/soc_gauge.h"

#include "ui/app/theme.h"

#include "ui/widgets/dashboard_accessibility.h"
#include "ui/widgets/dashboard_colors.h"

#include <QAccessible>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <QPixmapCache>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kStartAngle = 130; // degrees, clockwise from 3 o'clock
constexpr double kSweep = 280;
constexpr double kKnobRadius = 4;
constexpr double kLabelGap = 5; // between the ends of the ticks and the scale labels
constexpr int kScaleFontPx = 10;
constexpr int kValueFontPx = 18;

double angleFor(double value) {
    return kStartAngle + kSweep * std::clamp(value, 0.0, 100.0) / 100.0;
}

QPointF polar(const QPointF& centre, double radius, double degrees) {
    const double a = qDegreesToRadians(degrees);
    return centre + QPointF(std::cos(a) * radius, std::sin(a) * radius);
}

QRectF circleRect(const QPointF& centre, double radius) {
    return {centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius};
}

QEasingCurve easeCurve() {
    // The classic "ease" timing: a quick start that settles gently.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

double tickLength(double radius, bool major) {
    return major ? std::max(4.0, radius * 0.075) : std::max(2.5, radius * 0.04);
}

QFont scaleFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kScaleFontPx);
    font.setBold(false);
    return font;
}

// How far a label of this size reaches from its centre towards the centre of the dial, at
// the angle it stands at: half its width at the sides, half its height at the top.
double labelExtent(const QSizeF& size, double degrees) {
    const double a = qDegreesToRadians(degrees);
    return std::abs(std::cos(a)) * size.width() / 2 + std::abs(std::sin(a)) * size.height() / 2;
}

} // namespace

SocGauge::SocGauge(Variant variant, QWidget* parent) : QWidget(parent), m_variant(variant) {
    installDashboardAccessibility();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_animation.setEasingCurve(easeCurve());
    m_animation.setDuration(needleDurationMs());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_needle = v.toDouble();
        update();
    });
    updateLabel();
}

int SocGauge::needleDurationMs() const {
    return m_variant == Variant::card ? 1000 : 800;
}

void SocGauge::setState(bool active, double soc) {
    if (std::isnan(soc))
        soc = 0;
    if (m_hasValue && active == m_active && soc == m_soc)
        return;
    const double target = std::clamp(soc, 0.0, 100.0);
    // A move too small to see (under a pixel at the needle's tip) is not animated.
    const double tipTravel =
        std::abs(target - m_needle) / 100.0 * (280.0 * M_PI / 180.0) * 0.4 * qMin(width(), height());
    const bool animate = m_hasValue && isVisible() && m_onScreen && tipTravel >= 1.0;
    m_active = active;
    m_soc = soc;
    m_hasValue = true;
    if (animate) {
        m_animation.stop();
        m_animation.setStartValue(m_needle);
        m_animation.setEndValue(target);
        m_animation.start();
    } else {
        m_animation.stop();
        m_needle = target;
    }
    updateLabel();
    update();
}

void SocGauge::setLabelLimited(bool limited) {
    if (m_labelLimited == limited)
        return;
    m_labelLimited = limited;
    updateLabel();
    update();
}

void SocGauge::setOpaqueSurface(bool opaque) {
    m_opaque = opaque;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

double SocGauge::limitedValue() const {
    return std::clamp(m_soc, 0.0, 100.0);
}

dashboard::SocBand SocGauge::band() const {
    return dashboard::gaugeBand(m_active, m_soc);
}

QColor SocGauge::currentColor() const {
    return dashboardColors::bandColor(band());
}

qint64 SocGauge::shownPercent() const {
    return std::llround(m_labelLimited ? limitedValue() : m_soc);
}

void SocGauge::updateLabel() {
    m_label = QStringLiteral("%1%").arg(shownPercent());
    // A screen reader hears what the label shows, as the name and as the value.
    const QString name = tr("State of charge %1").arg(m_label);
    if (accessibleName() != name) {
        setAccessibleName(name);
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent changed(this, shownPercent());
            QAccessible::updateAccessibility(&changed);
        }
    }
    QString description;
    if (!m_active)
        description = m_variant == Variant::card ? tr("Not connected") : tr("No data");
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

QSize SocGauge::sizeHint() const {
    return m_variant == Variant::card ? QSize(220, 220) : QSize(160, 160);
}

QSize SocGauge::minimumSizeHint() const {
    return {64, 64};
}

SocGauge::Geometry SocGauge::geometry() const {
    Geometry g{};
    const double side = std::min(width(), height());
    g.square = QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // The arc is open at the bottom: its drawing is about 1.8 radii high and 2 wide, so a
    // rectangle wider than high still holds a larger dial. Centre the drawing vertically.
    constexpr double kHeightInRadii = 1.8;
    const double outer = std::max(4.0, std::min(width() / 2.0, height() / kHeightInRadii) - 1);
    // The scale labels stand outside the ticks, out of the needle's sweep: the axis gives them
    // their room.
    if (m_labelRoomFont != font().key()) { // measured once per font
        const QFontMetricsF fm(scaleFont(font()));
        m_labelRoom = 0; // the deepest label, measured along its radius
        for (int v = 0; v <= 100; v += 20) {
            const QSizeF size(fm.horizontalAdvance(QString::number(v)), fm.capHeight());
            m_labelRoom = std::max(m_labelRoom, 2 * labelExtent(size, angleFor(v)) + 1);
        }
        m_labelRoomFont = font().key();
    }
    g.radius = std::max(1.0, outer - tickLength(outer, true) - 2 - kLabelGap - m_labelRoom);
    g.labelRing = g.radius + 2 + tickLength(g.radius + 2 + tickLength(g.radius, true), true) + kLabelGap;
    g.centre = QPointF(width() / 2.0, (height() - kHeightInRadii * outer) / 2.0 + outer);
    if (m_variant == Variant::card) {
        g.axisWidth = 0.13 * g.radius;
        g.barWidth = 0.10 * g.radius;
        g.needleLength = 0.8 * g.radius;
        g.needleTipWidth = 5;
        g.needleBaseWidth = 2;
        g.labelOffset = 0.5 * g.radius;
    } else {
        g.axisWidth = 6;
        g.barWidth = 6;
        g.needleLength = 0.7 * g.radius;
        g.needleTipWidth = 4;
        g.needleBaseWidth = 1;
        g.labelOffset = 0.6 * g.radius;
    }
    return g;
}

void SocGauge::paintFace(QPainter& p, const Geometry& g) const {
    p.setRenderHint(QPainter::Antialiasing);
    const double axisMid = g.radius - g.axisWidth / 2;

    // Axis line.
    p.setPen(QPen(dashboardColors::gaugeTrack(palette()), g.axisWidth, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(circleRect(g.centre, axisMid), int(-kStartAngle * 16), int(-kSweep * 16));

    // Ticks just outside the axis line: majors every 20, four minors between.
    const QColor tickColor = dashboardColors::gaugeTick(palette());
    QPen major(tickColor, std::max(1.2, g.radius * 0.012), Qt::SolidLine, Qt::RoundCap);
    QPen minor(tickColor, 1, Qt::SolidLine, Qt::RoundCap);
    minor.setColor(dashboardColors::mix(tickColor, dashboardColors::cardSurface(palette()), 0.35));
    for (int v = 0; v <= 100; v += 4) {
        const bool isMajor = v % 20 == 0;
        const double a = angleFor(v);
        const double from = g.radius + 2;
        const double to = from + tickLength(g.radius + 2 + tickLength(g.radius, true), isMajor);
        p.setPen(isMajor ? major : minor);
        p.drawLine(polar(g.centre, from, a), polar(g.centre, to, a));
    }

    // Scale labels outside the ticks, so the needle never covers one.
    p.setFont(scaleFont(font()));
    const bool dark = appTheme::isDark(palette());
    p.setPen(dark ? QColor(0x9e, 0x9e, 0x9e) : QColor(0x85, 0x85, 0x85));
    const QList<QRectF> boxes = scaleLabelRects(g);
    for (int i = 0; i < boxes.size(); ++i)
        p.drawText(boxes[i].bottomLeft(), QString::number(i * 20));
}

QList<QRectF> SocGauge::scaleLabelRects() const {
    return scaleLabelRects(geometry());
}

QList<QRectF> SocGauge::scaleLabelRects(const Geometry& g) const {
    // Each label's box is its digits' advance by their cap height, the nearest edge on the ring.
    const QFontMetricsF fm(scaleFont(font()));
    QList<QRectF> boxes;
    for (int v = 0; v <= 100; v += 20) {
        const QSizeF size(fm.horizontalAdvance(QString::number(v)), fm.capHeight());
        const QPointF c = polar(g.centre, g.labelRing + labelExtent(size, angleFor(v)), angleFor(v));
        boxes << QRectF(c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height());
    }
    return boxes;
}

QPainterPath SocGauge::needlePath(double value) const {
    return needlePath(geometry(), value);
}

QPainterPath SocGauge::needlePath(const Geometry& g, double value) const {
    // Tapered from the knob to a rounded tip.
    const double a = qDegreesToRadians(angleFor(value));
    const QPointF u(std::cos(a), std::sin(a));
    const QPointF n(-u.y(), u.x());
    const QPointF tip = g.centre + u * g.needleLength;
    // One winding-filled path: the shaft runs round in the same direction as addEllipse's
    // circles (n is u turned a quarter, so the direction is the same at every angle), so where
    // they overlap they add up instead of cancelling into a hole.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addPolygon(QPolygonF({g.centre - n * (g.needleBaseWidth / 2), tip - n * (g.needleTipWidth / 2),
                               tip + n * (g.needleTipWidth / 2), g.centre + n * (g.needleBaseWidth / 2)}));
    path.closeSubpath();
    path.addEllipse(tip, g.needleTipWidth / 2, g.needleTipWidth / 2);
    path.addEllipse(g.centre, kKnobRadius, kKnobRadius);
    return path;
}

const QPixmap& SocGauge::face(const Geometry& g) {
    const qreal dpr = devicePixelRatioF();
    if (m_face.isNull() || m_faceSize != size() || m_faceDpr != dpr ||
        m_facePalette != palette().cacheKey()) {
        m_faceSize = size();
        m_faceDpr = dpr;
        m_facePalette = palette().cacheKey();
        // Every gauge of the same variant, size and look shares one face.
        const QPalette& pal = palette();
        const QString key = QStringLiteral("zelvion-gauge/%1/%2x%3/%4/%5-%6-%7/%8")
                                .arg(int(m_variant))
                                .arg(width())
                                .arg(height())
                                .arg(dpr)
                                .arg(pal.color(QPalette::Text).rgba())
                                .arg(pal.color(QPalette::Window).rgba())
                                .arg(pal.color(QPalette::Base).rgba())
                                .arg(font().key());
        if (!QPixmapCache::find(key, &m_face)) {
            m_face = QPixmap(size() * dpr);
            m_face.setDevicePixelRatio(dpr);
            m_face.fill(Qt::transparent);
            QPainter p(&m_face);
            paintFace(p, g);
            p.end();
            QPixmapCache::insert(key, m_face);
        }
    }
    return m_face;
}

void SocGauge::paintEvent(QPaintEvent* event) {
    const Geometry g = geometry();
    QPainter p(this);
    if (m_opaque)
        p.fillRect(event->rect(), dashboardColors::cardSurface(palette()));
    p.drawPixmap(0, 0, face(g));
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = currentColor();

    // Range bar from 0 to the value, drawn at once.
    const double value = limitedValue();
    if (value > 0) {
        const double axisMid = g.radius - g.axisWidth / 2;
        p.setPen(QPen(color, g.barWidth, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(circleRect(g.centre, axisMid), int(-kStartAngle * 16),
                  -std::max(1, int(kSweep * value / 100 * 16)));
    }

    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(needlePath(g, m_needle));

    // Value label below the centre.
    const QFont& font = valueFont(g);
    p.setFont(font);
    p.setPen(color);
    const QPointF labelCentre(g.centre.x(), g.centre.y() + g.labelOffset);
    const QRectF box(labelCentre.x() - g.radius, labelCentre.y() - font.pixelSize(), 2 * g.radius,
                     2 * font.pixelSize());
    p.drawText(box, Qt::AlignCenter, m_label);
}

const QFont& SocGauge::valueFont(const Geometry& g) {
    if (m_valueFontSize == size() && m_valueFontLabel == m_label)
        return m_valueFont;
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(kValueFontPx);
    if (m_variant == Variant::card) {
        // Shrunk to fit between the scale's ends.
        const double room = std::max(8.0, g.radius * 0.9);
        const double width = QFontMetricsF(font).horizontalAdvance(m_label);
        if (width > room)
            font.setPixelSize(std::max(6, int(kValueFontPx * room / width)));
    }
    m_valueFont = font;
    m_valueFontSize = size();
    m_valueFontLabel = m_label;
    return m_valueFont;
}

void SocGauge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_face = QPixmap();
        m_valueFontSize = QSize();
        m_labelRoomFont.clear(); // the scale labels' font sets the dial's radius
    }
    QWidget::changeEvent(event);
}

SocGauge* makeCardSocGauge(bool connected, double soc, QWidget* parent) {
    auto* gauge = new SocGauge(SocGauge::Variant::card, parent);
    gauge->setState(connected, soc);
    return gauge;
}

SocGauge* makeSummarySocGauge(bool hasData, double soc, QWidget* parent) {
    auto* gauge = new SocGauge(SocGauge::Variant::summary, parent);
    gauge->setState(hasData, soc);
    return gauge;
}
