/*
 * Turns battery readings and the time of a shared clock into the place of a moving dot, and asks
 * for repaints of the parts that changed. setInputs stores the readings and decides whether the
 * animation starts over; while subscribed, the clock calls animationTick, which moves m_position,
 * and paintEvent draws from that stored state and two cached pixmaps. Changes to motion or
 * visibility end in updateTicking, which takes or gives up the subscription. The clock is held by
 * a QPointer and may go away first, so it is tested before use.
 */
#include "ui/widgets/power_flow_indicator.h"

#include "core/dashboard/indicator_logic.h"
#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/inverter_picture.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

PowerFlowIndicator::PowerFlowIndicator(QWidget* parent, AnimationClock* clock)
    : QWidget(parent), m_clock(clock ? clock : AnimationClock::shared()) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Power flow"));
    m_iconPainter = {m_soc, dashboardColors::bandColor(dashboard::stripBand(m_soc)), m_hasData};
    m_periodMs = dashboard::mapPowerToDuration(m_power);
    updateAccessibleText();
}

PowerFlowIndicator::~PowerFlowIndicator() {
    if (m_clock)
        m_clock->unsubscribe(this);
}

void PowerFlowIndicator::setInputs(double soc, double current, double power, bool hasData) {
    // Compares the old readings with the new ones, so it has to run before the members are
    // overwritten.
    const bool restart = dashboard::flowRestarts(m_power, m_hasData, power, hasData);
    const bool currentChanged = current != m_current;
    m_soc = soc;
    m_current = current;
    m_power = power;
    m_hasData = hasData;

    if (restart) {
        m_periodMs = dashboard::mapPowerToDuration(power);
        m_running = dashboard::flowAnimates(hasData, current);
        m_startMs = m_clock ? m_clock->now() : 0;
    }

    // Computed after a possible restart, so that it uses the new start time and period; the
    // direction of travel comes from the new current.
    const double position = dashboard::flowDotPosition(animationValue(), m_current);
    const BatteryIconPainter icon{soc, dashboardColors::bandColor(dashboard::stripBand(soc)), hasData};
    // m_iconPainter still holds the previous look here and is replaced only after the comparison.
    // Its colour is the dot's as well, which is why an icon change also repaints the line.
    const bool iconChanged = icon.shouldRepaint(m_iconPainter);
    m_iconPainter = icon;

    if (iconChanged)
        update(iconRect().toAlignedRect());
    if (position != m_position || currentChanged || iconChanged) {
        // The dot may change colour, appear or vanish: repaint the line.
        update(lineRect()
                   .adjusted(-PowerFlowPainter::kDotRadius - 2, 0, PowerFlowPainter::kDotRadius + 2, 0)
                   .toAlignedRect());
    }
    m_position = position;
    updateTicking();
    if (restart || currentChanged)
        updateAccessibleText();
}

bool PowerFlowIndicator::isTicking() const {
    return m_clock && m_clock->isSubscribed(this);
}

// Position within the current period, from 0 up to but not including 1. Started at 1000 with a
// period of 2000, a time of 5500 gives 4500 % 2000 = 500, so 0.25. The first check also keeps the
// modulo from dividing by zero.
double PowerFlowIndicator::tAt(qint64 nowMs) const {
    if (!m_running || m_periodMs <= 0)
        return 0;
    const qint64 elapsed = nowMs - m_startMs;
    if (elapsed <= 0)
        return 0;
    return double(elapsed % m_periodMs) / m_periodMs;
}

double PowerFlowIndicator::animationValue() const {
    return tAt(m_clock ? m_clock->now() : 0);
}

bool PowerFlowIndicator::showsDot() const {
    return dashboard::flowShowsDot(m_current);
}

void PowerFlowIndicator::setOpaqueSurface(bool opaque) {
    m_opaque = opaque;
    // Qt no longer paints what lies behind the widget before paintEvent, so paintEvent must fill
    // the whole dirty area itself while this is on.
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

void PowerFlowIndicator::setOnScreen(bool onScreen) {
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    updateTicking();
}

// Call after changing m_running, m_current, m_shown or m_onScreen. It subscribes or unsubscribes
// without asking for the present state, so repeated calls with the same outcome reach the clock
// too.
void PowerFlowIndicator::updateTicking() {
    if (!m_clock)
        return;
    const bool moving = m_running && showsDot();
    const bool visible = m_shown && m_onScreen && !(window() && window()->isMinimized());
    if (moving && visible)
        m_clock->subscribe(this);
    else
        m_clock->unsubscribe(this);
}

void PowerFlowIndicator::updateAccessibleText() {
    QString text;
    if (!m_hasData)
        text = tr("No data");
    else if (m_current > 0)
        text = tr("Charging");
    else if (m_current < 0)
        text = tr("Discharging");
    else
        text = tr("Idle");
    // Setting the description notifies assistive tools, so an unchanged text is not set again.
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
}

void PowerFlowIndicator::animationTick(qint64 nowMs) {
    const double position = dashboard::flowDotPosition(tAt(nowMs), m_current);
    if (position == m_position)
        return;
    const QRect before = dotDirtyRect(m_position);
    m_position = position;
    const QRect after = dotDirtyRect(position);
    // Neighbouring positions overlap and become one rectangle. When the dot jumps from one end of
    // the line to the other, two small rectangles spare the whole stretch between them.
    if (before.intersects(after)) {
        update(before.united(after));
    } else {
        update(before);
        update(after);
    }
}

// The extra 1.5 covers the antialiased edge and the dot's rounding to a fraction of a pixel;
// toAlignedRect then rounds outwards. A centre at (100, 20) gives x from 93 to 107 and y from 13
// to 27. Too small a margin would leave traces behind the moving dot.
QRect PowerFlowIndicator::dotDirtyRect(double position) const {
    const QPointF c = PowerFlowPainter::dotCentre(lineRect(), position);
    const double r = PowerFlowPainter::kDotRadius + 1.5;
    return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r).toAlignedRect();
}

