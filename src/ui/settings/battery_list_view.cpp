/*
 * Lays out the battery editors in a column and lets the user reorder them by dragging their
 * handles. An event filter on the handles follows the mouse: a press lifts the editor, moves carry
 * its picture and show a line at the drop place, and the release puts the editor back and emits
 * reorderRequested. The view does not change the order itself; it takes its order from
 * setEditors().
 */
#include "ui/settings/battery_list_view.h"

#include "ui/settings/battery_config_item_widget.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

// The carried editor: a picture of it on a card that rises while it is lifted. It floats over the
// window (so neither the list nor the scrolled page clips its shadow or its growth) and lets the
// mouse through to the handle that carries it.
class LiftedItem final : public QWidget {
public:
    static constexpr int kMargin = 28; // room around the card for the shadow and the growth

    LiftedItem(QWidget* item, QWidget* window) : QWidget(window), m_size(item->size()) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        const qreal ratio = item->devicePixelRatioF();
        m_picture = QPixmap((QSizeF(m_size) * ratio).toSize());
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        item->render(&m_picture, QPoint(), QRegion(), QWidget::DrawChildren);
        resize(m_size + QSize(2 * kMargin, 2 * kMargin));
        m_lift.setStartValue(0.0);
        m_lift.setEndValue(1.0);
        m_lift.setDuration(BatteryListView::kLiftMs);
        m_lift.setEasingCurve(QEasingCurve::InOutCubic);
        connect(&m_lift, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_progress = v.toReal();
            update();
        });
        raise();
        show();
        m_lift.start();
    }

    // Places the card's own rectangle (without the margin) at `topLeft` of the window.
    void placeCard(QPoint topLeft) { move(topLeft - QPoint(kMargin, kMargin)); }

    qreal elevation() const { return 1 + 10 * m_progress; }
    qreal scale() const { return 1 + 0.03 * m_progress; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card(kMargin, kMargin, m_size.width(), m_size.height());
        // Scaling works from the origin, so the card's centre is moved there and back; the card
        // then grows evenly to all sides.
        p.translate(card.center());
        p.scale(scale(), scale());
        p.translate(-card.center());
        // A soft shadow that spreads and drops with the elevation: rings of faint black, densest
        // at the card's edge.
        const qreal e = elevation();
        // At the start e is 1, giving 2 rings of alpha 35; fully lifted it is 11, giving 18 rings
        // of alpha 4. Dividing 70 by the ring count keeps the darkness at the edge about equal
        // while the shadow spreads.
        const int rings = int(std::ceil(e * 1.6));
        p.setPen(Qt::NoPen);
        for (int i = rings; i >= 1; --i) {
            const qreal spread = i * 1.0;
            QPainterPath ring;
            ring.addRoundedRect(card.adjusted(-spread, -spread, spread, spread).translated(0, e * 0.45),
                                10 + spread, 10 + spread);
            p.fillPath(ring, QColor(0, 0, 0, int(std::lround(70.0 / rings))));
        }
        QPainterPath face;
        face.addRoundedRect(card, 10, 10);
        p.fillPath(face, palette().color(QPalette::AlternateBase));
        p.drawPixmap(card.topLeft(), m_picture);
    }

private:
    QSize m_size;
    QPixmap m_picture;
    QVariantAnimation m_lift;
    qreal m_progress = 0;
};

BatteryListView::BatteryListView(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    m_indicator = new QWidget(this);
    m_indicator->setAutoFillBackground(true);
    m_indicator->setBackgroundRole(QPalette::Highlight);
    m_indicator->hide();
}

void BatteryListView::setEditors(const QList<BatteryConfigItemWidget*>& editors) {
    for (BatteryConfigItemWidget* e : std::as_const(m_editors))
        if (!editors.contains(e)) {
            m_layout->removeWidget(e);
            e->dragHandle()->removeEventFilter(this);
        }
    for (int i = 0; i < editors.size(); ++i) {
        BatteryConfigItemWidget* e = editors.at(i);
        // Taking each editor out and inserting it at i brings the layout into the new order.
        // Installing the same filter again only moves it, so a kept handle does not report its
        // events twice.
        m_layout->removeWidget(e);
        m_layout->insertWidget(i, e);
        e->dragHandle()->installEventFilter(this);
        e->show();
    }
    m_editors = editors;
}

