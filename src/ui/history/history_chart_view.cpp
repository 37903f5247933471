/*
 * Draws one battery's recorded history as Qt Charts lines, with buttons for span and metric, a
 * tooltip under the pointer and a CSV export. A change of battery or span goes through reload(),
 * which refills m_data from the history store and ends in redraw(); a change of metric needs only
 * redraw(), since m_data holds the series for all metrics. redraw() throws away series and axes
 * and builds new ones, then applyTheme() colours them. The tooltip picks from the same m_data, so
 * it must be cleared whenever the lines are replaced.
 */
#include "ui/history/history_chart_view.h"

#include "ui/app/theme.h"
#include "ui/history/history_export_dialog.h"
#include "ui/widgets/segment_button.h"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

namespace {

// Indexed by the ChartRange value, which is also the button id, so the order here must follow the
// enum. The same goes for kMetricNames and Metric.
const char* const kRangeNames[] = {"Hour", "Day", "Week", "Month", "Year"};
const char* const kMetricNames[] = {"State of charge", "Power", "Voltage", "Cells"};

// The series comes back without an owner: the caller hands it to a chart, or to the band it
// borders.
QLineSeries* lineOf(const QList<QPointF>& points, const QString& name) {
    auto* s = new QLineSeries;
    s->setName(name);
    s->replace(points);
    return s;
}

QChartView* makeView(QChart* chart, QWidget* parent) {
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setBackgroundRoundness(6);
    return view;
}

// The longer the span, the coarser the label: a time of day is enough up to one day, a week needs
// the weekday too, and beyond that the date alone tells the ticks apart.
QString axisFormat(history::ChartRange range) {
    switch (range) {
    case history::ChartRange::hour:
    case history::ChartRange::day:
        return QStringLiteral("HH:mm");
    case history::ChartRange::week:
        return QStringLiteral("ddd HH:mm");
    case history::ChartRange::month:
        return QStringLiteral("d MMM");
    case history::ChartRange::year:
        return QStringLiteral("MMM yyyy");
    }
    return QStringLiteral("HH:mm");
}

} // namespace

namespace {
// Linked in or loaded as the chart module, the charts make themselves known to the pages.
[[maybe_unused]] const bool registered =
    HistoryView::registerFactory([](const QString& historyPath, QWidget* parent) -> HistoryView* {
        // Captures nothing, which lets the lambda convert to the plain function pointer that
        // Factory is.
        return new HistoryChartView(historyPath, parent);
    });
} // namespace

// Builds the controls and two empty charts but reads no history; the first read comes with
// setBattery(), setRange() or reload().
HistoryChartView::HistoryChartView(QString historyPath, QWidget* parent)
    : HistoryView(parent), m_path(std::move(historyPath)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // Takes the group by reference because it fills in the member pointer. Each button's id is its
    // index in names, so a click can be cast straight back to the enum. The array arrives as a
    // bare pointer, so count must match its length.
    auto addButtons = [this, layout](QButtonGroup*& group, const char* const* names, int count, int checked,
                                     const QString& prefix) {
        group = new QButtonGroup(this);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        for (int i = 0; i < count; ++i) {
            auto* b = new SegmentButton(QLatin1String(names[i]), this);
            b->setObjectName(prefix + QString::number(i));
            b->setChecked(i == checked);
            group->addButton(b, i);
            row->addWidget(b);
        }
        row->addStretch(1);
        layout->addLayout(row);
    };
    addButtons(m_ranges, kRangeNames, 5, int(m_range), QStringLiteral("HistoryRange"));
    addButtons(m_metrics, kMetricNames, 4, int(m_metric), QStringLiteral("HistoryMetric"));
    // idClicked comes from the user's clicks, not from setChecked(), so setRange() and setMetric()
    // can check their button without being called again.
    connect(m_ranges, &QButtonGroup::idClicked, this, [this](int id) { setRange(history::ChartRange(id)); });
    connect(m_metrics, &QButtonGroup::idClicked, this, [this](int id) { setMetric(Metric(id)); });

    m_chart = new QChart;
    m_view = makeView(m_chart, this);
    m_view->setObjectName(QStringLiteral("HistoryChart"));
    m_view->setMinimumHeight(220);
    layout->addWidget(m_view);
    m_spreadChart = new QChart;
    m_spreadView = makeView(m_spreadChart, this);
    m_spreadView->setObjectName(QStringLiteral("HistorySpreadChart"));
    m_spreadView->setMinimumHeight(120);
    layout->addWidget(m_spreadView);

    // A graphics view gets its mouse events on the viewport, so the filter and the tracking belong
    // there. Without tracking, moves would arrive only while a button is held down.
    for (QChartView* view : {m_view, m_spreadView}) {
        view->setMouseTracking(true);
        view->viewport()->setMouseTracking(true);
        view->viewport()->installEventFilter(this);
    }

    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("HistoryStatus"));
    m_status->setWordWrap(true);
    bottom->addWidget(m_status, 1);
    m_export = new QPushButton(QStringLiteral("Export CSV…"), this);
    m_export->setObjectName(QStringLiteral("HistoryExport"));
    connect(m_export, &QPushButton::clicked, this, &HistoryChartView::exportShown);
    bottom->addWidget(m_export);
    layout->addLayout(bottom);

    applyTheme();
}

