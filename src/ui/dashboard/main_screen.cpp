#include "ui/dashboard/main_screen.h"

#include "core/dashboard/main_screen_state.h"
#include "core/platform/logging.h"
#include "ui/app/app_bar.h"
#include "ui/app/busy_indicator.h"
#include "ui/app/icons.h"
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/overview_tile.h"
#include "ui/dashboard/summary_panel.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QCoro/QCoroSignal>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace {
constexpr double kPullThreshold = 90.0;

// The framed demo box, drawn from the current palette so it follows theme changes.
class DemoBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1));
        p.setBrush(palette().color(QPalette::AlternateBase));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

QLabel* makeLabel(const QString& text, QWidget* parent, bool bold = false, bool italic = false) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(bold);
    f.setItalic(italic);
    label->setFont(f);
    return label;
}
} // namespace

MainScreen::MainScreen(MainScreenState* state, AnimationClock* clock, QWidget* parent)
    : QWidget(parent), m_state(state), m_clock(clock), m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("MainScreen"));
    m_state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new AppBar(QStringLiteral("Zelvion-BMS"), this);
    QToolButton* home =
        bar->setLeading(Icons::home(Qt::white), QStringLiteral("Home"), QStringLiteral("HomeButton"));
    QToolButton* settings = bar->addAction(Icons::settings(Qt::white), QStringLiteral("Settings"),
                                           QStringLiteral("SettingsButton"));
    connect(home, &QToolButton::clicked, m_state, &MainScreenState::goHome);
    connect(settings, &QToolButton::clicked, m_state, [this] { m_state->openSettings(); });
    layout->addWidget(bar);
    layout->addWidget(m_pages, 1);

    // The grid goes into the page stack first, while empty, so that it is the current page
    // without being laid out before the window has its size.
    buildGridPage();
    m_loadingPage = BusyIndicator::loadingPage(QStringLiteral("LoadingPage"), m_pages);
    m_pages->addWidget(m_loadingPage);

    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, &MainScreen::refresh);

    // Like a frame: many state changes in one turn of the event loop redraw once.
    connect(m_state, &MainScreenState::changed, this, [this] {
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_rebuildPending)
                    rebuild();
            },
            Qt::QueuedConnection);
    });
    m_state->start(); // loads the settings first, so the first frame already shows the right page
    rebuild();
}

void MainScreen::buildEmptyPage() {
    m_emptyPage = new QWidget(m_pages);
    m_emptyPage->setObjectName(QStringLiteral("EmptyPage"));
    auto* layout = new QVBoxLayout(m_emptyPage);
    layout->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    m_emptyTile = new SystemOverviewTile(m_clock, m_emptyPage);
    connect(m_emptyTile, &SystemOverviewTile::toggled, m_state, &MainScreenState::setSummaryPanelExpanded);
    layout->addWidget(m_emptyTile);
    layout->addStretch(1);

    auto* center = new QWidget(m_emptyPage);
    center->setObjectName(QStringLiteral("EmptyMessage"));
    center->setMaximumWidth(500);
    center->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* col = new QVBoxLayout(center);
    col->setSpacing(8);
    QLabel* title = makeLabel(QStringLiteral("No batteries configured."), center, true);
    title->setObjectName(QStringLiteral("EmptyTitle"));
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.25);
    title->setFont(tf);
    col->addWidget(title);
    col->addWidget(makeLabel(QStringLiteral("Go to Settings to add your battery's Device ID."), center));
    col->addSpacing(12);

    auto* box = new DemoBox(center);
    box->setObjectName(QStringLiteral("DemoBox"));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(20, 16, 20, 16);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(makeLabel(QStringLiteral("🧪 Demo Access"), box, true));
    boxLayout->addWidget(
        makeLabel(QStringLiteral("To try the app without a battery, use one of these Device IDs:"), box));
    m_demoFirst = makeLabel(QString(), box);
    m_demoFirst->setObjectName(QStringLiteral("DemoFirstHome"));
    m_demoFirst->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_demoSecond = makeLabel(QString(), box);
    m_demoSecond->setObjectName(QStringLiteral("DemoSecondHome"));
    m_demoSecond->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxLayout->addWidget(m_demoFirst);
    boxLayout->addWidget(m_demoSecond);
    boxLayout->addWidget(
        makeLabel(QStringLiteral("These are live JK\u2011BMS batteries running in 2 different homes."), box,
                  false, true));
    col->addWidget(box);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(center, 100);
    centred->addStretch(1);
    layout->addLayout(centred);
    layout->addStretch(2);

    const QStringList codes = m_state->demoCodes();
    m_demoFirst->setText(QStringLiteral("🏠 1st Home: ") + codes.value(0));
    m_demoSecond->setText(QStringLiteral("🏠 2nd Home: ") + codes.value(1) + QStringLiteral(" and ") +
                          codes.value(2));
    m_pages->addWidget(m_emptyPage);
}

