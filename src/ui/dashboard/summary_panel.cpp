/*
 * Lays out the flow strip, the gauge and the figure rows once, then only changes what they show.
 * Figures arrive through setSummary() or directly through setInputs(), which hands the same values
 * to all three so that they agree. Both setInputs() and setTodayLine() end by rebuilding one
 * accessible description from the texts now on display, so the widgets have to be updated before
 * that step.
 */
#include "ui/dashboard/summary_panel.h"

#include "core/telemetry/system_summary.h"
#include "ui/widgets/figure_rows.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kGaugeSide = 180;
} // namespace

SummaryPanel::SummaryPanel(QWidget* parent, AnimationClock* clock) : QWidget(parent) {
    setObjectName(QStringLiteral("SummaryPanel"));
    setAccessibleName(tr("System Overview"));
    // Fixed vertically: the panel keeps the height its content asks for and leaves spare height to
    // its surroundings.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Strip, gauge and figures form one block, as wide as the tile up to kGroupMaxWidth and
    // centred beyond it, so that on a wide window they still read together: the strip above,
    // the gauge and the figures side by side below it.
    auto* centring = new QHBoxLayout(this);
    centring->setContentsMargins(8, 4, 8, 8);
    centring->setSpacing(0);
    m_group = new QWidget(this);
    m_group->setObjectName(QStringLiteral("summaryGroup"));
    m_group->setMaximumWidth(kGroupMaxWidth);
    centring->addStretch(1);
    // Against two stretches of 1, the factor 1000 gives the block nearly all the width until it
    // reaches its maximum; the rest is then split evenly. A panel 1016 wide has 1000 inside its
    // margins, so 640 go to the block and 180 to each side.
    centring->addWidget(m_group, 1000);
    centring->addStretch(1);

    auto* layout = new QVBoxLayout(m_group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_flow = new PowerFlowIndicator(m_group, clock);
    m_flow->setObjectName(QStringLiteral("summaryPowerFlow"));
    layout->addWidget(m_flow);

    auto* body = new QHBoxLayout;
    body->setSpacing(24);
    m_gauge = makeSummarySocGauge(false, 0, m_group);
    m_gauge->setObjectName(QStringLiteral("summarySocGauge"));
    m_gauge->setFixedSize(kGaugeSide, kGaugeSide);
    auto* gaugeColumn = new QVBoxLayout;
    gaugeColumn->setSpacing(0);
    gaugeColumn->addWidget(m_gauge, 0, Qt::AlignHCenter);
    m_socBasis = new QLabel(m_group);
    m_socBasis->setObjectName(QStringLiteral("summarySocBasis"));
    m_socBasis->setAlignment(Qt::AlignCenter);
    m_socBasis->setToolTip(
        QStringLiteral("by capacity: weighted by each battery's capacity; average: the plain mean, "
                       "when a battery does not report its capacity"));
    // Scaled from the label's own font, so the caption stays in proportion to the surrounding
    // text.
    QFont small = m_socBasis->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_socBasis->setFont(small);
    gaugeColumn->addWidget(m_socBasis);
    body->addLayout(gaugeColumn);

    m_rows = new FigureRows(m_group);
    m_rows->setObjectName(QStringLiteral("summaryRows"));
    m_rows->setGeometryRules(0.5, 12, 8); // two equal columns
    body->addWidget(m_rows, 1, Qt::AlignVCenter);
    layout->addLayout(body);

    // Comes last because it writes to the strip, the gauge and the rows. The grid current passed
    // here is a present zero, not an absent value, so that row starts with a figure rather than
    // "N/A".
    setInputs(0, 0, 0, 0, 0, false, QStringLiteral("0V"));
}

QString SummaryPanel::formatFigure(int decimals, const QString& unit, double value) {
    return telemetry::summaryFormat(decimals, unit, value);
}

void SummaryPanel::setSummary(const telemetry::SystemSummary& summary, const QString& gridVoltageLabel) {
    setInputs(summary.voltage, summary.current, summary.power, summary.gridCurrent, summary.soc,
              summary.hasData, gridVoltageLabel);
    // The caption under the gauge is set only here; a direct call of setInputs() leaves the
    // previous caption standing.
    m_socBasis->setText(telemetry::socBasisText(summary));
}

void SummaryPanel::setMetricRow(int row, const QString& label, const QString& value) {
    m_rows->setRow(row, label, value);
}

void SummaryPanel::setInputs(double voltage, double current, double power, std::optional<double> gridCurrent,
                             double soc, bool hasData, const QString& gridVoltageLabel) {
    // The strip takes the charge before current and power, while this method takes it after them;
    // all are plain doubles, so a swapped order would still compile.
    m_flow->setInputs(soc, current, power, hasData);
    m_gauge->setState(hasData, soc);
    setMetricRow(0, QStringLiteral("Batt Voltage"), formatFigure(1, QStringLiteral(" V"), voltage));
    setMetricRow(1, QStringLiteral("Current"), formatFigure(2, QStringLiteral(" A"), current));
    setMetricRow(2, QStringLiteral("Power"), formatFigure(2, QStringLiteral(" W"), power));
    // The test is for presence, not for zero: a grid current of 0 reads "0.00 A", and only a
    // missing one reads "N/A".
    setMetricRow(3, QStringLiteral("Grid @ ") + gridVoltageLabel,
                 gridCurrent ? formatFigure(2, QStringLiteral(" A"), *gridCurrent) : QStringLiteral("N/A"));
    updateAccessibleText();
}

QString SummaryPanel::rowLabel(int i) const {
    // A row outside the range gives an empty string and never reaches FigureRows.
    return i >= 0 && i < FigureRows::kRows ? m_rows->label(i) : QString();
}

QString SummaryPanel::rowValue(int i) const {
    return i >= 0 && i < FigureRows::kRows ? m_rows->value(i) : QString();
}

void SummaryPanel::setTodayLine(const QString& line) {
    if (line == m_todayLine)
        return;
    m_todayLine = line;
    setToolTip(line);
    updateAccessibleText();
}

void SummaryPanel::updateAccessibleText() {
    // Starts from the gauge's accessible name, which is why setInputs() updates the gauge first.
    // The rows follow as ". label: value", for example ". Batt Voltage: 53.0 V", and the today
    // line closes the text if there is one.
    QString description = m_gauge->accessibleName();
    for (int i = 0; i < 4; ++i)
        description += QStringLiteral(". ") + m_rows->label(i) + QStringLiteral(": ") + m_rows->value(i);
    if (!m_todayLine.isEmpty())
        description += QStringLiteral(". ") + m_todayLine;
    // Setting a description notifies assistive technology, so an unchanged text is not set again
    // on each update.
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}
