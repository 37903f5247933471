/*
 * Builds the parts of a settings form: styled labels, buttons and inputs, a switch, a badge line,
 * and a card whose body folds open. The functions return ordinary Qt widgets owned by the parent
 * passed in, while the switch, the signs and the card paint their own shapes. ExpansionPanel
 * divides its work: a click or key on the header only emits a signal, and the body moves when
 * setExpanded() is called. One animation of the body's maximum height serves both opening and
 * closing.
 */
#include "ui/widgets/form_widgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace settingsUi {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    return label;
}

QLabel* note(const QString& text, QWidget* parent, bool italic) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // The name is copied once, so code that changes the text later must set it again, as
    // setSubtitle() does.
    label->setAccessibleName(text);
    // A palette role instead of a fixed colour lets the note follow the theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont f = label->font();
    f.setItalic(italic);
    label->setFont(f);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Midlight);
    return line;
}

QPushButton* actionButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(34);
    // Measured from the text given here: a hint of 80 pixels makes the minimum 104. A longer text
    // set later does not raise it.
    b->setMinimumWidth(b->sizeHint().width() + 24);
    return b;
}

QPushButton* fieldButton(const QString& text, QWidget* parent, const QColor& accent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumWidth(84);
    // An invalid colour means no accent and leaves the button's palette as it is.
    if (accent.isValid()) {
        QPalette p = b->palette();
        p.setColor(QPalette::ButtonText, accent);
        b->setPalette(p);
    }
    return b;
}

QLineEdit* fieldInput(const QString& hint, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    // The placeholder vanishes once something is typed, so the hint is also kept as the name a
    // screen reader finds.
    edit->setAccessibleName(hint);
    edit->setMinimumHeight(32);
    return edit;
}

void markLocked(QLineEdit* edit, bool locked) {
    // Starts from the parent's palette, not the field's own, so unlocking removes an earlier tint
    // and locking twice does not deepen it. The field must already have a parent widget.
    QPalette p = edit->parentWidget()->palette();
    if (locked) {
        QColor base = p.color(QPalette::Base);
        const QColor g = kGreen;
        // Mixes 95% of the base with 5% of the green, channel by channel: 1.0 and 0.2 give 0.96.
        // The tint thus suits light and dark themes alike.
        base = QColor::fromRgbF(base.redF() * 0.95f + g.redF() * 0.05f,
                                base.greenF() * 0.95f + g.greenF() * 0.05f,
                                base.blueF() * 0.95f + g.blueF() * 0.05f);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::Disabled, QPalette::Base, base);
        // A disabled field would show its text greyed; the active colour keeps a locked value
        // readable.
        p.setColor(QPalette::Disabled, QPalette::Text, p.color(QPalette::Active, QPalette::Text));
    }
    edit->setPalette(p);
}

} // namespace settingsUi