void MainScreen::buildGridPage() {
    m_gridPage = new QWidget(m_pages);
    m_gridPage->setObjectName(QStringLiteral("GridPage"));
    m_pages->addWidget(m_gridPage);
    auto* outer = new QVBoxLayout(m_gridPage);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The System Overview stays on top; only the cards below it scroll.
    auto* tileRow = new QVBoxLayout;
    tileRow->setContentsMargins(kSpacing, kSpacing, kSpacing, 0);
    m_gridTile = new SystemOverviewTile(m_clock, m_gridPage);
    connect(m_gridTile, &SystemOverviewTile::toggled, m_state, &MainScreenState::setSummaryPanelExpanded);
    tileRow->addWidget(m_gridTile);
    outer->addLayout(tileRow);
    m_scroll = new QScrollArea(m_gridPage);
    m_scroll->setObjectName(QStringLiteral("BatteryGrid"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gridHost = new QWidget(m_scroll);
    m_gridHost->setObjectName(QStringLiteral("BatteryGridHost"));
    auto* col = new QVBoxLayout(m_gridHost);
    col->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    col->setSpacing(kSpacing);
    m_grid = new QGridLayout;
    m_grid->setSpacing(kSpacing);
    col->addLayout(m_grid);
    col->addStretch(1);
    m_scroll->setWidget(m_gridHost);
    outer->addWidget(m_scroll);

    // Only what is in view animates.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MainScreen::updateOnScreen);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &MainScreen::updateOnScreen);

    // Pull-to-refresh: wheel or touchpad past the top, or dragging the grid down.
    m_scroll->viewport()->installEventFilter(this);
    m_refreshIndicator = new BusyIndicator(32, m_gridPage);
    m_refreshIndicator->setObjectName(QStringLiteral("RefreshIndicator"));
    m_refreshIndicator->setAccessibleName(QStringLiteral("Refreshing"));
    m_refreshIndicator->hide();
}

void MainScreen::rebuild() {
    m_rebuildPending = false;
    ZLOG(lcDashboard, QStringLiteral("[Build] _isSummaryPanelExpanded value when building: %1")
                          .arg(boolText(m_state->isSummaryPanelExpanded())));
    ZLOG(lcDashboard, QStringLiteral("[Build] _openOverviewOnStartup value when building: %1")
                          .arg(boolText(m_state->openOverviewOnStartup())));
    const int n = m_state->batteryCount();
    if (n == 0) {
        if (!m_emptyPage)
            buildEmptyPage(); // built on first need: its emoji font is costly to load
        m_pages->setCurrentWidget(m_emptyPage);
    } else if (n == 1 && m_state->routeName() == QLatin1String("/")) {
        m_pages->setCurrentWidget(m_loadingPage);
    } else {
        m_pages->setCurrentWidget(m_gridPage);
        m_gridTile->setVisible(n > 1);
        syncCards();
    }
    updateOverviewTiles();
}

void MainScreen::updateOverviewTiles() {
    ZLOG(lcDashboard, QStringLiteral("[buildSummaryExpansionTile] Building with _isSummaryPanelExpanded: %1")
                          .arg(boolText(m_state->isSummaryPanelExpanded())));
    SystemOverviewTile* tile =
        m_emptyPage && m_pages->currentWidget() == m_emptyPage ? m_emptyTile : m_gridTile;
    tile->setExpanded(m_state->isSummaryPanelExpanded());
    // Closed too: what the tile holds is what it shows when opened and what a screen reader
    // hears meanwhile. Its strip does not move while it is closed.
    tile->panel()->setSummary(m_state->summary(), m_state->gridVoltageLabel());
    tile->setTodayLine(m_state->bankTodayLine());
    updateOnScreen();
}

void MainScreen::syncCards() {
    const int n = m_state->batteryCount();
    // The first frame is drawn before the cards out of view are made: start-up shows the
    // dashboard sooner, and the grid keeps their room so that nothing moves when they come.
    const int wanted = m_painted ? n : std::min(n, firstFrameCardBudget());
    bool relayout = false;
    while (m_cards.size() > wanted) {
        delete m_cards.takeLast();
        relayout = true;
    }
    while (m_cards.size() < wanted) {
        auto* card = new BatteryCard(m_gridHost, m_clock);
        const int position = int(m_cards.size());
        card->setObjectName(QStringLiteral("BatteryCard_%1").arg(position));
        connect(card, &BatteryCard::clicked, m_state, [this, position] { m_state->openDetail(position); });
        card->installEventFilter(this); // pulling down starts on a card as well as between them
        m_cards.append(card);
        relayout = true;
    }
    for (int i = 0; i < m_cards.size(); ++i)
        m_cards[i]->setContent(m_state->cardContent(i));
    const int columns = columnsFor(width());
    if (relayout || columns != m_columns || m_reservedRows != rowsFor(n, columns))
        layoutCards();
}

void MainScreen::layoutCards() {
    m_columns = columnsFor(width());
    for (BatteryCard* card : m_cards)
        m_grid->removeWidget(card);
    for (int i = 0; i < m_cards.size(); ++i)
        m_grid->addWidget(m_cards[i], i / m_columns, i % m_columns);
    for (int c = 0; c < 2; ++c)
        m_grid->setColumnStretch(c, c < m_columns ? 1 : 0);
    // Rows keep the height of every battery's card, made yet or not. A row with no card gets
    // no spacing from the grid, so it holds that too.
    const int rows = rowsFor(m_state->batteryCount(), m_columns);
    const int filledRows = rowsFor(int(m_cards.size()), m_columns);
    for (int r = 0; r < std::max(rows, m_reservedRows); ++r)
        m_grid->setRowMinimumHeight(r, r >= rows        ? 0
                                       : r < filledRows ? BatteryCard::kHeight
                                                        : BatteryCard::kHeight + kSpacing);
    m_reservedRows = rows;
    QMetaObject::invokeMethod(this, &MainScreen::updateOnScreen, Qt::QueuedConnection);
}

int MainScreen::firstFrameCardBudget() const {
    // Before it is shown the screen may not have its final size: the window can be no larger
    // than the screen it opens on.
    const QWidget* w = window();
    QSize area = w->size().expandedTo(size());
    if (const QScreen* screen = w->screen())
        area = area.expandedTo(screen->availableSize());
    const int columns = columnsFor(area.width());
    return (area.height() / (BatteryCard::kHeight + kSpacing) + 1) * columns;
}

void MainScreen::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_painted)
        return;
    m_painted = true;
    // After this frame is on screen.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_cards.size() < m_state->batteryCount())
                syncCards();
        },
        Qt::QueuedConnection);
}