// The other two rectangles are derived from this one. At a width of 360 the content is 270 wide
// and the icon starts at 45; the line then runs from 93 to 267 and the inverter from 275 to 315.
// Rounding keeps the pixmaps on whole logical pixels.
QRectF PowerFlowIndicator::iconRect() const {
    const double content = 0.75 * width();
    const double left = (width() - content) / 2;
    const double top = (height() - kHeight) / 2.0;
    return {std::round(left), std::round(top), double(kIconSize), double(kIconSize)};
}

QRectF PowerFlowIndicator::lineRect() const {
    const QRectF icon = iconRect();
    const double content = 0.75 * width();
    // Once the content is no wider than both icons and their gaps, 96 together, this is 0 and
    // paintEvent leaves the line out.
    const double lineWidth = std::max(0.0, std::round(content) - 2.0 * (kIconSize + kSpacing));
    return {icon.right() + kSpacing, icon.top(), lineWidth, double(kHeight)};
}

QRectF PowerFlowIndicator::inverterRect() const {
    const QRectF line = lineRect();
    return {line.right() + kSpacing, line.top(), double(kIconSize), double(kIconSize)};
}

QSize PowerFlowIndicator::sizeHint() const {
    return {360, kHeight};
}

QSize PowerFlowIndicator::minimumSizeHint() const {
    return {2 * (kIconSize + kSpacing) + 24, kHeight};
}

const QPixmap& PowerFlowIndicator::iconPixmap() {
    const qreal dpr = devicePixelRatioF();
    // Redrawn when the screen's pixel ratio or the icon's look changes, so the dot's frames reuse
    // the pixmap. The look is compared with the one last drawn, not the one last set, as several
    // setInputs calls can come between two paints.
    if (m_iconCache.isNull() || m_iconCache.devicePixelRatio() != dpr ||
        m_iconPainter.shouldRepaint(m_cachedIconPainter)) {
        m_iconCache = QPixmap(QSize(kIconSize, kIconSize) * dpr);
        // Set before the painter opens, so the icon is painted in logical units, 40 by 40, at any
        // ratio.
        m_iconCache.setDevicePixelRatio(dpr);
        m_iconCache.fill(Qt::transparent);
        QPainter p(&m_iconCache);
        m_iconPainter.paint(p, QRectF(0, 0, kIconSize, kIconSize));
        m_cachedIconPainter = m_iconPainter;
    }
    return m_iconCache;
}

const QPixmap& PowerFlowIndicator::inverterPixmap() {
    const qreal dpr = devicePixelRatioF();
    if (m_inverterCache.isNull() || m_inverterCache.devicePixelRatio() != dpr)
        m_inverterCache = inverterPicture(kIconSize, dpr);
    return m_inverterCache;
}

void PowerFlowIndicator::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QRect dirty = event->rect();
    if (m_opaque)
        p.fillRect(dirty, dashboardColors::cardSurface(palette()));
    const QRectF icon = iconRect();
    if (dirty.intersects(icon.toAlignedRect()))
        p.drawPixmap(icon.topLeft(), iconPixmap());
    const QRectF line = lineRect();
    // Drawn without a dirty test, since Qt clips it to the update region. At either end the dot
    // reaches 5 pixels past the line, within the gap of 8.
    if (line.width() > 0)
        PowerFlowPainter{m_position, m_iconPainter.color, showsDot()}.paint(p, line);
    const QRectF inverter = inverterRect();
    if (dirty.intersects(inverter.toAlignedRect()))
        p.drawPixmap(inverter.topLeft(), inverterPixmap());
}

void PowerFlowIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_shown = true;
    // The start time stays put while the strip is hidden, so the dot is moved to where it would be
    // by now; otherwise the first frame would show its old place.
    if (m_clock)
        m_position = dashboard::flowDotPosition(animationValue(), m_current);
    updateTicking();
}

void PowerFlowIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Must be cleared before updateTicking, which reads it to give up the subscription.
    m_shown = false;
    updateTicking();
}