HistoryChartView::~HistoryChartView() = default;

// Setting the same battery again does nothing; to pick up new readings, call reload().
void HistoryChartView::setBattery(const QString& uniqueCode) {
    if (uniqueCode == m_code)
        return;
    m_code = uniqueCode;
    reload();
}

// Checks the button as well, for callers other than the buttons themselves. The data must be read
// again because both the span and its step depend on the range.
void HistoryChartView::setRange(history::ChartRange range) {
    m_range = range;
    if (QAbstractButton* b = m_ranges->button(int(range)))
        b->setChecked(true);
    reload();
}

void HistoryChartView::setMetric(Metric metric) {
    m_metric = metric;
    if (QAbstractButton* b = m_metrics->button(int(metric)))
        b->setChecked(true);
    redraw();
}

void HistoryChartView::reload() {
    // Emptied first, so that a failed read leaves an empty chart and not the previous battery's or
    // span's lines.
    m_data = {};
    QString problem;
    // No battery or no file yet is not an error: problem stays empty and the status reports that
    // nothing is recorded.
    if (!m_code.isEmpty() && QFile::exists(m_path)) {
        // The store is opened on first need and kept for later reloads. A failed open drops it
        // again, so the next reload makes a fresh attempt.
        if (!m_store) {
            m_store = std::make_unique<history::HistoryStore>();
            if (const Result<void> opened = m_store->open(m_path); !opened) {
                problem = opened.error();
                m_store.reset();
            }
        }
        if (m_store) {
            const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
            const Result<history::ChartData> loaded =
                history::loadChartData(*m_store, m_code, m_range, now.toSecsSinceEpoch());
            if (loaded)
                m_data = *loaded;
            else
                problem = loaded.error();
        }
    }
    // An error goes before the note about missing data, and a good read clears the line, including
    // an earlier export message.
    m_status->setText(!problem.isEmpty() ? problem
                      : m_data.isEmpty() ? QStringLiteral("No history recorded for this span yet")
                                         : QString());
    redraw();
}

