/*
 * Lays out and paints cards, text rows and cell tiles from data that callers push in already
 * formatted. A setter stores the new data and refreshes the labels together with the accessible
 * text, in some cases returning early when nothing has changed. CellGridSection keeps a pool of
 * CellTileWidgets and hands one cell's data to each. Colours taken from the palette are applied
 * again by the changeEvent overrides after a PaletteChange. The icons at the end share one routine
 * that runs the same drawing code at two sizes.
 */
#include "ui/detail/detail_widgets.h"

#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/elided_label.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Compares first, so a call that changes nothing does not cause a font change and a new layout
// pass.
void setBold(QLabel* label, bool bold) {
    QFont f = label->font();
    if (f.bold() != bold) {
        f.setBold(bold);
        label->setFont(f);
    }
}

// Changes WindowText alone, the role a QLabel draws its text with. The colour then belongs to the
// widget itself and stops following the parent's palette, so theme colours must be applied again
// when the palette changes.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}
} // namespace

// Stacks title, divider and body in one QVBoxLayout. EnergySection depends on that layout type,
// and on the title being a direct item of it, when it rebuilds the header.
SectionCard::SectionCard(const QString& title, QWidget* parent)
    : QFrame(parent), m_title(new QLabel(title, this)), m_divider(new QFrame(this)) {
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->setSpacing(6);
    setBold(m_title, true);
    QFont f = m_title->font();
    // The font was copied after setBold(), so the enlarged one stays bold; 10 points become 11.
    f.setPointSizeF(f.pointSizeF() * 1.1);
    m_title->setFont(f);
    layout->addWidget(m_title);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFrameShadow(QFrame::Plain);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    applyDividerColor();
    layout->addWidget(m_divider);
    m_body = new QVBoxLayout;
    m_body->setSpacing(4);
    layout->addLayout(m_body);
}

// The divider's colour comes from the card's palette, so it follows the theme.
void SectionCard::applyDividerColor() {
    QPalette dp = m_divider->palette();
    // The divider shows its filled background (Window) or its plain frame line (WindowText), so
    // both roles get the same border colour.
    dp.setColor(QPalette::Window, dashboardColors::cardBorder(palette()));
    dp.setColor(QPalette::WindowText, dashboardColors::cardBorder(palette()));
    m_divider->setPalette(dp);
}

void SectionCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyDividerColor();
}

void SectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(dashboardColors::cardBorder(palette()), 1));
    p.setBrush(dashboardColors::cardSurface(palette()));
    // A 1-pixel pen is centred on the outline, hence the half-pixel inset: at a width of 100 the
    // outline runs from 0.5 to 99.5 and the stroke covers 0 to 100 without being cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// Builds one of two arrangements. A heading returns early and leaves m_description null, which the
// other methods check for; a normal row gets an elided value and a description that stays hidden
// until it has text. m_value is set on both paths.
ValueRow::ValueRow(bool heading, QWidget* parent)
    : QWidget(parent), m_heading(heading), m_label(new QLabel(this)), m_value(nullptr) {
    if (heading) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(2);
        setBold(m_label, true);
        m_value = new QLabel(this);
        m_value->setWordWrap(true);
        layout->addWidget(m_label);
        layout->addWidget(m_value);
        return;
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    m_label->setWordWrap(true);
    left->addWidget(m_label);
    m_description = new QLabel(this);
    m_description->setWordWrap(true);
    QFont small = m_description->font();
    small.setItalic(true);
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_description->setFont(small);
    applyDescriptionColor();
    m_description->hide();
    left->addWidget(m_description);
    layout->addLayout(left, 2);
    auto* value = new ElidedLabel(this);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setBold(value, true);
    m_value = value;
    layout->addWidget(m_value, 1);
}

void ValueRow::applyDescriptionColor() {
    if (m_description)
        setTextColor(m_description, dashboardColors::secondaryText(palette()));
}

void ValueRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyDescriptionColor();
}

// The early return also leaves an accessible name set by the caller in place, while a changed text
// overwrites it through updateAccessibleText().
void ValueRow::setTexts(const QString& label, const QString& value) {
    if (label == m_labelText && value == m_valueText)
        return;
    m_labelText = label;
    m_valueText = value;
    m_label->setText(label);
    m_value->setText(value);
    updateAccessibleText();
}

