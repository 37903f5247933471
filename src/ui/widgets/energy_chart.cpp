/*
 * Turns a list of day records into a two-sided bar chart that mouse, keyboard and screen reader
 * can explore. layoutChart() works out the scale, the plot rectangle and the date spacing from the
 * bars, the font and the widget's size, and keeps them in m_geometry. Painting, hit testing and
 * the accessible rectangles read that result, so it has to be redone when one of these inputs
 * changes. Mouse and keyboard each have their own day index but share one tool tip, whose text is
 * remembered in m_shownText. The accessible objects look their day up in the chart by index.
 */
#include "ui/widgets/energy_chart.h"

#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/drawn_part_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace {

using insights::Coverage;
using insights::EnergyBar;

constexpr double kBarShare = 0.62; // of a day's column
// Half the height, in pixels, of the outline that stands for a day without readings.
constexpr double kPlaceholderHalf = 7;
constexpr double kMarkerRow = 9; // under the plot: the rings of partly covered days

QColor chargedColor() {
    return QColor::fromRgba(dashboardColors::kGreen);
}
QColor dischargedColor() {
    return QColor::fromRgba(dashboardColors::kOrange);
}

// A bar's fill: the full colour where the readings cover the day, lighter where they cover part.
QColor fillOf(const QColor& color, Coverage coverage) {
    if (coverage == Coverage::full)
        return color;
    QColor light = color;
    light.setAlphaF(0.38f);
    return light;
}

// A round step of at least 0.1 kWh that puts two or three scale lines on the larger side.
double niceStep(double largestWh) {
    // The floor of 100 Wh keeps the logarithm defined and the step from getting too small. For
    // 7300 Wh, raw is 2920 and magnitude 1000; 1000, 2000 and 2500 are below raw, so the step is
    // 5000.
    const double raw = std::max(100.0, largestWh / 2.5);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // The slight tolerance lets a raw value that rounding left just above a candidate still take
    // it.
    for (const double m : {1.0, 2.0, 2.5, 5.0})
        if (raw <= m * magnitude * 1.0001)
            return m * magnitude;
    // Reached when raw is above 5 times its magnitude: 6000 gives 10000.
    return 10 * magnitude;
}

// Finds the fewest decimals, up to three, that write the step exactly: 5 needs none, 0.5 needs one
// and 0.25 needs two. Figures at multiples of the step then share one format.
int decimalsOf(double stepKwh) {
    for (int d = 0; d < 3; ++d) {
        const double scaled = stepKwh * std::pow(10.0, d);
        // Decimal fractions are not exact in binary, so a nearly whole result counts as whole.
        if (std::abs(scaled - std::round(scaled)) < 1e-6)
            return d;
    }
    return 3;
}

QString scaleLabel(double wh, double stepWh) {
    return QLocale().toString(wh / 1000, 'f', decimalsOf(stepWh / 1000));
}

QString dateLabel(const QDate& day) {
    return QLocale().toString(day, QStringLiteral("d MMM"));
}

// One day of the chart for a screen reader: its text on one line, its column on the screen.
class EnergyDayAccessible : public DrawnPartAccessible<EnergyChart> {
public:
    using DrawnPartAccessible::DrawnPartAccessible;