ToggleSwitch::ToggleSwitch(const QString& accessibleName, double scale, QWidget* parent)
    : QAbstractButton(parent), m_scale(scale) {
    // A checkable QAbstractButton flips its state on a click or Space by itself, so no handler is
    // needed here.
    setCheckable(true);
    setAccessibleName(accessibleName);
    // The text is held but not drawn; paintEvent() shows just the track and the knob.
    setText(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    // A scale of 1 gives 46 by 28 pixels, and 0.75 gives 35 by 21.
    return QSize(qRound(46 * m_scale), qRound(28 * m_scale));
}

// An invalid colour puts the switch back on the palette's highlight colour.
void ToggleSwitch::setOnColor(const QColor& color) {
    m_onColor = color;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor on = m_onColor.isValid() ? m_onColor : palette().color(QPalette::Highlight);
    // When the switch is on, track and knob share one colour; making the track half transparent
    // keeps the knob distinct.
    QColor track = isChecked() ? on : palette().color(QPalette::Mid);
    if (isChecked())
        track.setAlphaF(0.5f);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    // At a scale of 1, r is 44 by 26, so the track is 15.6 high and the knob, 26 across, stands
    // out above and below it.
    const double trackH = r.height() * 0.6;
    p.drawRoundedRect(QRectF(r.left(), r.center().y() - trackH / 2, r.width(), trackH), trackH / 2,
                      trackH / 2);
    const double d = r.height();
    // The knob sits at the left end or one diameter short of the right end: at x = 1 or x = 19 for
    // a scale of 1.
    const QRectF thumb(isChecked() ? r.right() - d : r.left(), r.top(), d, d);
    // The knob of a switch that is off stands out from its track in both themes: white on a light
    // window, a light grey on a dark one.
    const bool darkWindow = palette().color(QPalette::Window).lightness() < 128;
    const QColor offKnob = darkWindow ? QColor(0xBD, 0xBD, 0xBD) : QColor(Qt::white);
    p.setBrush(isChecked() ? on : offKnob);
    p.setPen(QPen(palette().color(QPalette::Mid), isChecked() ? 0 : 1));
    p.drawEllipse(thumb.adjusted(0.5, 0.5, -0.5, -0.5));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

// The sign in front of a badge's text, drawn from shapes so that it needs no image.
class BadgeLine::Mark final : public QWidget {
public:
    Mark(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes are given on a grid of 24 by 24 and shrunk here to the 16-pixel widget, which
        // turns the pen of 2.6 into about 1.7 pixels.
        p.scale(width() / 24.0, height() / 24.0);
        const QColor color = m_kind == Kind::check     ? settingsUi::kGreen
                             : m_kind == Kind::warning ? settingsUi::kOrange
                                                       : settingsUi::kBlueGrey;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        if (m_kind == Kind::warning) {
            p.drawPolygon(QPolygonF({QPointF(12, 2), QPointF(23, 21.5), QPointF(1, 21.5)}));
        } else {
            p.drawEllipse(QRectF(1, 1, 22, 22));
        }
        // Set after the background is filled, so that has no white edge. The round cap makes
        // drawPoint() leave a dot as wide as the pen.
        QPen white(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(white);
        switch (m_kind) {
        case Kind::check:
            p.drawPolyline(QPolygonF({QPointF(6.5, 12.5), QPointF(10.5, 16.5), QPointF(17.5, 8)}));
            break;
        case Kind::warning:
            p.drawLine(QPointF(12, 9), QPointF(12, 14));
            p.drawPoint(QPointF(12, 18));
            break;
        case Kind::info:
            p.drawLine(QPointF(12, 11), QPointF(12, 17));
            p.drawPoint(QPointF(12, 7));
            break;
        }
    }

private:
    Kind m_kind;
};

BadgeLine::BadgeLine(Kind kind, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Mark(kind, this));
    auto* label = new QLabel(text, this);
    label->setAccessibleName(text);
    QPalette p = label->palette();
    // The info kind has no branch, so its text keeps the ordinary colour.
    if (kind == Kind::check)
        p.setColor(QPalette::WindowText, settingsUi::kGreen);
    else if (kind == Kind::warning)
        p.setColor(QPalette::WindowText, settingsUi::kOrange);
    label->setPalette(p);
    // The stretch gives the label all the spare width, which keeps the sign at the left.
    row->addWidget(label, 1);
    setAccessibleName(text);
}

Card::Card(QWidget* parent) : QWidget(parent) {}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Midlight), 1));
    p.setBrush(palette().color(QPalette::Base));
    // Half a pixel inward keeps the one-pixel outline sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

namespace {
// The round icon of a panel header: a filled disc in the panel's colour with a letter mark.
class PanelIcon final : public QWidget {
public:
    PanelIcon(const QColor& color, QChar glyph, QWidget* parent)
        : QWidget(parent), m_color(color), m_glyph(glyph) {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor back = m_color;
        // The disc is a faint tint, so the letter in the full colour stands out on it.
        back.setAlphaF(0.16f);
        p.setPen(Qt::NoPen);
        p.setBrush(back);
        p.drawEllipse(QRectF(rect()));
        QFont f = font();
        f.setBold(true);
        // The size is in pixels because the disc is a fixed 32 pixels; a larger application font
        // would otherwise outgrow it.
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(m_color);
        p.drawText(rect(), Qt::AlignCenter, QString(m_glyph));
    }

private:
    QColor m_color;
    QChar m_glyph;
};

} // namespace

// The colour is baked into the pixmap, so a new palette needs a new icon, which eventFilter()
// makes.
QIcon settingsUi::chevron(const QColor& color, bool up) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (up)
        p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
    else
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
    return QIcon(pm);
}

