#pragma once

#include <QWidget>
#include <optional>

class AnimationClock;
class FigureRows;
class PowerFlowIndicator;
class QLabel;
class SocGauge;
namespace telemetry {
struct SystemSummary;
}

// The content of the "System Overview" tile, one centred block: the power-flow strip across
// it, then the summary gauge in a square on the left and four figure rows on the right.
class SummaryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGroupMaxWidth = 640;

    // clock: the power-flow animation clock; nullptr means AnimationClock::shared().
    explicit SummaryPanel(QWidget* parent = nullptr, AnimationClock* clock = nullptr);

    // gridCurrent: none without a grid voltage, shown as "N/A" like the cards' grid row.
    void setInputs(double voltage, double current, double power, std::optional<double> gridCurrent,
                   double soc, bool hasData, const QString& gridVoltageLabel);
    // The same from the combined figures.
    void setSummary(const telemetry::SystemSummary& summary, const QString& gridVoltageLabel);
    // Today's energy of the batteries summed ("Today: 4.10 kWh in, 3.85 kWh out"): the panel's
    // tool tip and the end of its description (empty: none).
    void setTodayLine(const QString& line);
    const QString& todayLine() const { return m_todayLine; }

    // value with exactly `decimals` digits after the point, followed by unit (which carries
    // its own leading space): formatFigure(1, " V", 53.04) is "53.0 V".
    static QString formatFigure(int decimals, const QString& unit, double value);

    SocGauge* socGauge() const { return m_gauge; }
    PowerFlowIndicator* powerFlow() const { return m_flow; }
    // The label and the value text of row i (0..3).
    QString rowLabel(int i) const;
    QString rowValue(int i) const;

    FigureRows* rows() const { return m_rows; }
    QWidget* group() const { return m_group; }

private:
    void setMetricRow(int row, const QString& label, const QString& value);
    void updateAccessibleText();

    QWidget* m_group = nullptr;
    PowerFlowIndicator* m_flow = nullptr;
    SocGauge* m_gauge = nullptr;
    class QLabel* m_socBasis = nullptr;
    FigureRows* m_rows = nullptr;
    QString m_todayLine;
};
