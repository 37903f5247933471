/*
 * Builds the bar as a row of three parts: left buttons, title, right buttons, with the two sides
 * held at equal widths. Buttons and added widgets go into the side layouts. Colours follow the
 * bar's palette: a palette change runs applyColors(), which recolours the labels and tool buttons,
 * while paintEvent() fills the background from the same palette.
 */
#include "ui/app/app_bar.h"

#include "core/platform/navigator.h"
#include "ui/app/icons.h"
#include "ui/app/theme.h"
#include <QHBoxLayout>

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

AppBar::AppBar(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AppBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    m_leading = new QHBoxLayout;
    m_actions = new QHBoxLayout;
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("AppBarTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setAccessibleName(title);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    // Equal room left and right keeps the title centred whatever the buttons are.
    auto* left = new QWidget(this);
    left->setLayout(m_leading);
    auto* right = new QWidget(this);
    right->setLayout(m_actions);
    m_left = left;
    m_right = right;
    m_leading->setContentsMargins(0, 0, 0, 0);
    m_actions->setContentsMargins(0, 0, 0, 0);
    // The leading side keeps its stretch last and the actions side keeps it first, which pushes
    // the buttons to the outer edges.
    m_leading->addStretch();
    m_actions->addStretch();
    left->setFixedWidth(120);
    right->setFixedWidth(120);
    row->addWidget(left);
    row->addWidget(m_title, 1);
    row->addWidget(right);
    applyColors();
}

void AppBar::applyColors() {
    // Only the children's palettes are set here, not the bar's own, so a call from changeEvent()
    // does not start another palette change on the bar.
    const QColor fg = appTheme::appBarForeground(appTheme::isDark(QWidget::palette()));
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, fg);
    p.setColor(QPalette::ButtonText, fg);
    m_title->setPalette(p);
    // The search is recursive, so buttons inside a widget given to addActionWidget() are
    // recoloured too.
    for (QToolButton* b : findChildren<QToolButton*>())
        b->setPalette(p);
    for (QLabel* l : findChildren<QLabel*>())
        l->setPalette(p);
}

void AppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), appTheme::appBarBackground(appTheme::isDark(palette())));
}

void AppBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

QToolButton* AppBar::makeButton(const QIcon& icon, const QString& tooltip, const QString& objectName) {
    auto* b = new QToolButton(this);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    // applyColors() does not run for a new button, so it takes the current colours from the title.
    b->setPalette(m_title->palette());
    return b;
}

QToolButton* AppBar::setLeading(const QIcon& icon, const QString& tooltip, const QString& objectName) {
    auto* b = makeButton(icon, tooltip, objectName);
    // Inserts before the closing stretch: with the stretch alone, count() is 1 and the button
    // lands at index 0.
    m_leading->insertWidget(m_leading->count() - 1, b);
    return b;
}

QToolButton* AppBar::addAction(const QIcon& icon, const QString& tooltip, const QString& objectName) {
    auto* b = makeButton(icon, tooltip, objectName);
    m_actions->addWidget(b);
    return b;
}

void AppBar::addActionWidget(QWidget* widget) {
    widget->setParent(this);
    m_actions->addWidget(widget);
    applyColors();
    // A hint of 180 sets both sides to 180; a hint of 90 gives 120.
    const int width = std::max(120, m_actions->sizeHint().width());
    m_left->setFixedWidth(width);
    m_right->setFixedWidth(width);
}

AppBar* AppBar::withWayBack(const QString& title, Navigator& navigator, QWidget* parent) {
    auto* bar = new AppBar(title, parent);
    // Read once and captured, so the icon and the click action agree even if the stack changes
    // later. StackNavigator answers for the page under construction while its factory runs.
    const bool canGoBack = navigator.canPop();
    QToolButton* leading =
        canGoBack
            ? bar->setLeading(Icons::back(Qt::white), QStringLiteral("Back"), QStringLiteral("BackButton"))
            : bar->setLeading(Icons::home(Qt::white), QStringLiteral("Home"), QStringLiteral("HomeButton"));
    connect(leading, &QToolButton::clicked, bar, [&navigator, canGoBack] {
        if (canGoBack)
            navigator.pop();
        else
            navigator.replace(PageRequest::route(routes::home));
    });
    return bar;
}