ExpansionPanel::ExpansionPanel(const QString& title, const QColor& iconColor, QChar glyph, QWidget* parent)
    : Card(parent), m_title(title) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerRow = new QWidget(this);
    auto* row = new QHBoxLayout(headerRow);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    // The header and the arrow are siblings, so a click on the arrow does not pass through the
    // header's event filter.
    m_header = new QWidget(headerRow);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->setFocusPolicy(Qt::StrongFocus);
    m_header->setAccessibleName(title);
    // A plain QWidget has no clicked signal; eventFilter() picks its mouse and key events instead.
    m_header->installEventFilter(this);
    auto* titleRow = new QHBoxLayout(m_header);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(14);
    titleRow->addWidget(new PanelIcon(iconColor, glyph, m_header));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = settingsUi::heading(title, m_header);
    QFont f = titleLabel->font();
    f.setPointSizeF(f.pointSizeF() * 1.08);
    titleLabel->setFont(f);
    texts->addWidget(titleLabel);
    m_subtitle = settingsUi::note(QString(), m_header);
    // Hidden until setSubtitle() brings a text, so an empty line takes no room under the title.
    m_subtitle->hide();
    texts->addWidget(m_subtitle);
    titleRow->addLayout(texts, 1);
    row->addWidget(m_header, 1);
    m_arrow = new QToolButton(headerRow);
    m_arrow->setAutoRaise(true);
    m_arrow->setIconSize(QSize(24, 24));
    m_arrow->setCursor(Qt::PointingHandCursor);
    m_arrow->setToolTip(QStringLiteral("Expand %1").arg(title));
    m_arrow->setAccessibleName(m_arrow->toolTip());
    m_arrow->setIcon(settingsUi::chevron(palette().color(QPalette::Text), false));
    connect(m_arrow, &QToolButton::clicked, this, &ExpansionPanel::arrowClicked);
    row->addWidget(m_arrow);
    column->addWidget(headerRow);

    m_bodyWidget = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_bodyWidget);
    m_bodyLayout->setContentsMargins(20, 4, 20, 18);
    m_bodyLayout->setSpacing(kBodySpacing);
    m_bodyWidget->hide();
    column->addWidget(m_bodyWidget);
}

// Also true before the first setExpanded(), when there is no animation yet.
bool ExpansionPanel::isSettled() const {
    return !m_animation || m_animation->state() != QAbstractAnimation::Running;
}

void ExpansionPanel::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setAccessibleName(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void ExpansionPanel::setExpanded(bool expanded) {
    // Without this, a repeated call would start another slide towards the state already chosen.
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // Opening and closing slide the body in 300 ms; an open body then follows its content.
    if (!m_animation) {
        m_animation = new QPropertyAnimation(m_bodyWidget, "maximumHeight", this);
        m_animation->setDuration(kAnimationMs);
        m_animation->setEasingCurve(QEasingCurve::InOutCubic);
        // Runs at the end of a full slide. An open body loses its height limit so that it can grow
        // with its content; a closed one is hidden, because at zero height its controls could
        // still take the keyboard focus.
        connect(m_animation, &QPropertyAnimation::finished, this, [this] {
            if (m_expanded)
                m_bodyWidget->setMaximumHeight(QWIDGETSIZE_MAX);
            else
                m_bodyWidget->hide();
        });
    }
    // stop() does not emit finished(), so turning round in mid-slide neither hides the body nor
    // lifts its limit.
    m_animation->stop();
    // Starts from the height on screen: a body caught at 120 of 200 pixels closes from 120,
    // without a jump.
    const int from = m_bodyWidget->isVisible() ? m_bodyWidget->height() : 0;
    // The limit goes on before show(), or the body could appear at full height for a moment.
    m_bodyWidget->setMaximumHeight(from);
    m_bodyWidget->show();
    m_animation->setStartValue(from);
    m_animation->setEndValue(expanded ? m_bodyWidget->sizeHint().height() : 0);
    // A panel that is not on screen takes its final state at once. The limit set above is lifted
    // here as well, since finished() will not come to do it.
    if (isVisible()) {
        m_animation->start();
    } else {
        m_bodyWidget->setMaximumHeight(QWIDGETSIZE_MAX);
        m_bodyWidget->setVisible(expanded);
    }
    m_arrow->setIcon(settingsUi::chevron(palette().color(QPalette::Text), expanded));
    m_arrow->setToolTip(QStringLiteral("%1 %2").arg(
        expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"), m_title));
    m_arrow->setAccessibleName(m_arrow->toolTip());
}

bool ExpansionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_header) {
        // Counts on release and only inside the header, so dragging off it before letting go
        // cancels the click.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            m_header->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            Q_EMIT headerClicked();
            // Returning true ends the event here, so the header itself does not see it.
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // The same keys that work on a button or a link; other keys go on to the header.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                Q_EMIT headerClicked();
                return true;
            }
        }
        // Not consumed, because the header still has to take in its new palette.
        if (event->type() == QEvent::PaletteChange)
            m_arrow->setIcon(settingsUi::chevron(palette().color(QPalette::Text), m_expanded));
    }
    return Card::eventFilter(watched, event);
}
