/*
 * Builds the labels, boxes, buttons and icons that several screens share. The widgets belong to
 * the Qt parent they are given. The icons are drawn by small functions handed to one painting
 * helper, which supplies a transparent 96 by 96 canvas, so their coordinates all refer to that
 * square. An icon keeps the colour it was drawn with and has to be made again when that colour
 * changes.
 */
#include "ui/maintenance/maintenance_widgets.h"

#include "core/platform/navigator.h"
#include "ui/app/app_bar.h"
#include "ui/app/icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <functional>

namespace maintenanceUi {

namespace {
// Runs draw at once, before returning, so the callback may capture local values; the large pixmap
// is scaled down where the icon is shown.
QIcon painted(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return QIcon(pixmap);
}

void crossOut(QPainter& p, const QColor& color) {
    p.setPen(QPen(color, 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 12), QPointF(84, 86));
}
} // namespace

QLabel* text(const QString& content, QWidget* parent, bool bold) {
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

QLabel* greyText(const QString& content, QWidget* parent) {
    QLabel* label = text(content, parent);
    // Names a palette role instead of a fixed colour, so the grey follows a change of palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Takes over label, which must not be null, and moves it into the box; a null icon leaves the text
// alone in it. The text colour is fixed at a near black, so the background has to be light in
// every theme.
QFrame* tintedBox(const QColor& background, const QColor& border, QLabel* label, const QIcon& icon,
                  QWidget* parent) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("TintedBox"));
    // Selecting by object name keeps the border and background off the label, itself a QFrame. The
    // colour names are in #RRGGBB form, so any alpha in the arguments is dropped.
    box->setStyleSheet(
        QStringLiteral("#TintedBox { background: %1; border: 1px solid %2; border-radius: 8px; }"
                       "#TintedBox QLabel { color: #212121; background: transparent; }")
            .arg(background.name(), border.name()));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    if (!icon.isNull()) {
        auto* picture = new QLabel(box);
        picture->setPixmap(icon.pixmap(24, 24));
        layout->addWidget(picture, 0, Qt::AlignTop);
    }
    label->setParent(box);
    layout->addWidget(label, 1);
    return box;
}

QPushButton* button(const QString& content, QWidget* parent) {
    // "&" would mark a shortcut key: shown as typed instead.
    auto* b = new QPushButton(QString(content).replace(QLatin1Char('&'), QLatin1String("&&")), parent);
    // Keeps the text as given: "A & B" is doubled to "A && B" for the button, but assistive tools
    // should read the single sign.
    b->setAccessibleName(content);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(38);
    return b;
}

QIcon wifiIcon(const QColor& color, bool crossedOut) {
    return painted([color, crossedOut](QPainter& p) {
        p.setPen(QPen(color, 8, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree: each arc starts at 45 degrees and spans
        // 90, centred on straight up. All share the dot's centre (48, 74); radius 40 gives a
        // square from (8, 34) with sides of 80.
        for (int r : {40, 27, 14})
            p.drawArc(QRectF(48 - r, 74 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(48, 74), 6, 6);
        if (crossedOut)
            crossOut(p, color);
    });
}

QIcon eyeIcon(const QColor& color, bool crossedOut) {
    return painted([color, crossedOut](QPainter& p) {
        QPainterPath eye;
        eye.moveTo(8, 48);
        // A quadratic curve reaches only halfway to its control point, so the lids peak at y = 28
        // and y = 68, not at 8 and 88.
        eye.quadTo(48, 8, 88, 48);
        eye.quadTo(48, 88, 8, 48);
        p.setPen(QPen(color, 7));
        p.drawPath(eye);
        // Set after the outline is drawn, so that only the pupil is filled.
        p.setBrush(color);
        p.drawEllipse(QPointF(48, 48), 12, 12);
        if (crossedOut)
            crossOut(p, color);
    });
}

QIcon updateIcon(const QColor& color) {
    return painted([color](QPainter& p) {
        p.setPen(QPen(color, 8, Qt::SolidLine, Qt::RoundCap));
        // Starts at 60 degrees and runs 300 anticlockwise to 360, leaving a gap at the upper
        // right; the arrowhead sits on the starting end.
        p.drawArc(QRectF(16, 16, 64, 64), 60 * 16, 300 * 16);
        QPainterPath head;
        head.moveTo(66, 6);
        head.lineTo(74, 30);
        head.lineTo(50, 28);
        head.closeSubpath();
        p.setBrush(color);
        p.drawPath(head);
    });
}

QIcon searchIcon(const QColor& color) {
    return painted([color](QPainter& p) {
        p.setPen(QPen(color, 9, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QPointF(40, 40), 24, 24);
        // Begins just outside the ring, whose edge on this diagonal is at about 57 (40 + 24 ×
        // 0.707), so the thick strokes join.
        p.drawLine(QPointF(58, 58), QPointF(84, 84));
    });
}

} // namespace maintenanceUi
