#include "dashboard/overview_tile.h"

#include "dashboard/summary_panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

SystemOverviewTile::SystemOverviewTile(AnimationClock* clock, QWidget* parent)
    : QWidget(parent), m_header(new QPushButton(this)), m_panel(new SummaryPanel(this, clock)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 8);
    layout->setSpacing(4);
    m_header->setObjectName(QStringLiteral("SystemOverviewHeader"));
    m_header->setFlat(true);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; font-weight: 700; font-size: 15px;"
                       " border: none; padding: 10px 6px; background: transparent; }"));
    layout->addWidget(m_header);
    layout->addWidget(m_panel);
    connect(m_header, &QPushButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        Q_EMIT toggled(m_expanded);
    });
    setExpanded(false);
}

void SystemOverviewTile::setExpanded(bool expanded) {
    m_expanded = expanded;
    // Identified by its open state, so a settings reload re-creates it open or closed.
    setObjectName(expanded ? QStringLiteral("SummaryPanel_true") : QStringLiteral("SummaryPanel_false"));
    m_panel->setVisible(expanded);
    updateHeader();
}

void SystemOverviewTile::updateHeader() {
    m_header->setText(QStringLiteral("System Overview  ") +
                      (m_expanded ? QStringLiteral("▲") : QStringLiteral("▼")));
    m_header->setAccessibleName(QStringLiteral("System Overview"));
    m_header->setAccessibleDescription(m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

void SystemOverviewTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(4.5, 2.5, -4.5, -2.5);
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    p.fillPath(path, palette().color(QPalette::Base));
    p.setPen(QPen(palette().color(QPalette::Midlight), 1));
    p.drawPath(path);
}