void ValueRow::setDescription(const QString& description) {
    if (!m_description)
        return;
    m_description->setText(description);
    m_description->setVisible(!description.isEmpty());
    updateAccessibleText();
}

// Rows are reused, so an invalid colour has to undo an earlier one: the value gets the row's own
// palette back.
void ValueRow::setValueColor(const QColor& color) {
    if (color.isValid())
        setTextColor(m_value, color);
    else
        m_value->setPalette(palette());
}

void ValueRow::updateAccessibleText() {
    const QString text = m_labelText + QStringLiteral(": ") + m_valueText;
    setAccessibleName(text);
    m_value->setAccessibleName(text);
    if (m_description)
        setAccessibleDescription(m_description->text());
}

CellTileWidget::CellTileWidget(QWidget* parent)
    : QFrame(parent), m_title(new QLabel(this)), m_voltage(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    QFont small = m_title->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_title->setFont(small);
    m_title->setAlignment(Qt::AlignCenter);
    m_voltage->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_voltage);
    setFocusPolicy(Qt::TabFocus);
}

// Marked tiles take constant colours; an unmarked one falls through to the parent's palette, or to
// black without a parent.
QColor CellTileWidget::textColor() const {
    switch (m_tile.mark) {
    case detail::CellMark::lowest:
        return QColor::fromRgba(detail::kLowestCellColor);
    case detail::CellMark::highestLeft:
        return QColor::fromRgba(detail::kHighestLeftCellColor);
    case detail::CellMark::highestRight:
        return QColor::fromRgba(detail::kHighestRightCellColor);
    case detail::CellMark::none:
        break;
    }
    // Black in the light theme; the theme's text colour keeps the tile readable in the dark one.
    return parentWidget() ? parentWidget()->palette().color(QPalette::WindowText) : QColor(Qt::black);
}

void CellTileWidget::setTile(const detail::CellTile& tile) {
    // The empty-title test makes the first call fill the labels even when the given tile equals
    // the default one in m_tile.
    const bool same = tile.number == m_tile.number && tile.voltage == m_tile.voltage &&
                      tile.mark == m_tile.mark && !m_title->text().isEmpty();
    m_tile = tile;
    if (same)
        return;
    m_title->setText(tile.title());
    m_voltage->setText(tile.voltageText());
    setAccessibleName(tile.accessibleText());
    applyStyle();
}

// Bold is switched both ways, because a reused tile may lose its mark at the next reading.
void CellTileWidget::applyStyle() {
    const bool marked = m_tile.mark != detail::CellMark::none;
    const QColor color = textColor();
    setTextColor(m_title, color);
    setTextColor(m_voltage, color);
    setBold(m_title, marked);
    setBold(m_voltage, marked);
}

void CellTileWidget::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Marked colours do not depend on the theme, so a palette change restyles an unmarked tile
    // alone, and then only if its label colour is out of date.
    if (event->type() == QEvent::PaletteChange && m_tile.mark == detail::CellMark::none && m_title &&
        m_title->palette().color(QPalette::WindowText) != textColor())
        applyStyle();
}