void MainScreen::updateOnScreen() {
    const QRect view(QPoint(0, m_scroll->verticalScrollBar()->value()), m_scroll->viewport()->size());
    for (BatteryCard* card : std::as_const(m_cards))
        card->setOnScreen(card->geometry().intersects(view));
    const bool tileOnScreen = m_gridTile->isVisible() && m_gridTile->isExpanded();
    m_gridTile->panel()->powerFlow()->setOnScreen(tileOnScreen);
    m_gridTile->panel()->socGauge()->setOnScreen(tileOnScreen);
}

void MainScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int columns = columnsFor(width());
    if (columns != m_columns && !m_cards.isEmpty())
        layoutCards();
    m_columns = columns;
    if (m_refreshIndicator)
        m_refreshIndicator->move((m_gridPage->width() - m_refreshIndicator->width()) / 2, 12);
    updateOnScreen();
}

bool MainScreen::eventFilter(QObject* watched, QEvent* event) {
    // The viewport sees the gaps between the cards; each card is watched too, since a card keeps
    // its own presses. Positions are global: a move reaches both a card and, passed on, the
    // viewport, and is measured the same from either.
    if (watched != m_scroll->viewport() && !m_cards.contains(watched))
        return QWidget::eventFilter(watched, event);
    const bool atTop = m_scroll->verticalScrollBar()->value() == m_scroll->verticalScrollBar()->minimum();
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 2 : wheel->pixelDelta().y();
        if (atTop && dy > 0) {
            pullBy(dy);
            if (wheel->phase() == Qt::ScrollEnd || wheel->phase() == Qt::NoScrollPhase)
                endPull();
            return true;
        }
        if (wheel->phase() == Qt::ScrollEnd)
            endPull();
        m_pull = 0;
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && atTop) {
            m_dragStart = mouse->globalPosition().toPoint();
            m_dragging = true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            // A card tells a click from a drag by the platform's drag distance itself.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_pull = 0;
            pullBy(mouse->globalPosition().y() - m_dragStart.y());
        }
        break;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            endPull();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainScreen::pullBy(double pixels) {
    m_pull = qMax(0.0, m_pull + pixels);
    if (m_pull >= kPullThreshold) {
        m_pull = 0;
        m_dragging = false;
        refresh();
    }
}

void MainScreen::endPull() {
    m_pull = 0;
}

void MainScreen::setRefreshing(bool on) {
    m_refreshing = on;
    m_refreshIndicator->move((m_gridPage->width() - m_refreshIndicator->width()) / 2, 12);
    m_refreshIndicator->setVisible(on);
    m_refreshIndicator->raise();
}

void MainScreen::refresh() {
    if (m_refreshing || m_state->batteryCount() == 0)
        return;
    if (m_state->isFetching())
        return; // a cycle is already running: the gesture ends at once
    setRefreshing(true);
    QPointer<MainScreen> self(this);
    // The cycle runs to its end; the indicator goes when it signals so.
    connect(
        m_state, &MainScreenState::cycleFinished, this, [this] { setRefreshing(false); },
        Qt::SingleShotConnection);
    m_state->refresh();
    if (self && !m_state->isFetching())
        setRefreshing(false);
}