    // A screen reader may still hold this object after the list has shrunk, so the index is
    // checked on each call.
    QString text(QAccessible::Text type) const override {
        if (!owner() || index() >= owner()->bars().size())
            return {};
        const EnergyBar& bar = owner()->bars().at(index());
        switch (type) {
        case QAccessible::Name:
            // The name is flattened to one line, while the description keeps the line breaks.
            return EnergyChart::oneLine(bar);
        case QAccessible::Description:
            return bar.text;
        default:
            return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.focusable = true;
        s.invisible = !owner() || !owner()->isVisible() || index() >= owner()->bars().size();
        // The widget itself holds the keyboard focus; a day counts as focused while it is the
        // current one there.
        s.focused = owner() && owner()->hasFocus() && owner()->currentDay() == index();
        return s;
    }

protected:
    QRect localRect() const override { return owner()->dayRect(index()); }
};

// The chart with one child per day, oldest first; the children live as long as the chart's.
class EnergyChartAccessible : public QAccessibleWidget {
public:
    explicit EnergyChartAccessible(EnergyChart* chart) : QAccessibleWidget(chart, QAccessible::Chart) {}
    // The children were handed to Qt's registry, which keeps them until told otherwise, so they
    // are removed here by id.
    ~EnergyChartAccessible() override {
        for (QAccessible::Id id : std::as_const(m_ids))
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(chart()->bars().size()); }
    // Children are made on first request and registered, so later calls for an index return the
    // same object. Ids of days that drop off the end are kept and serve again if the list grows.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (index >= m_ids.size())
            m_ids.resize(index + 1, 0);
        if (!m_ids[index])
            m_ids[index] = QAccessible::registerAccessibleInterface(new EnergyDayAccessible(chart(), index));
        return QAccessible::accessibleInterface(m_ids[index]);
    }
    // Looks only at children that exist already, so a search creates none. The bound by
    // childCount() skips ids kept from a longer list.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (qsizetype i = 0; i < m_ids.size() && i < childCount(); ++i)
            if (m_ids[i] && QAccessible::accessibleInterface(m_ids[i]) == child)
                return int(i);
        return -1;
    }
    // Accessibility clients pass screen coordinates, while dayAt() expects the widget's own.
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = chart()->dayAt(chart()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return chart()->hasFocus() && chart()->currentDay() >= 0 ? child(chart()->currentDay()) : nullptr;
    }

private:
    // The cast holds because the constructor accepts nothing but an EnergyChart.
    EnergyChart* chart() const { return static_cast<EnergyChart*>(widget()); }
    // Indexed by day, with 0 for a child not made yet; mutable because child() fills it from a
    // const method.
    mutable QList<QAccessible::Id> m_ids;
};

// Qt offers objects to the installed factories by class name; null leaves the object to the
// others.
QAccessibleInterface* energyChartFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("EnergyChart"))
        if (auto* chart = qobject_cast<EnergyChart*>(object))
            return new EnergyChartAccessible(chart);
    return nullptr;
}

} // namespace

EnergyChart::EnergyChart(QWidget* parent) : QWidget(parent) {
    // A static is initialised once per process, so further charts do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(energyChartFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("EnergyChart"));
    setAccessibleName(QStringLiteral("Energy over the last 30 days"));
    setAccessibleDescription(
        QStringLiteral("Energy charged above the line, discharged below it, one bar a day; the arrow keys "
                       "move from day to day."));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events would come only while a button is held, and hovering would
    // show nothing.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Gives m_geometry usable values before the first resize or setBars().
    layoutChart();
}

EnergyChart::~EnergyChart() = default;

QSize EnergyChart::sizeHint() const {
    return {480, 230};
}

QSize EnergyChart::minimumSizeHint() const {
    return {240, 230};
}

QFont EnergyChart::smallFont() const {
    QFont f = font();
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead and
    // kept at 8 or more.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * 0.85);
    else
        f.setPixelSize(std::max(8, qRound(f.pixelSize() * 0.85)));
    return f;
}

QString EnergyChart::oneLine(const EnergyBar& bar) {
    return QString(bar.text).replace(QLatin1Char('\n'), QStringLiteral("; "));
}

