#include "ui/history/history_chart_view.h"

#include "core/history/csv_export.h"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cmath>

namespace {

const char* const kRangeNames[] = {"Hour", "Day", "Week", "Month", "Year"};
const char* const kMetricNames[] = {"State of charge", "Power", "Voltage", "Cells"};

QString unitOf(HistoryChartView::Metric metric) {
    switch (metric) {
    case HistoryChartView::Metric::soc:
        return QStringLiteral("%");
    case HistoryChartView::Metric::power:
        return QStringLiteral("W");
    case HistoryChartView::Metric::voltage:
        return QStringLiteral("V");
    case HistoryChartView::Metric::cells:
        return QStringLiteral("V");
    }
    return {};
}

QLineSeries* lineOf(const QList<QPointF>& points, const QString& name) {
    auto* s = new QLineSeries;
    s->setName(name);
    s->replace(points);
    return s;
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QChartView* makeView(QChart* chart, QWidget* parent) {
    auto* view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setBackgroundRoundness(6);
    return view;
}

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

HistoryChartView::HistoryChartView(QString historyPath, QWidget* parent)
    : QWidget(parent), m_path(std::move(historyPath)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto addButtons = [this, layout](QButtonGroup*& group, const char* const* names, int count, int checked,
                                     const QString& prefix) {
        group = new QButtonGroup(this);
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        for (int i = 0; i < count; ++i) {
            auto* b = new QToolButton(this);
            b->setText(QLatin1String(names[i]));
            b->setObjectName(prefix + QString::number(i));
            b->setCheckable(true);
            b->setChecked(i == checked);
            b->setAutoRaise(true);
            group->addButton(b, i);
            row->addWidget(b);
        }
        row->addStretch(1);
        layout->addLayout(row);
    };
    addButtons(m_ranges, kRangeNames, 5, int(m_range), QStringLiteral("HistoryRange"));
    addButtons(m_metrics, kMetricNames, 4, int(m_metric), QStringLiteral("HistoryMetric"));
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

    m_hover = new QLabel(this);
    m_hover->setObjectName(QStringLiteral("HistoryHover"));
    m_hover->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_hover);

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

    m_pickPath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export history"), suggested,
                                            QStringLiteral("CSV files (*.csv)"));
    };
    applyTheme();
}

HistoryChartView::~HistoryChartView() = default;

void HistoryChartView::setBattery(const QString& uniqueCode) {
    if (uniqueCode == m_code)
        return;
    m_code = uniqueCode;
    reload();
}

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
    m_data = {};
    QString problem;
    if (!m_code.isEmpty() && QFile::exists(m_path)) {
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
    m_status->setText(!problem.isEmpty() ? problem
                      : m_data.isEmpty() ? QStringLiteral("No history recorded for this span yet")
                                         : QString());
    redraw();
}

