/*
 * Builds the widgets of the battery screen once and afterwards only refills them from
 * BatteryDetailPageState. Each change of the state requests a redraw through m_redraw, and
 * redraw() picks the loading, waiting or connected page and updates the texts that page needs.
 * Section rows are paired with their data by position alone, so building and refilling must walk
 * the sections in the same order. The history charts are optional, can be added after construction
 * and reload on a slower rhythm than the rest. Scrolling and resizing separately tell the gauge
 * and the flow strip whether they are in view.
 */
#include "ui/detail/battery_detail_page.h"

#include "core/detail/battery_detail_page_state.h"
#include "core/detail/detail_format.h"
#include "core/telemetry/estimators.h"
#include "ui/app/app_bar.h"
#include "ui/app/busy_indicator.h"
#include "ui/app/icons.h"
#include "ui/detail/detail_widgets.h"
#include "ui/detail/energy_section.h"
#include "ui/history/history_view.h"
#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kGaugeSize = 220;
constexpr int kColumnWidth = 640;

// Changes one role in a copy of the widget's own palette, so its other colours stay as they were.
void setColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

void setFontStyle(QLabel* label, bool bold, bool italic, double scale = 1.0) {
    QFont f = label->font();
    f.setBold(bold);
    f.setItalic(italic);
    if (scale != 1.0)
        f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
}

// Rows of a list of sections, in order; builds one card per section into `layout`.
QList<ValueRow*> addSectionCards(const QList<detail::Section>& sections, QVBoxLayout* layout,
                                 QWidget* parent) {
    // One flat list across all cards, section by section; updateRows() depends on this order to
    // find the row for each value.
    QList<ValueRow*> rows;
    for (const detail::Section& section : sections) {
        auto* card = new SectionCard(section.title, parent);
        for (const detail::SectionRow& r : section.rows) {
            auto* row = new ValueRow(r.heading, card);
            row->setTexts(r.label, r.value);
            card->body()->addWidget(row);
            rows << row;
        }
        layout->addWidget(card);
    }
    return rows;
}

void updateRows(const QList<detail::Section>& sections, const QList<ValueRow*>& rows) {
    // The index runs on across sections: with sections of three and two rows, the second section
    // fills rows 3 and 4. Surplus data is ignored, and rows without data keep their old texts.
    // Headings and card titles are not touched here.
    qsizetype i = 0;
    for (const detail::Section& section : sections)
        for (const detail::SectionRow& r : section.rows)
            if (i < rows.size())
                rows.at(i++)->setTexts(r.label, r.value);
}
} // namespace

