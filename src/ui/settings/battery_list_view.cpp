#include "ui/settings/battery_list_view.h"

#include "ui/settings/battery_config_item_widget.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QVBoxLayout>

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
        m_layout->removeWidget(e);
        m_layout->insertWidget(i, e);
        e->dragHandle()->installEventFilter(this);
        e->show();
    }
    m_editors = editors;
}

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
            // Lifted: the editor rises on a shadow while it is carried.
            auto* shadow = new QGraphicsDropShadowEffect(m_editors.at(m_dragIndex));
            shadow->setBlurRadius(22);
            shadow->setOffset(0, 6);
            shadow->setColor(QColor(0, 0, 0, 90));
            m_editors.at(m_dragIndex)->setGraphicsEffect(shadow);
            handle->setCursor(Qt::ClosedHandCursor);
        }
        return true;
    }
    if (m_dragIndex < 0)
        return false;
    if (type == QEvent::MouseMove) {
        const int index = dropIndexAt(y);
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
    m_dragIndex = -1;
    m_indicator->hide();
    handle->setCursor(Qt::OpenHandCursor);
    if (oldIndex < m_editors.size())
        m_editors.at(oldIndex)->setGraphicsEffect(nullptr);
    const int newIndex = dropIndexAt(y);
    Q_EMIT reorderRequested(oldIndex, newIndex);
    return true;
}
