/*
 * Builds one battery's card from child widgets and paints the rounded background beneath them.
 * Data enters through setContent(), which compares it with the last content, hands the parts to
 * the children, and then brings colours and accessible text up to date. paintEvent() assembles the
 * background from small pixmaps shared by way of QPixmapCache, under a key made of everything that
 * alters their look. Mouse and keyboard input both end in clicked(), while hover and focus only
 * change the border and ask for a repaint.
 */
#include "ui/dashboard/battery_card.h"

#include "ui/dashboard/connection_status_indicator.h"
#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/figure_rows.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QVBoxLayout>
#include <functional>

namespace {

constexpr double kRadius = 14;
constexpr int kShadow = 4; // room around the card for its shadow

// A font sized in pixels reports a negative point size, so it is scaled through its pixel size
// instead: 10 pt times 1.2 gives 12 pt, and 15 px times 0.85 gives 13 px after rounding.
QFont scaledFont(const QFont& base, double factor, bool bold) {
    QFont f = base;
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * factor);
    else
        f.setPixelSize(qRound(base.pixelSize() * factor));
    f.setBold(bold);
    return f;
}

// The estimate: always two lines high, so that the gauge keeps its size when the text
// changes. The height is measured when the layout asks, not when the card is made.
class EstimateLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return {QLabel::sizeHint().width(), twoLines()}; }
    QSize minimumSizeHint() const override { return {QLabel::minimumSizeHint().width(), twoLines()}; }

private:
    // A line spacing of 17 gives 38 pixels. Both size hints return this, so a one-line text takes
    // the same room as a two-line one.
    int twoLines() const { return fontMetrics().lineSpacing() * 2 + 4; }
};

} // namespace