void EnergyChart::setBars(const QList<EnergyBar>& bars) {
    m_bars = bars;
    const int last = int(m_bars.size()) - 1;
    // The indices are positions, not dates. A current day past the new end moves to the last day,
    // or to -1 when the list is empty; a hovered one is dropped, since its column is gone.
    if (m_current > last)
        m_current = last;
    if (m_hovered > last)
        m_hovered = -1;
    // Must come before the tool tip is handled, because that asks dayRect() for places in the new
    // layout.
    layoutChart();
    update();
    // A tool tip open on a day follows its figures.
    if (!m_shownText.isEmpty()) {
        // A hovered day takes precedence over the keyboard's. The tip is shown again only if that
        // day's text differs from the one on record, and closed if neither index names a day.
        const int shown = m_hovered >= 0 ? m_hovered : m_current;
        if (shown >= 0 && m_bars.at(shown).text != m_shownText)
            showTextFor(shown, m_hovered >= 0 ? QCursor::pos() : mapToGlobal(dayRect(shown).center()));
        else if (shown < 0)
            hideText();
    }
    QAccessibleEvent event(this, QAccessible::VisibleDataChanged);
    QAccessible::updateAccessibility(&event);
}

void EnergyChart::layoutChart() {
    Geometry g;
    double upWh = 0, downWh = 0;
    for (const EnergyBar& b : std::as_const(m_bars)) {
        // Both maxima start at 0, so a negative figure cannot pull the scale below the zero line.
        upWh = std::max(upWh, b.day.chargedWh);
        downWh = std::max(downWh, b.day.dischargedWh);
    }
    // With nothing to measure, 1 kWh each way stands in, which gives a step of 500 Wh and two
    // steps on each side.
    if (upWh <= 0 && downWh <= 0)
        upWh = downWh = 1000;
    g.stepWh = niceStep(std::max(upWh, downWh));
    // The larger side sets the step and both sides share it: 7300 Wh up and 2000 Wh down at 5000 a
    // step give two steps up and one down. The tiny subtraction stops a quotient a hair above a
    // whole number from adding an empty step.
    g.ticksUp = std::max(1, int(std::ceil(upWh / g.stepWh - 1e-9)));
    g.ticksDown = std::max(1, int(std::ceil(downWh / g.stepWh - 1e-9)));

    const QFontMetricsF metrics(smallFont());
    double labelWidth = metrics.horizontalAdvance(QStringLiteral("kWh"));
    // Measures each figure of the scale, so the widest one fits. Both directions are labelled with
    // positive numbers, hence abs().
    for (int i = -g.ticksDown; i <= g.ticksUp; ++i)
        labelWidth =
            std::max(labelWidth, metrics.horizontalAdvance(scaleLabel(std::abs(i) * g.stepWh, g.stepWh)));
    const double legend = metrics.height() + 10;
    const double dates = kMarkerRow + metrics.height() + 6;
    // Width and height are held at 1 or more, so the column width and the scale stay positive even
    // when the widget is smaller than its margins.
    g.plot = QRectF(std::ceil(labelWidth) + 10, legend, std::max(1.0, width() - std::ceil(labelWidth) - 12),
                    std::max(1.0, height() - legend - dates));
    const double perStep = g.plot.height() / (g.ticksUp + g.ticksDown);
    // The half pixel puts a one-pixel line on a single row instead of blurring it over two. With
    // the top at 25, two steps up and 50 pixels a step, the line lies at 125.5.
    g.zeroY = std::round(g.plot.top() + g.ticksUp * perStep) + 0.5;
    g.pixelsPerWh = perStep / g.stepWh;

    // A date every few days, as many as fit side by side, the last under the last day.
    const qsizetype n = std::max<qsizetype>(1, m_bars.size());
    const double column = g.plot.width() / double(n);
    const double dateWidth = metrics.horizontalAdvance(QStringLiteral("30 May")) + 12;
    // If no step in the list leaves enough room, this value labels the last day alone.
    g.labelStep = int(n);
    // Takes the smallest step that fits: with 30 days in 450 pixels a column is 15 wide, so a date
    // needing 50 rules out 1, 2 and 3 and gets every fifth day.
    for (const int step : {1, 2, 3, 5, 7, 10, 15})
        if (step * column >= dateWidth) {
            g.labelStep = step;
            break;
        }
    m_geometry = g;
}