void HistoryChartView::redraw() {
    m_chart->removeAllSeries();
    m_spreadChart->removeAllSeries();
    for (QChart* chart : {m_chart, m_spreadChart}) {
        // removeAxis() hands the axis back to the caller, hence the delete; removeAllSeries()
        // deletes its series itself. axes() returns a list of its own, so removing inside the loop
        // is fine.
        for (QAbstractAxis* axis : chart->axes()) {
            chart->removeAxis(axis);
            delete axis;
        }
    }
    endHover();

    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    const qint64 span = history::rangeReading(m_range).seconds;
    // Call this after the chart's series are added: it attaches the axes only to those already
    // there. The span ends at now, not at the last reading, so a battery that stopped reporting
    // shows a gap on the right.
    auto addAxes = [&](QChart* chart, const QString& format) {
        auto* x = new QDateTimeAxis;
        x->setFormat(axisFormat(m_range));
        x->setTickCount(5);
        x->setRange(now.addSecs(-span), now);
        auto* y = new QValueAxis;
        y->setLabelFormat(format);
        y->setTickCount(5);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        for (QAbstractSeries* s : chart->series()) {
            s->attachAxis(x);
            s->attachAxis(y);
        }
        return y;
    };

    QList<QPointF> shown;
    switch (m_metric) {
    case Metric::soc:
        shown = m_data.soc;
        break;
    case Metric::power:
        shown = m_data.power;
        break;
    case Metric::voltage:
        shown = m_data.voltage;
        break;
    case Metric::cells:
        break;
    }
    // Starts inside out so that the first point sets both ends; with no points hi stays below lo,
    // and the value axis is left alone further down.
    double lo = INFINITY, hi = -INFINITY;
    auto extend = [&](const QList<QPointF>& points) {
        for (const QPointF& p : points) {
            lo = std::min(lo, p.y());
            hi = std::max(hi, p.y());
        }
    };
    if (m_metric == Metric::cells) {
        for (qsizetype c = 0; c < m_data.cells.size(); ++c) {
            QLineSeries* s = lineOf(m_data.cells[c], QStringLiteral("Cell %1").arg(c + 1));
            m_chart->addSeries(s);
            extend(m_data.cells[c]);
        }
        QLineSeries* spread = lineOf(m_data.spread, QStringLiteral("Spread"));
        m_spreadChart->addSeries(spread);
        QValueAxis* y = addAxes(m_spreadChart, QStringLiteral("%.0f mV"));
        y->setTickCount(3);
        double top = 0;
        for (const QPointF& p : m_data.spread)
            top = std::max(top, p.y());
        // A fifth of headroom, but never less than 10 mV, so tiny differences do not fill the
        // chart: a top of 36 gives 43.2, rounded up to 44, while a top of 4 gives 10.
        y->setRange(0, std::max(10.0, std::ceil(top * 1.2)));
        m_spreadChart->setTitle(QStringLiteral("Cell spread (highest − lowest)"));
    } else {
        if (m_metric == Metric::power && !m_data.powerMin.isEmpty() && m_range != history::ChartRange::hour) {
            // The band between each bucket's lowest and highest power.
            auto* upper = lineOf(m_data.powerMax, QString());
            auto* lower = lineOf(m_data.powerMin, QString());
            auto* band = new QAreaSeries(upper, lower);
            // The band does not own its edges: they go with it.
            upper->setParent(band);
            lower->setParent(band);
            band->setName(QStringLiteral("Range"));
            band->setOpacity(0.25);
            band->setPen(Qt::NoPen);
            m_chart->addSeries(band);
            // The extremes count towards the scale too, or the band would be cut off where it
            // reaches beyond the line.
            extend(m_data.powerMin);
            extend(m_data.powerMax);
        }
        QLineSeries* s = lineOf(shown, QLatin1String(kMetricNames[int(m_metric)]));
        m_chart->addSeries(s);
        extend(shown);
    }
    m_spreadView->setVisible(m_metric == Metric::cells);
    // In the order of Metric. The doubled percent sign prints as one, as in "50 %".
    const QString formats[] = {QStringLiteral("%.0f %%"), QStringLiteral("%.0f W"), QStringLiteral("%.1f V"),
                               QStringLiteral("%.2f V")};
    QValueAxis* y = addAxes(m_chart, formats[int(m_metric)]);
    if (m_metric == Metric::soc)
        y->setRange(0, 100);
    else if (hi >= lo) {
        // Eight percent of room on both sides: 51.0 to 53.0 V gives a pad of 0.16, so 50.84 to
        // 53.16 before the rounding to nice numbers. The minimum keeps a flat line, where hi
        // equals lo, from getting an axis of no height.
        const double pad = std::max((hi - lo) * 0.08, m_metric == Metric::power ? 10.0 : 0.01);
        y->setRange(lo - pad, hi + pad);
        y->applyNiceNumbers();
    }
    m_chart->setTitle(QLatin1String(kMetricNames[int(m_metric)]) + QStringLiteral(" — last ") +
                      QString::fromLatin1(kRangeNames[int(m_range)]).toLower());
    // The axes are new and have not yet taken the palette's colours.
    applyTheme();
}