BatteryCard::BatteryCard(QWidget* parent, AnimationClock* clock) : QWidget(parent) {
    setObjectName(QStringLiteral("BatteryCard"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(260);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);

    auto* layout = new QVBoxLayout(this);
    // The margins count from the widget's edge, not the card's: at the sides 4 + 14 = 18 pixels
    // leave 14 inside the painted outline.
    layout->setContentsMargins(kShadow + 14, kShadow + 10, kShadow + 14, kShadow + 12);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setFont(scaledFont(font(), 1.2, true));
    m_dot = new ConnectionStatusIndicator(DotStatus::appOffline, this);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    header->addWidget(m_title, 1);
    header->addWidget(m_dot, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_gauge = new SocGauge(SocGauge::Variant::card, this);
    m_gauge->setObjectName(QStringLiteral("socGauge"));
    m_gauge->setOpaqueSurface(true);
    m_gauge->setState(false, 0);
    // The only item with a stretch factor, so it takes the height the others leave of the fixed
    // card height.
    layout->addWidget(m_gauge, 1);

    m_flow = new PowerFlowIndicator(this, clock);
    m_flow->setObjectName(QStringLiteral("powerFlow"));
    m_flow->setOpaqueSurface(true);
    layout->addWidget(m_flow);

    m_estimate = new EstimateLabel(this);
    m_estimate->setObjectName(QStringLiteral("estimate"));
    m_estimate->setTextFormat(Qt::PlainText);
    m_estimate->setAlignment(Qt::AlignCenter);
    m_estimate->setFont(scaledFont(font(), 1.0, true));
    m_estimate->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(m_estimate);

    m_rows = new FigureRows(this);
    m_rows->setObjectName(QStringLiteral("rows"));
    layout->addWidget(m_rows);

    m_age = new QLabel(this);
    m_age->setObjectName(QStringLiteral("dataAge"));
    m_age->setTextFormat(Qt::PlainText);
    m_age->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_age->setFont(scaledFont(font(), 0.85, false));
    layout->addWidget(m_age);

    applyColors();
    BatteryCardContent initial;
    initial.estimate = QStringLiteral("Not Connected");
    setContent(initial);
}

void BatteryCard::setContent(const BatteryCardContent& content) {
    // The first call must go through even if the content equals the default m_content, because the
    // children have not been given anything yet.
    if (!m_firstContent && content == m_content)
        return;
    const bool first = m_firstContent;
    m_firstContent = false;
    // The old values are kept for the comparisons below. m_content is replaced before the children
    // are updated, because applyColors() and updateAccessibleText() read it.
    const BatteryCardContent old = m_content;
    m_content = content;

    if (first || old.title != content.title)
        m_title->setText(content.title);
    if (first || old.status != content.status)
        m_dot->setStatus(content.status);
    m_gauge->setState(content.connected && !content.stale, content.soc); // stale: the grey band
    // The strip is told about the connection but not about staleness, which shows in the gauge,
    // the rows and the age line.
    m_flow->setInputs(content.soc, content.current, content.power, content.connected);

    // While disconnected, the estimate in the content is ignored in favour of this fixed text.
    const QString estimate = content.connected ? content.estimate : QStringLiteral("Not Connected");
    if (m_estimate->text() != estimate)
        m_estimate->setText(estimate);
    if (first || old.connected != content.connected)
        applyColors();
    // The rows are indexed without a check, so the content must hold at least FigureRows::kRows of
    // them.
    for (int i = 0; i < FigureRows::kRows; ++i)
        m_rows->setRow(i, content.rows[i].label, content.rows[i].value);
    if (m_age->text() != content.age)
        m_age->setText(content.age);
    // This text has no label on the card: it appears as the tool tip and in the accessible
    // description.
    if (toolTip() != content.today)
        setToolTip(content.today);
    if (first || old.stale != content.stale) {
        // Stale figures are greyed so that they never look live.
        m_rows->setEnabled(!content.stale);
        applyColors();
    }
    // Comes last because it reads back the gauge's accessible name and the estimate label's text,
    // which must already be the new ones.
    updateAccessibleText();
}

void BatteryCard::applyColors() {
    // The card's own palette is the source, not the labels' palettes, so colours set here earlier
    // do not feed back into the choice.
    const QPalette base = palette();
    const auto recolor = [](QWidget* w, const QColor& color) {
        QPalette pal = w->palette();
        // A matching colour is left alone only if it was set on the label itself, since an
        // inherited one would still follow the parent. Skipping the rest spares a needless palette
        // change.
        if (pal.color(QPalette::WindowText) == color &&
            pal.isBrushSet(QPalette::Active, QPalette::WindowText))
            return;
        pal.setColor(QPalette::WindowText, color);
        w->setPalette(pal);
    };
    recolor(m_estimate,
            m_content.connected ? base.color(QPalette::WindowText) : QColor::fromRgba(dashboardColors::kRed));
    recolor(m_age, m_content.stale ? base.color(QPalette::Disabled, QPalette::WindowText)
                                   : base.color(QPalette::PlaceholderText));
}

void BatteryCard::updateAccessibleText() {
    if (accessibleName() != m_content.title)
        setAccessibleName(m_content.title);
    QString description = ConnectionStatusIndicator::statusText(m_content.status);
    description += QStringLiteral(". ") + m_gauge->accessibleName();
    // The estimate may span two lines; its line break becomes a space so that the description
    // reads as one sentence.
    description +=
        QStringLiteral(". ") + QString(m_estimate->text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    for (const CardRow& row : m_content.rows)
        description += QStringLiteral(". ") + row.label + QStringLiteral(": ") + row.value;
    if (!m_content.today.isEmpty())
        description += QStringLiteral(". ") + m_content.today;
    if (!m_content.age.isEmpty())
        description += QStringLiteral(". ") + m_content.age;
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

QRectF BatteryCard::cardRectIn(const QRect& area) {
    // An area of 300 by 380 gives a card at (4, 2) of 292 by 373. The room is 2 pixels above and 5
    // below because the shadow is shifted down.
    return QRectF(area).adjusted(kShadow, kShadow - 2, -kShadow, -kShadow - 1);
}

namespace {

// A card's tile and the strips of its edges, each strip its middle row or column repeated
// kStrip times: tiling a one-pixel strip would copy pixel by pixel.
struct CardTile {
    QPixmap tile, top, bottom, left, right;
};

constexpr int kStrip = 32;

// From the pixmap cache, which the application empties as it ends (the plain card, the hovered
// one, the focused one, in either theme).
CardTile cardTile(const QString& key, qreal dpr, int m,
                  const std::function<void(QPainter&, const QSize&)>& draw) {
    // The cache may drop any entry at any time, so the five parts count as found only together.
    // One miss makes all of them anew under the same keys.
    const QString keys[] = {key, key + QStringLiteral("/top"), key + QStringLiteral("/bottom"),
                            key + QStringLiteral("/left"), key + QStringLiteral("/right")};
    CardTile found;
    QPixmap* const parts[] = {&found.tile, &found.top, &found.bottom, &found.left, &found.right};
    bool all = true;
    for (int i = 0; i < 5 && all; ++i)
        all = QPixmapCache::find(keys[i], parts[i]);
    if (all)
        return found;
    // With m = 22 the tile is 45 pixels a side: 22 for each corner and one in the middle. At a
    // device pixel ratio of 2 its pixmap measures 90.
    const QSize tileSize(2 * m + 1, 2 * m + 1);
    CardTile t;
    t.tile = QPixmap((QSizeF(tileSize) * dpr).toSize());
    t.tile.setDevicePixelRatio(dpr);
    t.tile.fill(Qt::transparent);
    {
        // This painter ends with the block, before the strips are copied from the finished tile.
        QPainter tp(&t.tile);
        draw(tp, tileSize);
    }
    const auto strip = [&](QSize size, QRectF source) {
        QPixmap s((QSizeF(size) * dpr).toSize());
        s.setDevicePixelRatio(dpr);
        s.fill(Qt::transparent);
        QPainter sp(&s);
        sp.setCompositionMode(QPainter::CompositionMode_Source);
        // The target is in logical pixels, but the source rectangle of a pixmap is in device
        // pixels, hence the factor dpr.
        sp.drawPixmap(
            QRectF(QPointF(0, 0), QSizeF(size)), t.tile,
            QRectF(source.x() * dpr, source.y() * dpr, source.width() * dpr, source.height() * dpr));
        return s;
    };
    // The source is the middle column, x = 22, and its top 22 rows. The bottom strip starts at m +
    // 1 = 23, just past the middle row.
    t.top = strip(QSize(kStrip, m), QRectF(m, 0, 1, m));
    t.bottom = strip(QSize(kStrip, m), QRectF(m, m + 1, 1, m));
    t.left = strip(QSize(m, kStrip), QRectF(0, m, m, 1));
    t.right = strip(QSize(m, kStrip), QRectF(m + 1, m, m, 1));
    QPixmap* const made[] = {&t.tile, &t.top, &t.bottom, &t.left, &t.right};
    for (int i = 0; i < 5; ++i)
        QPixmapCache::insert(keys[i], *made[i]);
    // Returned directly rather than looked up again, since the cache may refuse an entry or evict
    // it.
    return t;
}

} // namespace

void BatteryCard::paintEvent(QPaintEvent*) {
    const QPalette pal = palette();
    QColor border = dashboardColors::cardBorder(pal);
    double borderWidth = 1;
    // Focus wins over hover: a card with both gets the highlight border.
    if (hasFocus()) {
        border = pal.color(QPalette::Highlight);
        borderWidth = 2;
    } else if (m_hovered) {
        // An alpha of 0.2 becomes 0.44; from about 0.46 upwards the cap of 1 applies.
        border.setAlphaF(std::min(1.0f, border.alphaF() * 2.2f));
    }
    const QColor shadow = dashboardColors::cardShadow(pal);
    const QColor surface = dashboardColors::cardSurface(pal);
    const qreal dpr = devicePixelRatioF();

    // The card's outline and shadow are drawn once, antialiased, on a small tile of 2 * m + 1
    // pixels a side: its corners are the card's corners, its middle row and column the card's
    // edges, its middle pixel the plain surface. Every card of the grid shares it.
    constexpr int m = kShadow + int(kRadius) + 4;
    // The key must name everything the drawing below depends on. A new colour or width used there
    // but left out here would bring back a tile with the old look.
    const QString key = QStringLiteral("zelvion-card-tile@%1:%2:%3:%4:%5")
                            .arg(dpr)
                            .arg(shadow.rgba())
                            .arg(surface.rgba())
                            .arg(border.rgba())
                            .arg(borderWidth);
    const CardTile tile = cardTile(key, dpr, m, [&](QPainter& tp, const QSize& tileSize) {
        tp.setRenderHint(QPainter::Antialiasing);
        const QRectF card = cardRectIn(QRect(QPoint(0, 0), tileSize));
        // Soft shadow: a few widening translucent outlines, shifted down a little.
        tp.setBrush(Qt::NoBrush);
        // The outlines fade outwards, with 3/4, 1/2 and 1/4 of the shadow's alpha.
        for (int i = 1; i <= 3; ++i) {
            QColor c = shadow;
            c.setAlphaF(shadow.alphaF() * (4 - i) / 4.0f);
            tp.setPen(QPen(c, 1.0));
            // The offsets move each outline down by one pixel. With its pen the widest one reaches
            // 2 pixels above the card and 4 below, which just fits the room cardRectIn() leaves;
            // more or wider outlines need larger margins.
            tp.drawRoundedRect(card.adjusted(-i + 0.5, -i + 1.5, i - 0.5, i + 0.5), kRadius + i, kRadius + i);
        }
        tp.setBrush(surface);
        tp.setPen(QPen(border, borderWidth));
        // A pen is centred on its path, so moving the path in by half the width keeps the border
        // inside the card: a 2-pixel border moves in by 1.
        const double inset = borderWidth / 2;
        tp.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), kRadius, kRadius);
    });

    // Corners copied as they are, edges tiled from strips of the tile's middle row and column,
    // the middle filled. (Stretching the tile over the card, edges and middle, cost more than
    // the rest of the card's first paint; a copy of the whole card for every card size the grid
    // makes cost megabytes.)
    QPainter p(this);
    const QRect r = rect();
    const int w = r.width() - 2 * m;
    const int h = r.height() - 2 * m;
    // QRect::right() is the last pixel, not the one after it, hence the + 1. At a width of 300 the
    // right corners start at 278, where the middle of 256 pixels from x = 22 ends.
    const int right = r.right() - m + 1;
    const int bottom = r.bottom() - m + 1;
    const auto corner = [&](int x, int y, int sx, int sy) {
        p.drawPixmap(QPointF(x, y), tile.tile, QRectF(sx * dpr, sy * dpr, m * dpr, m * dpr));
    };
    // The source offset m + 1 skips the tile's middle row or column, which belongs to the edges.
    corner(r.left(), r.top(), 0, 0);
    corner(right, r.top(), m + 1, 0);
    corner(r.left(), bottom, 0, m + 1);
    corner(right, bottom, m + 1, m + 1);
    if (w > 0) {
        p.drawTiledPixmap(QRect(r.left() + m, r.top(), w, m), tile.top);
        p.drawTiledPixmap(QRect(r.left() + m, bottom, w, m), tile.bottom);
    }
    if (h > 0) {
        p.drawTiledPixmap(QRect(r.left(), r.top() + m, m, h), tile.left);
        p.drawTiledPixmap(QRect(right, r.top() + m, m, h), tile.right);
    }
    if (w > 0 && h > 0)
        p.fillRect(QRect(r.left() + m, r.top() + m, w, h), surface);
}

void BatteryCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Only remembered here; whether it is a click is decided on release.
        m_pressed = true;
        m_pressAt = event->globalPosition();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BatteryCard::mouseMoveEvent(QMouseEvent* event) {
    // Moved as far as the platform's drag distance: a drag (the grid's pull), not a click.
    if (m_pressed &&
        (event->globalPosition() - m_pressAt).manhattanLength() >= QApplication::startDragDistance())
        m_pressed = false;
    // Left unaccepted even during a press, so that the parent sees the moves and can follow a
    // drag. Once cleared, m_pressed stays false even if the pointer comes back.
    event->ignore();
}

void BatteryCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_pressed) {
        // Cleared before the signal, so a slot finds the press finished. A release outside the
        // card also ends it, but without a click.
        m_pressed = false;
        event->accept();
        if (rect().contains(event->position().toPoint()))
            Q_EMIT clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void BatteryCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        event->accept();
        Q_EMIT clicked();
        return;
    default:
        // Other keys go on to the base class, so that a parent may still handle them.
        QWidget::keyPressEvent(event);
    }
}

void BatteryCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels carry text colours of their own and would not follow a new theme by themselves.
    // m_estimate is null until the constructor has made it.
    if (event->type() == QEvent::PaletteChange && m_estimate)
        applyColors();
}

void BatteryCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // paintEvent() picks the border by hasFocus(), so the card must be redrawn when focus comes or
    // goes.
    update();
}

void BatteryCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void BatteryCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void BatteryCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void BatteryCard::setOnScreen(bool onScreen) {
    // Only passed on: the card keeps no copy of the flag, and its own painting does not depend on
    // it.
    m_gauge->setOnScreen(onScreen);
    m_flow->setOnScreen(onScreen);
}