void HistoryChartView::redraw() {
    m_chart->removeAllSeries();
    m_spreadChart->removeAllSeries();
    for (QChart* chart : {m_chart, m_spreadChart}) {
        for (QAbstractAxis* axis : chart->axes()) {
            chart->removeAxis(axis);
            delete axis;
        }
    }
    m_hover->clear();

    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    const qint64 span = history::rangeReading(m_range).seconds;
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
    auto watch = [this](QLineSeries* s) {
        connect(s, &QLineSeries::hovered, this, [this, s](const QPointF& p, bool state) {
            if (state)
                hoverAt(p, s->name());
        });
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
            watch(s);
            extend(m_data.cells[c]);
        }
        QLineSeries* spread = lineOf(m_data.spread, QStringLiteral("Spread"));
        m_spreadChart->addSeries(spread);
        connect(spread, &QLineSeries::hovered, this, [this](const QPointF& p, bool state) {
            if (state)
                m_hover->setText(QStringLiteral("Spread %1 mV at %2")
                                     .arg(QString::number(p.y(), 'f', 0),
                                          QDateTime::fromMSecsSinceEpoch(qint64(p.x()))
                                              .toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
        });
        QValueAxis* y = addAxes(m_spreadChart, QStringLiteral("%.0f mV"));
        y->setTickCount(3);
        double top = 0;
        for (const QPointF& p : m_data.spread)
            top = std::max(top, p.y());
        y->setRange(0, std::max(10.0, std::ceil(top * 1.2)));
        m_spreadChart->setTitle(QStringLiteral("Cell spread (highest − lowest)"));
    } else {
        if (m_metric == Metric::power && !m_data.powerMin.isEmpty() && m_range != history::ChartRange::hour) {
            // The band between each bucket's lowest and highest power.
            auto* upper = lineOf(m_data.powerMax, QString());
            auto* lower = lineOf(m_data.powerMin, QString());
            auto* band = new QAreaSeries(upper, lower);
            band->setName(QStringLiteral("Range"));
            band->setOpacity(0.25);
            band->setPen(Qt::NoPen);
            m_chart->addSeries(band);
            extend(m_data.powerMin);
            extend(m_data.powerMax);
        }
        QLineSeries* s = lineOf(shown, QLatin1String(kMetricNames[int(m_metric)]));
        m_chart->addSeries(s);
        watch(s);
        extend(shown);
    }
    m_spreadView->setVisible(m_metric == Metric::cells);
    const QString formats[] = {QStringLiteral("%.0f %%"), QStringLiteral("%.0f W"), QStringLiteral("%.1f V"),
                               QStringLiteral("%.2f V")};
    QValueAxis* y = addAxes(m_chart, formats[int(m_metric)]);
    if (m_metric == Metric::soc)
        y->setRange(0, 100);
    else if (hi >= lo) {
        const double pad = std::max((hi - lo) * 0.08, m_metric == Metric::power ? 10.0 : 0.01);
        y->setRange(lo - pad, hi + pad);
        y->applyNiceNumbers();
    }
    m_chart->setTitle(QLatin1String(kMetricNames[int(m_metric)]) + QStringLiteral(" — last ") +
                      QString::fromLatin1(kRangeNames[int(m_range)]).toLower());
    applyTheme();
}

void HistoryChartView::hoverAt(const QPointF& value, const QString& seriesName) {
    const int decimals = m_metric == Metric::cells ? 3 : m_metric == Metric::voltage ? 2 : 1;
    m_hover->setText(QStringLiteral("%1: %2 %3 at %4")
                         .arg(seriesName, QString::number(value.y(), 'f', decimals), unitOf(m_metric),
                              QDateTime::fromMSecsSinceEpoch(qint64(value.x()))
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
}

QString HistoryChartView::hoverText() const {
    return m_hover->text();
}

QString HistoryChartView::statusText() const {
    return m_status->text();
}

void HistoryChartView::exportShown() {
    if (m_code.isEmpty())
        return;
    const QDateTime now = m_now ? m_now() : QDateTime::currentDateTime();
    const history::RangeReading r = history::rangeReading(m_range);
    const QString suggested =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
        QStringLiteral("/%1-%2.csv").arg(m_code, now.toString(QStringLiteral("yyyyMMdd-HHmm")));
    const QString path = m_pickPath ? m_pickPath(suggested) : QString();
    if (path.isEmpty())
        return;
    QFile file(path);
    Result<void> done;
    if (!m_store)
        done = failure(QStringLiteral("No history recorded yet"));
    else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        done = failure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    else
        done = history::exportCsv(*m_store, m_code, now.toSecsSinceEpoch() - r.seconds,
                                  now.toSecsSinceEpoch() + 1, r.exportTier, now.timeZone(), file);
    m_status->setText(done ? QStringLiteral("Exported to %1").arg(path) : done.error());
}

void HistoryChartView::applyTheme() {
    const bool dark = isDark(palette());
    for (QChart* chart : {m_chart, m_spreadChart}) {
        const QChart::ChartTheme theme = dark ? QChart::ChartThemeDark : QChart::ChartThemeLight;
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
