/*
 * Draws a turning arc from elapsed time rather than from a frame count, so late timer ticks do not
 * slow it. Showing starts the clock and the repaint timer, hiding stops the timer.
 */
#include "ui/app/busy_indicator.h"

#include <QPainter>
#include <QVBoxLayout>

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void BusyIndicator::showEvent(QShowEvent*) {
    m_elapsed.start();
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent*) {
    m_timer.stop();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = m_diameter * 0.1;
    // Insets by the pen width so the stroke stays inside: 40 px gives a 4 px pen.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    const qint64 ms = m_elapsed.isValid() ? m_elapsed.elapsed() : 0;
    // Qt counts arcs in sixteenths of a degree. At 250 ms the start is -90 degrees, a clockwise
    // quarter turn; the span swings between 90 and 240 degrees.
    const int start = int(-(ms % 1000) * 360 / 1000) * 16;
    const int span = int(90 + 150 * (0.5 + 0.5 * std::sin(ms / 400.0))) * 16;
    p.setPen(QPen(palette().color(QPalette::Highlight), w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, start, span);
}

QWidget* BusyIndicator::loadingPage(const QString& objectName, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new BusyIndicator(40, page), 0, Qt::AlignCenter);
    return page;
}
