/*
 * A click on the header runs setExpanded(), which stores the new state, shows or hides the
 * SummaryPanel and refreshes the header, and then toggled() is emitted. Calling setExpanded() from
 * code does the same without the signal. The today line is passed to the panel and also kept here,
 * because updateHeader() rebuilds the header's spoken description from it and from the open state.
 * Behind both children the tile paints its own rounded card.
 */
#include "ui/dashboard/overview_tile.h"

#include "ui/dashboard/summary_panel.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
// The tile's header: the bold title followed by an arrow pointing up (open) or down (closed),
// drawn rather than typed so no fallback font is needed.
class OverviewHeader : public QAbstractButton {
public:
    explicit OverviewHeader(QWidget* parent) : QAbstractButton(parent) {
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(15);
        setFont(f);
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setOpen(bool open) {
        m_open = open;
        update();
    }

protected:
    // The focus ring is painted first so that the title and the arrow lie on top of it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hasFocus()) {
            QColor ring = palette().color(QPalette::Highlight);
            ring.setAlpha(60);
            p.setPen(Qt::NoPen);
            p.setBrush(ring);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 3, -1, -3), 8, 8);
        }
        p.setPen(palette().color(QPalette::WindowText));
        const QRect textRect = rect().adjusted(6, 0, 0, 0);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        // The arrow follows the measured text, so another title or font moves it along: a title
        // 120 pixels wide puts it at 6 + 120 + 12 = 138, and it ends at 148.
        const int x = textRect.left() + fontMetrics().horizontalAdvance(text()) + 12;
        const double cy = height() / 2.0;
        QPainterPath arrow;
        // y grows downwards, so the tip of the open arrow is at cy - 3: in a header 40 high, tip
        // at 17 and base at 23.
        if (m_open) {
            arrow.moveTo(x, cy + 3);
            arrow.lineTo(x + 5, cy - 3);
            arrow.lineTo(x + 10, cy + 3);
        } else {
            arrow.moveTo(x, cy - 3);
            arrow.lineTo(x + 5, cy + 3);
            arrow.lineTo(x + 10, cy - 3);
        }
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::WindowText));
        p.drawPath(arrow);
    }

private:
    bool m_open = false;
};
} // namespace

SystemOverviewTile::SystemOverviewTile(AnimationClock* clock, QWidget* parent)
    : QWidget(parent), m_header(new OverviewHeader(this)), m_panel(new SummaryPanel(this, clock)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 8);
    layout->setSpacing(4);
    m_header->setObjectName(QStringLiteral("SystemOverviewHeader"));
    m_header->setText(QStringLiteral("System Overview"));
    layout->addWidget(m_header);
    layout->addWidget(m_panel);
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        Q_EMIT toggled(m_expanded);
    });
    // A child widget shows with its parent unless hidden, so this call is what starts the tile
    // closed; it also gives the tile its first object name and description.
    setExpanded(false);
}

void SystemOverviewTile::setExpanded(bool expanded) {
    m_expanded = expanded;
    // Identified by its open state, so a settings reload re-creates it open or closed.
    setObjectName(expanded ? QStringLiteral("SummaryPanel_true") : QStringLiteral("SummaryPanel_false"));
    m_panel->setVisible(expanded);
    updateHeader();
}

void SystemOverviewTile::setTodayLine(const QString& line) {
    // Passed on before the comparison below, since the panel does its own check for an unchanged
    // line.
    m_panel->setTodayLine(line);
    if (line == m_todayLine)
        return;
    m_todayLine = line;
    updateHeader();
}

void SystemOverviewTile::updateHeader() {
    // The cast holds because the constructor creates m_header as an OverviewHeader, a type known
    // only in this source file.
    static_cast<OverviewHeader*>(m_header)->setOpen(m_expanded);
    m_header->setAccessibleName(QStringLiteral("System Overview"));
    // State first, then the figures, as in "Collapsed. Today: 4.10 kWh in, 3.85 kWh out"; without
    // a today line just the state.
    QString description = m_expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
    if (!m_todayLine.isEmpty())
        description += QStringLiteral(". ") + m_todayLine;
    m_header->setAccessibleDescription(description);
    m_header->setToolTip(m_todayLine);
}

void SystemOverviewTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixels put the one-pixel outline on pixel centres, which keeps its straight edges
    // sharp: a tile 300 wide is outlined from 4.5 to 295.5.
    const QRectF r = QRectF(rect()).adjusted(4.5, 2.5, -4.5, -2.5);
    QPainterPath path;
    path.addRoundedRect(r, 14, 14);
    p.fillPath(path, palette().color(QPalette::Base));
    p.setPen(QPen(palette().color(QPalette::Midlight), 1));
    p.drawPath(path);
}
