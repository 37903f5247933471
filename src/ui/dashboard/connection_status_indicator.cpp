/*
 * Paints a status as a coloured dot over a radial glow, and keeps the accessible name and tooltip
 * in step with it. The constructor and setStatus both go through applyTexts, while the colour is
 * looked up afresh at each paint.
 */
#include "ui/dashboard/connection_status_indicator.h"

#include "ui/widgets/dashboard_colors.h"

#include <QPainter>
#include <QRadialGradient>

ConnectionStatusIndicator::ConnectionStatusIndicator(DotStatus status, QWidget* parent)
    : QWidget(parent), m_status(status) {
    setFixedSize(sizeHint());
    applyTexts();
}

void ConnectionStatusIndicator::setStatus(DotStatus status) {
    if (status == m_status)
        return;
    m_status = status;
    applyTexts();
    update();
}

QColor ConnectionStatusIndicator::currentColor() const {
    return dashboardColors::statusColor(m_status);
}

QString ConnectionStatusIndicator::statusText(DotStatus status) {
    switch (status) {
    case DotStatus::online:
        return tr("Online");
    case DotStatus::moduleOffline:
        return tr("Module offline");
    // Shares the return below the switch, which also covers a value outside the enum.
    case DotStatus::appOffline:
        break;
    }
    return tr("Not connected");
}

void ConnectionStatusIndicator::applyTexts() {
    const QString text = statusText(m_status);
    setAccessibleName(text);
    setToolTip(text);
}

QSize ConnectionStatusIndicator::sizeHint() const {
    // 10 + 2 * (4 + 1) = 20: the extra pixel on each side leaves room for the glow's soft edge.
    const int side = kDotSize + 2 * (kGlowRadius + 1);
    return {side, side};
}

void ConnectionStatusIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double dot = kDotSize / 2.0;
    // 5 + 4 + 1 = 10, half the widget's side, so the glow ends exactly at its border.
    const double glow = dot + kGlowRadius + 1;
    const QColor color = currentColor();

    // Glow: the dot's colour at half opacity, blurred outwards.
    QRadialGradient gradient(centre, glow);
    QColor c = color;
    c.setAlphaF(0.5f);
    gradient.setColorAt(0.0, c);
    // Stops are fractions of the glow radius: half opacity holds up to 5 / 10 = 0.5, falls to 0.22
    // at 6.8 / 10 = 0.68 and reaches zero at 1.
    gradient.setColorAt(dot / glow, c);
    c.setAlphaF(0.22f);
    gradient.setColorAt((dot + kGlowRadius * 0.45) / glow, c);
    c.setAlphaF(0.0f);
    gradient.setColorAt(1.0, c);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(centre, glow, glow);

    p.setBrush(color);
    p.drawEllipse(centre, dot, dot);
}