// m_grid and m_empty are created inside m_content, so the class must declare m_content before
// them: members are initialised in declaration order.
CellGridSection::CellGridSection(QWidget* parent)
    : QWidget(parent), m_header(new QToolButton(this)), m_content(new QWidget(this)),
      m_grid(new QGridLayout(m_content)), m_empty(new QLabel(m_content)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_header->setObjectName(QStringLiteral("CellVoltagesHeader"));
    m_header->setText(QStringLiteral("Cell Voltages"));
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setArrowType(Qt::RightArrow);
    m_header->setAutoRaise(true);
    m_header->setCheckable(true);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setAccessibleName(QStringLiteral("Cell Voltages"));
    m_header->setAccessibleDescription(QStringLiteral("collapsed"));
    QFont f = m_header->font();
    f.setBold(true);
    m_header->setFont(f);
    connect(m_header, &QToolButton::toggled, this, &CellGridSection::setExpanded);
    layout->addWidget(m_header);
    m_content->setObjectName(QStringLiteral("CellVoltagesGrid"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(6);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setObjectName(QStringLiteral("CellGridEmpty"));
    setTextColor(m_empty, dashboardColors::kGrey);
    // Row 0 is kept for the message, across both columns; setGrid() places tiles from row 1 on.
    m_grid->addWidget(m_empty, 0, 0, 1, 2);
    m_content->hide();
    layout->addWidget(m_content);
}

// Called from code, setChecked() emits toggled and runs this method again, nested. The header
// matches by then, so the inner call skips setChecked() and the outer one repeats the same
// assignments. After a click the header already matches.
void CellGridSection::setExpanded(bool expanded) {
    if (m_header->isChecked() != expanded)
        m_header->setChecked(expanded);
    m_expanded = expanded;
    m_header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_header->setAccessibleDescription(expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    m_content->setVisible(expanded);
}

// The label keeps its last text while hidden, so the tile list decides whether there is a message
// to report.
QString CellGridSection::emptyText() const {
    return m_tiles.isEmpty() ? m_empty->text() : QString();
}

// Grows or shrinks the pool at its end and refills the tiles in place, so the remaining ones keep
// their positions. A pointer from tiles() is valid until the grid shrinks past that tile.
void CellGridSection::setGrid(const detail::CellGrid& grid) {
    while (m_tiles.size() > grid.tiles.size())
        delete m_tiles.takeLast();
    while (m_tiles.size() < grid.tiles.size()) {
        auto* tile = new CellTileWidget(m_content);
        const int i = int(m_tiles.size());
        // Two tiles to a row below the message: index 0 goes to row 1, column 0, and index 3 to
        // row 2, column 1.
        m_grid->addWidget(tile, 1 + i / 2, i % 2);
        m_tiles << tile;
    }
    for (qsizetype i = 0; i < grid.tiles.size(); ++i)
        m_tiles.at(i)->setTile(grid.tiles.at(i));
    m_empty->setText(grid.emptyText);
    m_empty->setVisible(grid.tiles.isEmpty());
}

namespace detailIcons {
namespace {
// Takes a plain function pointer, so the drawing lambdas cannot capture the colour and read it
// from the painter's pen. They work in a 24 by 24 square; at 48 pixels the scale of 2 turns the
// 2-unit pen into 4 pixels.
QIcon drawn(const QColor& color, void (*paint)(QPainter&)) {
    QIcon icon;
    for (const int size : {24, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        paint(p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
} // namespace

QIcon bell(const QColor& color) {
    return drawn(color, [](QPainter& p) {
        QPainterPath path;
        path.moveTo(5, 17);
        path.lineTo(19, 17);
        path.lineTo(17.5, 15);
        path.lineTo(17.5, 10.5);
        path.cubicTo(17.5, 7, 15, 4.5, 12, 4.5);
        path.cubicTo(9, 4.5, 6.5, 7, 6.5, 10.5);
        path.lineTo(6.5, 15);
        path.closeSubpath();
        p.setBrush(p.pen().color());
        p.drawPath(path);
        p.drawLine(QPointF(12, 2.5), QPointF(12, 4.5));
        // Arc angles are in sixteenths of a degree, counter-clockwise from three o'clock: from
        // 180, a sweep of 180 draws the lower half.
        p.drawArc(QRectF(10, 17.5, 4, 3.5), 180 * 16, 180 * 16);
    });
}

QIcon sliders(const QColor& color) {
    return drawn(color, [](QPainter& p) {
        // The pairs hold y first, then the knob's x.
        for (const auto& [y, x] : {std::pair{6.0, 15.0}, std::pair{12.0, 8.0}, std::pair{18.0, 13.0}}) {
            p.drawLine(QPointF(3, y), QPointF(21, y));
            p.setBrush(p.pen().color());
            p.drawEllipse(QPointF(x, y), 2.2, 2.2);
            p.setBrush(Qt::NoBrush);
        }
    });
}

QIcon systemUpdate(const QColor& color) {
    return drawn(color, [](QPainter& p) {
        p.drawRoundedRect(QRectF(6, 2, 12, 20), 2, 2);
        // The shaft and both strokes of the arrowhead end at (12, 15).
        p.drawLine(QPointF(12, 7), QPointF(12, 15));
        p.drawLine(QPointF(9, 12), QPointF(12, 15));
        p.drawLine(QPointF(15, 12), QPointF(12, 15));
    });
}
} // namespace detailIcons