// Counts the editors whose centre lies above y, from 0 to the number of editors. With centres at
// 19, 67 and 115, y = 70 gives 2. The dragged editor is counted too, so the result is a position
// in the list as it stood before the move.
int BatteryListView::dropIndexAt(int y) const {
    int index = 0;
    for (BatteryConfigItemWidget* e : m_editors)
        if (e->geometry().center().y() < y)
            ++index;
    return index;
}

bool BatteryListView::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QWidget*>(watched);
    if (!handle)
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const int y = mapFromGlobal(mouse->globalPosition().toPoint()).y();
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        for (int i = 0; i < m_editors.size(); ++i)
            if (m_editors.at(i)->dragHandle() == handle)
                m_dragIndex = i;
        if (m_dragIndex >= 0) {
            lift(m_dragIndex, y);
            handle->setCursor(Qt::ClosedHandCursor);
        }
        return true;
    }
    if (m_dragIndex < 0)
        return false;
    if (type == QEvent::MouseMove) {
        if (m_lifted) {
            // The card follows the pointer up and down, never past the list's ends.
            const QRect from = m_editors.at(m_dragIndex)->geometry();
            // With the editor at top 48 and 40 high, pressed at 60 in a list of height 200, a
            // pointer at 90 puts the card at 78, and one at 300 puts it at 160 instead of 288. The
            // inner max() keeps the upper bound from falling below 0, which std::clamp requires.
            const int top = std::clamp(from.top() + y - m_pressY, 0, std::max(0, height() - from.height()));
            m_lifted->placeCard(mapTo(window(), QPoint(from.left(), top)));
        }
        const int index = dropIndexAt(y);
        // The 3-pixel line sits in the middle of the gap: with a spacing of 8 and an editor at top
        // 48 it starts at 43. Above a first editor at top 0 the value is -5, and max() below
        // raises it to 0.
        int lineY = 0;
        if (index < m_editors.size())
            lineY = m_editors.at(index)->geometry().top() - m_layout->spacing() / 2 - 1;
        else if (!m_editors.isEmpty())
            lineY = m_editors.last()->geometry().bottom() + m_layout->spacing() / 2 - 1;
        m_indicator->setGeometry(8, std::max(0, lineY), width() - 16, 3);
        m_indicator->show();
        m_indicator->raise();
        return true;
    }
    // Released: dropped where the pointer is.
    const int oldIndex = m_dragIndex;
    // The drag is ended before the signal goes out, since a receiver may rebuild the list at once
    // and replace the editors.
    m_dragIndex = -1;
    m_indicator->hide();
    handle->setCursor(Qt::OpenHandCursor);
    drop();
    const int newIndex = dropIndexAt(y);
    Q_EMIT reorderRequested(oldIndex, newIndex);
    return true;
}

void BatteryListView::lift(int index, int pointerY) {
    drop();
    BatteryConfigItemWidget* item = m_editors.at(index);
    m_pressY = pointerY;
    // The picture is taken in this constructor, so it must come before the opacity effect below
    // makes the editor invisible.
    m_lifted = new LiftedItem(item, window());
    m_lifted->placeCard(item->mapTo(window(), QPoint(0, 0)));
    // The editor's place stays free in the list while its picture is carried.
    auto* gone = new QGraphicsOpacityEffect(item);
    // Full transparency keeps the editor in the layout and its handle receiving the mouse; hide()
    // would close the gap.
    gone->setOpacity(0);
    item->setGraphicsEffect(gone);
    m_liftedEditor = item;
}

void BatteryListView::drop() {
    delete m_lifted.data();
    if (m_liftedEditor)
        m_liftedEditor->setGraphicsEffect(nullptr);
    m_liftedEditor = nullptr;
}

BatteryListView::~BatteryListView() {
    // The card is a child of the window, not of this view, so it would stay on screen if the view
    // went away during a drag.
    delete m_lifted.data();
}

qreal BatteryListView::liftElevation() const {
    return m_lifted ? m_lifted->elevation() : 0;
}

qreal BatteryListView::liftScale() const {
    return m_lifted ? m_lifted->scale() : 1;
}