BatteryDetailPage::BatteryDetailPage(BatteryDetailPageState* state, AnimationClock* clock, QWidget* parent)
    : QWidget(parent), m_state(state), m_clock(clock) {
    setObjectName(QStringLiteral("BatteryDetailPage"));
    // As a child of the page the state is deleted with it, so the caller must not delete it as
    // well.
    m_state->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new AppBar(QString(), this);
    // The label is looked up by object name and used at once, so this name has to match the one
    // AppBar gives its title.
    m_titleLabel = bar->findChild<QLabel*>(QStringLiteral("AppBarTitle"));
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(14);
    m_titleLabel->setFont(titleFont);
    QToolButton* home =
        bar->setLeading(Icons::home(Qt::white), QStringLiteral("Home"), QStringLiteral("HomeButton"));
    m_bell = bar->addAction(detailIcons::bell(QColor(dashboardColors::kRed)),
                            QStringLiteral("Upgrade Firmware"), QStringLiteral("UpgradeBell"));
    // Hidden until redraw() learns from the state that an update is available.
    m_bell->hide();
    QToolButton* settings = bar->addAction(Icons::settings(Qt::white), QStringLiteral("Settings"),
                                           QStringLiteral("SettingsButton"));
    connect(home, &QToolButton::clicked, m_state, &BatteryDetailPageState::goHome);
    connect(m_bell, &QToolButton::clicked, m_state, [this] { m_state->openUpgrade(true); });
    connect(settings, &QToolButton::clicked, m_state, [this] { m_state->openSettings(); });
    layout->addWidget(bar);

    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    m_loadingPage = BusyIndicator::loadingPage(QStringLiteral("LoadingView"), m_pages);
    m_pages->addWidget(m_loadingPage);

    m_waitingPage = new QWidget(m_pages);
    m_waitingPage->setObjectName(QStringLiteral("NotConnectedView"));
    auto* waitingLayout = new QVBoxLayout(m_waitingPage);
    // With the equal stretch after the labels, this keeps the waiting text in the middle of the
    // page's height.
    waitingLayout->addStretch(1);
    m_waitingText = addLabel(waitingLayout, QStringLiteral("WaitingText"), Qt::AlignCenter);
    setColor(m_waitingText, dashboardColors::kGrey);
    m_notConnectedSince = addLabel(waitingLayout, QStringLiteral("NotConnectedSince"), Qt::AlignCenter);
    setColor(m_notConnectedSince, dashboardColors::kRed);
    waitingLayout->addStretch(1);
    m_pages->addWidget(m_waitingPage);

    // Has to precede showHistory(), which puts its card into the host widget created here and may
    // call redraw(), which touches nearly every widget of the page.
    buildConnectedView();
    // The history's charts, whichever process records it.
    showHistory(m_state->historyPath());

    // Like a frame: many state changes in one turn of the event loop redraw once.
    connect(m_state, &BatteryDetailPageState::changed, this, [this] { m_redraw.request(); });
    // Started after the connection, so that a change reported during the start is not missed. The
    // direct redraw() then fills the page at once instead of waiting for a requested one.
    m_state->start();
    redraw();
}

BatteryDetailPage::~BatteryDetailPage() = default;