// An index out of range, such as the -1 for no day, gives an empty rectangle, so callers may pass
// their indices straight on to update().
QRect EnergyChart::dayRect(int index) const {
    if (index < 0 || index >= m_bars.size())
        return {};
    const QRectF& plot = m_geometry.plot;
    const double column = plot.width() / double(m_bars.size());
    const double left = plot.left() + index * column;
    // Rounds outward to whole pixels, so a repaint of this rectangle covers the column's edges
    // too; neighbours may therefore overlap by a pixel.
    return QRectF(left, plot.top(), column, plot.height()).toAlignedRect().intersected(rect());
}

int EnergyChart::dayAt(const QPoint& position) const {
    const QRectF& plot = m_geometry.plot;
    // There are 4 pixels of slack above and below the plot but none at its sides.
    if (m_bars.isEmpty() || position.x() < plot.left() || position.x() >= plot.right() ||
        position.y() < plot.top() - 4 || position.y() > plot.bottom() + 4)
        return -1;
    const double column = plot.width() / double(m_bars.size());
    // With the plot starting at 40 and columns 15 wide, x = 100 gives 60 / 15 = 4, the fifth day.
    // The clamp catches rounding at the right edge.
    return std::clamp(int((position.x() - plot.left()) / column), 0, int(m_bars.size()) - 1);
}

