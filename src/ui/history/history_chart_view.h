#pragma once

#include "core/history/chart_data.h"
#include "ui/history/history_export_dialog.h"
#include "ui/history/history_view.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QButtonGroup;
class QChart;
class QChartView;
class QLabel;
class QPushButton;

// The detail page's history: state of charge, power, voltage or the cells over the last hour,
// day, week, month or year, read from the history file at the step the span needs; the cells as
// lines with their spread (highest minus lowest) below; the value and time under the pointer as
// a tooltip; and an export of the span shown, or another, as CSV.
class HistoryChartView final : public HistoryView {
    Q_OBJECT
public:
    enum class Metric { soc, power, voltage, cells };

    HistoryChartView(QString historyPath, QWidget* parent = nullptr);
    ~HistoryChartView() override;

    void setBattery(const QString& uniqueCode) override;
    void setRange(history::ChartRange range);
    void setMetric(Metric metric);
    // The time the chart ends at; unset: now (tests and screenshots fix it).
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }
    // Reads the file again and redraws.
    void reload() override;
    // Picks the file to export to; tests replace the file dialog.
    void setSavePathPicker(std::function<QString(const QString& suggested)> picker) {
        m_pickPath = std::move(picker);
    }
    // Opens the export dialog on the span shown and its tier; the status says how it went.
    void exportShown();
    // The export dialog while it is open, else null.
    HistoryExportDialog* exportDialog() const { return m_exportDialog; }

    history::ChartRange range() const { return m_range; }
    Metric metric() const { return m_metric; }
    const history::ChartData& data() const { return m_data; }
    // The tooltip the pointer shows (empty when it is off the lines).
    QString hoverText() const { return m_hoverText; }
    QString statusText() const;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void applyTheme();
    void hover(QChartView* view, const QPoint& position);
    void endHover();

    QString m_path;
    QString m_code;
    std::unique_ptr<history::HistoryStore> m_store;
    history::ChartRange m_range = history::ChartRange::day;
    Metric m_metric = Metric::soc;
    history::ChartData m_data;
    std::function<QDateTime()> m_now;
    std::function<QString(const QString&)> m_pickPath;
    QButtonGroup* m_ranges = nullptr;
    QButtonGroup* m_metrics = nullptr;
    QChart* m_chart = nullptr;
    QChartView* m_view = nullptr;
    QChart* m_spreadChart = nullptr;
    QChartView* m_spreadView = nullptr;
    QString m_hoverText;
    QPointer<HistoryExportDialog> m_exportDialog;
    QLabel* m_status = nullptr;
    QPushButton* m_export = nullptr;
};