QLabel* BatteryDetailPage::addLabel(QVBoxLayout* layout, const QString& objectName, Qt::Alignment alignment) {
    // The parent comes from the layout, so the layout must already be installed on a widget when a
    // label is added; otherwise the label would have no parent.
    auto* label = new QLabel(layout->parentWidget());
    label->setObjectName(objectName);
    label->setAlignment(alignment);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

void BatteryDetailPage::buildConnectedView() {
    // Widgets are added to the column in the order they appear on screen, from top to bottom.
    // Values that depend on the battery stay empty until redraw() sets them.
    m_connectedPage = new QScrollArea(m_pages);
    m_connectedPage->setObjectName(QStringLiteral("ConnectedView"));
    // The content follows the width of the viewport, so long texts wrap instead of forcing the
    // page to scroll sideways.
    m_connectedPage->setWidgetResizable(true);
    m_connectedPage->setFrameShape(QFrame::NoFrame);
    auto* outer = new QWidget;
    auto* outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(12, 8, 12, 16);
    auto* column = new QWidget(outer);
    column->setMaximumWidth(kColumnWidth);
    outerLayout->addWidget(column);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    // Last update, at the right edge.
    auto* updateBlock = new QWidget(column);
    auto* updateLayout = new QVBoxLayout(updateBlock);
    updateLayout->setContentsMargins(0, 0, 0, 0);
    updateLayout->setSpacing(0);
    QLabel* caption = addLabel(updateLayout, QStringLiteral("LastUpdateCaption"), Qt::AlignRight);
    caption->setText(QStringLiteral("Last update:"));
    m_lastUpdateTime = addLabel(updateLayout, QStringLiteral("LastUpdateTime"), Qt::AlignRight);
    m_lastUpdateText = addLabel(updateLayout, QStringLiteral("LastUpdateText"), Qt::AlignRight);
    m_dataAge = addLabel(updateLayout, QStringLiteral("DataAge"), Qt::AlignRight);
    setFontStyle(m_dataAge, false, false, 0.85);
    // The caption and the time share one small grey style; the text below them is set apart in
    // bold red.
    for (QLabel* l : {caption, m_lastUpdateTime}) {
        setColor(l, dashboardColors::kGrey);
        setFontStyle(l, false, false, 0.85);
    }
    setColor(m_lastUpdateText, dashboardColors::kRed);
    setFontStyle(m_lastUpdateText, true, false, 0.85);
    col->addWidget(updateBlock);

    m_gauge = makeCardSocGauge(true, 0, column);
    m_gauge->setObjectName(QStringLiteral("DetailSocGauge"));
    m_gauge->setLabelLimited(false);
    m_gauge->setFixedSize(kGaugeSize, kGaugeSize);
    col->addWidget(m_gauge, 0, Qt::AlignHCenter);

    m_powerFlow = new PowerFlowIndicator(column, m_clock);
    m_powerFlow->setObjectName(QStringLiteral("DetailPowerFlow"));
    col->addWidget(m_powerFlow);

    auto* estimateBlock = new QWidget(column);
    auto* estimateLayout = new QVBoxLayout(estimateBlock);
    estimateLayout->setContentsMargins(0, 0, 0, 0);
    estimateLayout->setSpacing(2);
    m_estimateHeading = addLabel(estimateLayout, QStringLiteral("EstimateHeading"), Qt::AlignCenter);
    setColor(m_estimateHeading, dashboardColors::kGrey);
    m_estimate = addLabel(estimateLayout, QStringLiteral("EstimateText"), Qt::AlignCenter);
    setFontStyle(m_estimate, true, false, 1.1);
    col->addWidget(estimateBlock);

    // Called with empty figures just to obtain the titles and rows. The section functions must
    // therefore return the same rows in the same order whatever the data, or later values would
    // land beside the wrong row.
    m_upperRows = addSectionCards(detail::unitAndCellSections({}, {}), col, column);
    auto* cellsCard = new SectionCard(QStringLiteral("Cells Voltages"), column);
    m_cells = new CellGridSection(cellsCard);
    cellsCard->body()->addWidget(m_cells);
    col->addWidget(cellsCard);
    // What went in and out day by day, beside the history it is read from.
    if (m_state->energy())
        col->addWidget(new EnergySection(m_state->energy(), column));
    // An empty, hidden host holds the place of the history between the energy section and the
    // lower cards, so that charts added later by showHistory() still appear here.
    m_historyHost = new QWidget(column);
    auto* historyLayout = new QVBoxLayout(m_historyHost);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    m_historyHost->setVisible(false);
    col->addWidget(m_historyHost);
    // Kept in a list apart from the upper rows, because each list is refilled from its own section
    // function and counts from zero.
    m_lowerRows = addSectionCards(detail::capacityAndTemperatureSections({}), col, column);

    m_parametersButton = new QPushButton(QStringLiteral("Check Parameters"), column);
    m_parametersButton->setObjectName(QStringLiteral("CheckParametersButton"));
    connect(m_parametersButton, &QPushButton::clicked, m_state, [this] { m_state->openParameters(); });
    col->addWidget(m_parametersButton, 0, Qt::AlignHCenter);

    auto* errorsCard = new SectionCard(QStringLiteral("Errors"), column);
    m_errors = new ValueRow(false, errorsCard);
    m_errors->setObjectName(QStringLiteral("ErrorsRow"));
    errorsCard->body()->addWidget(m_errors);
    col->addWidget(errorsCard);

    auto* firmwareLayout = new QVBoxLayout;
    col->addLayout(firmwareLayout);
    m_firmware = new QLabel(column);
    m_firmware->setObjectName(QStringLiteral("FirmwareLine"));
    setColor(m_firmware, dashboardColors::kGrey);
    setFontStyle(m_firmware, false, true, 0.85);
    firmwareLayout->addWidget(m_firmware, 0, Qt::AlignLeft);

    m_upgradeButton = new QPushButton(QStringLiteral("Upgrade Firmware"), column);
    m_upgradeButton->setObjectName(QStringLiteral("UpgradeFirmwareButton"));
    // As tall as the buttons of the other screens, with room around the text.
    for (QPushButton* b : {m_parametersButton, m_upgradeButton}) {
        b->setMinimumSize(200, 36);
        b->setCursor(Qt::PointingHandCursor);
    }
    // Sets the icons of both buttons, so it can run only once both exist.
    applyButtonIcons();
    connect(m_upgradeButton, &QPushButton::clicked, m_state, [this] { m_state->openUpgrade(false); });
    col->addWidget(m_upgradeButton, 0, Qt::AlignHCenter);
    // Takes up spare height at the end, which keeps the content together at the top of a tall
    // window.
    col->addStretch(1);

    // The scroll area takes ownership of the content, which was created without a parent.
    m_connectedPage->setWidget(outer);
    m_pages->addWidget(m_connectedPage);
    // Scrolled out of view, the strip stops ticking and the needle skips its animation.
    connect(m_connectedPage->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &BatteryDetailPage::updateOnScreen);
}

// The buttons' icons are drawn in the button text's colour, so they follow the theme.
void BatteryDetailPage::applyButtonIcons() {
    const QColor color = palette().color(QPalette::ButtonText);
    m_parametersButton->setIcon(detailIcons::sliders(color));
    m_upgradeButton->setIcon(detailIcons::systemUpdate(color));
}

void BatteryDetailPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive while the page is still being built. The upgrade button is
    // created after the parameters button, so this one check covers both.
    if (event->type() == QEvent::PaletteChange && m_upgradeButton)
        applyButtonIcons();
}