// Later shapes cover earlier ones, so the order counts: scale, day bands, bars, zero line, dates,
// key and last the focus frame. It reads the layout and changes no member.
void EnergyChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const Geometry& g = m_geometry;
    const QFont small = smallFont();
    const QFontMetricsF metrics(small);
    p.setFont(small);
    const QColor text = dashboardColors::secondaryText(pal);
    const QColor grid = dashboardColors::gaugeTrack(pal);
    const QColor faint = dashboardColors::gaugeTick(pal);

    // Scale lines and their figures; the unit above them.
    p.setPen(text);
    p.drawText(QRectF(0, 0, g.plot.left() - 6, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("kWh"));
    for (int i = -g.ticksDown; i <= g.ticksUp; ++i) {
        const double y = std::round(g.zeroY - i * g.stepWh * g.pixelsPerWh) + 0.5;
        // The zero line is left for later, when it can cover the bars' feet, but its figure is
        // written here.
        if (i != 0) {
            p.setPen(QPen(grid, 1));
            p.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
        }
        p.setPen(text);
        p.drawText(QRectF(0, y - metrics.height() / 2, g.plot.left() - 6, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, scaleLabel(std::abs(i) * g.stepWh, g.stepWh));
    }

    // The day under the mouse, and the one the keyboard is on.
    QColor band = pal.color(QPalette::Highlight);
    band.setAlphaF(0.12f);
    if (m_hovered >= 0)
        p.fillRect(dayRect(m_hovered), band);
    // A day that is both hovered and current gets one band, as two translucent fills would add up
    // to a darker one.
    if (hasFocus() && m_current >= 0 && m_current != m_hovered)
        p.fillRect(dayRect(m_current), band);

    const double column = m_bars.isEmpty() ? 0 : g.plot.width() / double(m_bars.size());
    // A column of 15 pixels gives floor(9.3) = 9; very narrow columns still get bars of 2 pixels.
    const double barWidth = std::max(2.0, std::floor(column * kBarShare));
    for (qsizetype i = 0; i < m_bars.size(); ++i) {
        const EnergyBar& bar = m_bars.at(i);
        const double centre = g.plot.left() + (double(i) + 0.5) * column;
        // A whole-pixel edge keeps the sides of the bar sharp.
        const double left = std::round(centre - barWidth / 2);
        if (bar.coverage == Coverage::none) {
            // No readings: a faint dashed placeholder across the zero line.
            QPen dashed(faint, 1, Qt::DashLine);
            dashed.setDashPattern({2, 2});
            p.setPen(dashed);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(left + 0.5, g.zeroY - kPlaceholderHalf, barWidth - 1, 2 * kPlaceholderHalf));
            // Nothing more is drawn for such a day, whatever figures its record holds, so it
            // cannot be mistaken for a day of zero energy.
            continue;
        }
        const auto drawBar = [&](double wh, bool up, const QColor& color) {
            // The negated test drops NaN as well as zero and negative figures.
            if (!(wh > 0))
                return;
            // Small amounts stay visible: 10 Wh at 0.02 pixels per Wh would be only 0.2 pixels
            // high.
            const double h = std::max(1.5, wh * g.pixelsPerWh);
            const QRectF r(left, up ? g.zeroY - h : g.zeroY, barWidth, h);
            p.setBrush(fillOf(color, bar.coverage));
            if (bar.coverage == Coverage::partial)
                p.setPen(QPen(color, 1));
            else
                p.setPen(Qt::NoPen);
            // A pen straddles the edge it draws, so the outlined bar is pulled in by half the
            // pen's width to keep its size.
            p.drawRect(bar.coverage == Coverage::partial ? r.adjusted(0.5, 0.5, -0.5, -0.5) : r);
        };
        drawBar(bar.day.chargedWh, true, chargedColor());
        drawBar(bar.day.dischargedWh, false, dischargedColor());
        if (!(bar.day.chargedWh > 0) && !(bar.day.dischargedWh > 0)) {
            // Readings, but nothing went in or out: a short solid stroke on the line.
            p.setPen(Qt::NoPen);
            p.setBrush(text);
            p.drawRect(QRectF(left, g.zeroY - 1.5, barWidth, 3));
        }
        if (bar.coverage == Coverage::partial) {
            // A partly covered day also carries a small open ring under the plot.
            p.setPen(QPen(text, 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(centre, g.plot.bottom() + kMarkerRow / 2 + 0.5), 2.5, 2.5);
        }
    }
    // The zero line over the bars' feet.
    p.setPen(QPen(text, 1));
    p.drawLine(QPointF(g.plot.left(), g.zeroY), QPointF(g.plot.right(), g.zeroY));

    // Dates under the axis, the last under the last day, none cut at the edges.
    p.setPen(text);
    const double dateTop = g.plot.bottom() + kMarkerRow + 2;
    // Counting back from the end labels the last day whatever the number of days: 30 days at a
    // step of 7 give the indices 29, 22, 15, 8 and 1.
    for (qsizetype i = m_bars.size() - 1; i >= 0; i -= g.labelStep) {
        const QString label = dateLabel(m_bars.at(i).day.day);
        const double w = metrics.horizontalAdvance(label);
        const double centre = g.plot.left() + (double(i) + 0.5) * column;
        const double x = std::clamp(centre - w / 2, 0.0, width() - w - 1);
        p.drawText(QRectF(x, dateTop, w + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, label);
    }

    // The key, at the top right: as many entries as fit.
    struct KeyEntry {
        QString label;
        QColor color;
        Coverage coverage;
    };
    const KeyEntry keys[] = {{QStringLiteral("Charged"), chargedColor(), Coverage::full},
                             {QStringLiteral("Discharged"), dischargedColor(), Coverage::full},
                             {QStringLiteral("Partly covered"), chargedColor(), Coverage::partial},
                             {QStringLiteral("No readings"), faint, Coverage::none}};
    const double swatch = 9;
    double x = g.plot.left();
    const double keyY = (metrics.height() - swatch) / 2;
    // Entries run rightward from the plot's left edge and stop at the first that would pass the
    // widget's right edge, so a narrow chart loses the last ones first.
    for (const KeyEntry& key : keys) {
        const double w = swatch + 4 + metrics.horizontalAdvance(key.label);
        if (x + w > width() - 2)
            break;
        const QRectF box(x + 0.5, keyY + 0.5, swatch - 1, swatch - 1);
        if (key.coverage == Coverage::none) {
            QPen dashed(key.color, 1, Qt::DashLine);
            dashed.setDashPattern({2, 2});
            p.setPen(dashed);
            p.setBrush(Qt::NoBrush);
        } else {
            p.setPen(key.coverage == Coverage::partial ? QPen(key.color, 1) : QPen(Qt::NoPen));
            p.setBrush(fillOf(key.color, key.coverage));
        }
        p.drawRect(box);
        p.setPen(text);
        p.drawText(QRectF(x + swatch + 4, 0, w, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   key.label);
        x += w + 14;
    }

    // The inset is half the pen's width, which keeps the frame within dayRect(), the area
    // setCurrentDay() repaints.
    if (hasFocus() && m_current >= 0) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(QRectF(dayRect(m_current)).adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
}

// The index must name an existing day. Passing the day's rectangle lets Qt close the tip once the
// mouse leaves it.
void EnergyChart::showTextFor(int index, const QPoint& globalPosition) {
    m_shownText = m_bars.at(index).text;
    QToolTip::showText(globalPosition, m_shownText, this, dayRect(index));
}

// QToolTip is shared by the whole application, so without a recorded text this leaves alone a tip
// that another widget may have open.
void EnergyChart::hideText() {
    if (m_shownText.isEmpty())
        return;
    m_shownText.clear();
    QToolTip::hideText();
}

void EnergyChart::mouseMoveEvent(QMouseEvent* event) {
    const int index = dayAt(event->position().toPoint());
    if (index == m_hovered)
        return;
    // Repaints just the column left and the one entered; on the way into or out of the plot one of
    // the two is empty.
    update(dayRect(m_hovered));
    update(dayRect(index));
    m_hovered = index;
    if (index >= 0)
        showTextFor(index, event->globalPosition().toPoint());
    else
        hideText();
}

// No move events come from outside the widget, so the last hovered day has to be cleared here.
void EnergyChart::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (m_hovered < 0)
        return;
    update(dayRect(m_hovered));
    m_hovered = -1;
    hideText();
}

void EnergyChart::setCurrentDay(int index) {
    if (m_bars.isEmpty())
        return;
    // Clamping makes Left on the first day and Right on the last end at the unchanged index and
    // return below. It also means that -1 selects the first day rather than clearing the
    // highlight.
    index = std::clamp(index, 0, int(m_bars.size()) - 1);
    if (index == m_current)
        return;
    update(dayRect(m_current));
    update(dayRect(index));
    m_current = index;
    // Without focus the day changes silently; focusInEvent() announces it when the focus arrives.
    if (hasFocus()) {
        const QRect r = dayRect(index);
        showTextFor(index, mapToGlobal(QPoint(r.center().x(), r.top())));
        QAccessibleEvent focus(this, QAccessible::Focus);
        // Names the day as the focused child, so a screen reader reads the day and not the whole
        // chart.
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
}

void EnergyChart::keyPressEvent(QKeyEvent* event) {
    const int last = int(m_bars.size()) - 1;
    // With no days to move between, the key goes to the base class, which leaves it to the parent.
    if (last < 0)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Left:
        // No day is current yet if the bars arrived after the focus did; either arrow then starts
        // on the last one.
        setCurrentDay(m_current < 0 ? last : m_current - 1);
        break;
    case Qt::Key_Right:
        setCurrentDay(m_current < 0 ? last : m_current + 1);
        break;
    case Qt::Key_Home:
        setCurrentDay(0);
        break;
    case Qt::Key_End:
        setCurrentDay(last);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void EnergyChart::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The keyboard starts on today.
    if (m_current < 0 && !m_bars.isEmpty())
        m_current = int(m_bars.size()) - 1;
    // Announces the day to screen readers but opens no tool tip; that waits for setCurrentDay().
    if (m_current >= 0) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(m_current);
        QAccessible::updateAccessibility(&focus);
    }
    update();
}

void EnergyChart::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A tip that belongs to a hovered day stays open; otherwise it came from the keyboard and goes
    // with the focus.
    if (m_hovered < 0)
        hideText();
    update();
}

void EnergyChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Qt repaints a resized widget by itself, so no update() is needed.
    layoutChart();
}

void EnergyChart::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The margins and the date spacing are measured from the font.
    if (event->type() == QEvent::FontChange)
        layoutChart();
}