// Takes the pointer from viewport to scene to chart coordinates, then to axis values, and shows
// the reading that pickHover() chooses there.
void HistoryChartView::hover(QChartView* view, const QPoint& position) {
    QChart* chart = view->chart();
    const QList<QAbstractSeries*> series = chart->series();
    const QPointF at = chart->mapFromScene(view->mapToScene(position));
    if (series.isEmpty() || !chart->plotArea().contains(at))
        return endHover();
    QAbstractSeries* axes = series.last(); // every series shares the chart's axes
    const QPointF value = chart->mapToValue(at, axes);

    // These point into m_data and serve only within this call, as the next reload replaces what
    // they point to.
    QList<history::HoverLine> lines;
    QString unit;
    int decimals = 0;
    if (view == m_spreadView) {
        lines.append({QStringLiteral("Spread"), &m_data.spread});
        unit = QStringLiteral("mV");
    } else {
        switch (m_metric) {
        case Metric::soc:
            lines.append({QStringLiteral("State of charge"), &m_data.soc});
            unit = QStringLiteral("%");
            decimals = 1;
            break;
        case Metric::power:
            lines.append({QStringLiteral("Power"), &m_data.power});
            unit = QStringLiteral("W");
            break;
        case Metric::voltage:
            lines.append({QStringLiteral("Voltage"), &m_data.voltage});
            unit = QStringLiteral("V");
            decimals = 2;
            break;
        case Metric::cells:
            for (qsizetype c = 0; c < m_data.cells.size(); ++c)
                lines.append({QStringLiteral("Cell %1").arg(c + 1), &m_data.cells[c]});
            unit = QStringLiteral("V");
            decimals = 3;
            break;
        }
    }
    // The pick is made in axis values, but the distance test below is in pixels and sideways only:
    // with the pointer at 300, a reading drawn at 324 still shows and one at 325 does not.
    const std::optional<history::HoverPick> pick = history::pickHover(lines, value.x(), value.y());
    // Only near a reading: a gap in the line shows nothing rather than a reading hours away.
    if (!pick || std::abs(chart->mapToPosition(pick->point, axes).x() - at.x()) > 24)
        return endHover();
    m_hoverText = history::hoverText(lines[pick->line].name, pick->point, unit, decimals,
                                     m_range == history::ChartRange::hour);
    QToolTip::showText(view->viewport()->mapToGlobal(position), m_hoverText, view->viewport());
}

void HistoryChartView::endHover() {
    // An empty text means this view has no tooltip up. QToolTip is shared by the whole program, so
    // hiding regardless could close another widget's.
    if (m_hoverText.isEmpty())
        return;
    m_hoverText.clear();
    QToolTip::hideText();
}

// Only watches: the event is passed on, so the chart views still handle it themselves.
bool HistoryChartView::eventFilter(QObject* watched, QEvent* event) {
    for (QChartView* view : {m_view, m_spreadView}) {
        if (watched != view->viewport())
            continue;
        if (event->type() == QEvent::MouseMove)
            hover(view, static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            endHover();
    }
    return QWidget::eventFilter(watched, event);
}

QString HistoryChartView::statusText() const {
    return m_status->text();
}

void HistoryChartView::exportShown() {
    if (m_code.isEmpty())
        return;
    // One dialog at a time. It deletes itself on closing, which sets the QPointer back to null and
    // lets the next call make a new one.
    if (m_exportDialog) {
        m_exportDialog->raise();
        m_exportDialog->activateWindow();
        return;
    }
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    const history::RangeReading r = history::rangeReading(m_range);
    // The span shown, its last second included.
    auto* state = new history::HistoryExportState(m_path, m_code, now.addSecs(-r.seconds), now.addSecs(1),
                                                  r.exportTier, now.timeZone());
    m_exportDialog = new HistoryExportDialog(state, this);
    m_exportDialog->setAttribute(Qt::WA_DeleteOnClose);
    if (m_pickPath)
        m_exportDialog->setSavePathPicker(m_pickPath);
    // open() returns at once, so the outcome arrives by this signal.
    connect(m_exportDialog, &HistoryExportDialog::exported, this, [this](const QString& path, qint64 rows) {
        // Both values go into one arg() call, so a path that happens to contain "%1" is left as it
        // is.
        m_status->setText(QStringLiteral("Exported %1 to %2")
                              .arg(rows == 1 ? QStringLiteral("1 row")
                                             : QStringLiteral("%1 rows").arg(QLocale().toString(rows)),
                                   path));
    });
    m_exportDialog->open();
}

void HistoryChartView::applyTheme() {
    const bool dark = appTheme::isDark(palette());
    for (QChart* chart : {m_chart, m_spreadChart}) {
        const QChart::ChartTheme theme = dark ? QChart::ChartThemeDark : QChart::ChartThemeLight;
        // Setting a theme restyles the whole chart, so it is done only on a change, and before the
        // palette colours below, which it would otherwise overwrite.
        if (chart->theme() != theme)
            chart->setTheme(theme);
        chart->setBackgroundBrush(palette().color(QPalette::Base));
        chart->setTitleBrush(palette().color(QPalette::WindowText));
        for (QAbstractAxis* axis : chart->axes()) {
            axis->setLabelsColor(palette().color(QPalette::WindowText));
            axis->setGridLineColor(palette().color(QPalette::Mid));
        }
    }
    m_chart->legend()->hide();
    m_spreadChart->legend()->hide();
}

void HistoryChartView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}