void BatteryDetailPage::updateOnScreen() {
    // Both rectangles are compared in viewport coordinates, where scrolling moves a widget's
    // origin. With a viewport 500 high, a gauge 220 high whose top has moved to -300 ends at -80
    // and is off screen; with its top at -100 it still counts as shown, since any overlap is
    // enough.
    const QRect viewport = m_connectedPage->viewport()->rect();
    for (QWidget* w : {static_cast<QWidget*>(m_powerFlow), static_cast<QWidget*>(m_gauge)}) {
        const QRect shown(w->mapTo(m_connectedPage->viewport(), QPoint(0, 0)), w->size());
        const bool onScreen = viewport.intersects(shown);
        if (w == m_powerFlow)
            m_powerFlow->setOnScreen(onScreen);
        else
            m_gauge->setOnScreen(onScreen);
    }
}

void BatteryDetailPage::showHistory(const QString& historyPath) {
    // The page holds at most one history view: once it exists, further calls change nothing, even
    // with another path. An empty path leaves the way open for a later call.
    if (m_history || historyPath.isEmpty())
        return;
    // The card comes first because the view needs it as its parent; if no view can be created, the
    // card is deleted again and the host stays hidden.
    auto* card = new SectionCard(QStringLiteral("History"), m_historyHost);
    m_history = HistoryView::create(historyPath, card);
    if (!m_history) { // no chart module: no history section
        delete card;
        return;
    }
    m_history->setObjectName(QStringLiteral("HistoryView"));
    card->body()->addWidget(m_history);
    m_historyHost->layout()->addWidget(card);
    m_historyHost->setVisible(true);
    // Zero means not loaded yet, so the next redraw that reaches the connected page loads the
    // charts without waiting for the interval.
    m_historyLoadedAt = 0;
    redraw();
}

void BatteryDetailPage::redrawNow() {
    redraw();
}

void BatteryDetailPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Both results depend on the size: how much of the title fits, and which widgets lie inside
    // the viewport.
    updateTitle();
    updateOnScreen();
}

void BatteryDetailPage::updateTitle() {
    // Four pixels are kept spare, and the floor of 40 covers a label that is still very narrow: a
    // width of 200 gives 196, a width of 30 gives 40. The shortened text is for display only; the
    // full title stays in m_title, the accessible name and the tool tip.
    const int width = std::max(40, m_titleLabel->width() - 4);
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideRight, width));
    m_titleLabel->setAccessibleName(m_title);
    m_titleLabel->setToolTip(m_title);
}

void BatteryDetailPage::redraw() {
    // Reported on every redraw, whether it was requested through m_redraw or called directly, as
    // redrawNow() does.
    m_redraw.done();
    const BatteryDetailPageState& s = *m_state;
    m_title = detail::pageTitle(s.batteryConfig(), s.isLoadingConfig());
    setWindowTitle(m_title);
    updateTitle();
    // Set before the early returns below, so the bell is right on the loading and waiting pages
    // too.
    m_bell->setVisible(s.firmwareUpdateAvailable());

    // Loading is tested before the connection, so the spinner wins while both would apply. Pages
    // that are not chosen keep their last texts.
    if (s.isLoadingConfig()) {
        m_pages->setCurrentWidget(m_loadingPage);
        return;
    }
    const telemetry::Figures& data = s.sensorData();
    if (!s.isConnected()) {
        m_waitingText->setText(detail::waitingText(s.connectTimedOut(), s.hasValidData()));
        const QString& sinceText = s.figuresLastUpdate();
        m_notConnectedSince->setText(QStringLiteral("Not connected since ") + sinceText);
        // Without a time of last figures the whole line is hidden, since the prefix alone would
        // say nothing.
        m_notConnectedSince->setVisible(!sinceText.isEmpty());
        m_pages->setCurrentWidget(m_waitingPage);
        return;
    }

    // The gauge and the strip draw from this sanitised copy, while the estimate, the rows, the
    // cell grid and the errors are built from the figures as received.
    const telemetry::Figures figures = detail::sanitiseFigures(data);
    m_lastUpdateTime->setText(detail::lastUpdateClock(s.timestampText()));
    m_lastUpdateText->setText(s.lastUpdateText());
    m_lastUpdateText->setVisible(!s.lastUpdateText().isEmpty());
    const history::DataAge age = s.dataAge();
    m_dataAge->setText(age.text);
    setColor(m_dataAge, age.stale ? dashboardColors::kGrey : dashboardColors::kGreen);
    // Stale figures are greyed so that they never look live.
    m_cells->setEnabled(!age.stale);
    if (m_history) {
        const QString code = s.batteryConfig().value(QLatin1String("uniqueCode")).toString();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Loaded at second 1000, the charts are left alone by a redraw at 1029 and reloaded by one
        // at 1030. The check runs only when something redraws the page; there is no timer of its
        // own.
        if (m_historyLoadedAt == 0 || now - m_historyLoadedAt >= 30) {
            // The charts follow the polls, at most twice a minute.
            m_historyLoadedAt = now;
            // The battery is set before the reload so that the reload reads for the current one. A
            // changed code therefore reaches the charts only when the next reload is due.
            m_history->setBattery(code);
            m_history->reload();
        }
    }
    using telemetry::FigureId;
    const double soc = detail::numberOf(figures, FigureId::stateOfCharge);
    m_gauge->setState(!age.stale, soc); // stale: the grey band
    // The strip goes by whether there is valid data, not by its age, so it can still receive
    // figures as valid while the gauge is already grey.
    m_powerFlow->setInputs(soc, detail::numberOf(figures, FigureId::current),
                           detail::numberOf(figures, FigureId::power), s.hasValidData());
    m_estimateHeading->setText(detail::estimateHeading(data));
    m_estimate->setText(telemetry::detailEstimate(data));
    // Read back from the labels, so both texts must be set first. Line breaks become spaces, which
    // lets the estimate be read out as one sentence.
    m_estimate->setAccessibleName(m_estimateHeading->text() + QStringLiteral(": ") +
                                  QString(m_estimate->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // The same section function that built these rows, now with real data, so the positions match.
    updateRows(detail::unitAndCellSections(data, s.gridVoltageText()), m_upperRows);
    m_cells->setGrid(detail::buildCellGrid(data, s.batteryConfig()));
    updateRows(detail::capacityAndTemperatureSections(data), m_lowerRows);
    m_errors->setTexts(QStringLiteral("Errors"), detail::errorsText(data));
    m_firmware->setText(QStringLiteral("Firmware: ") + s.currentFirmwareVersion());
    // The button also needs a local IP address, whereas the bell needs only an available update;
    // the bell can therefore show while the button is hidden.
    m_upgradeButton->setVisible(s.firmwareUpdateAvailable() && !s.localIp().isEmpty());
    // Switched last, so the page comes into view with its new values already filled in.
    m_pages->setCurrentWidget(m_connectedPage);
}
