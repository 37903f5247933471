#include "ui/dashboard/summary_panel.h"

#include "telemetry/system_summary.h"
#include "ui/dashboard/dashboard_colors.h"
#include "ui/dashboard/elided_label.h"
#include "ui/dashboard/power_flow_indicator.h"
#include "ui/dashboard/soc_gauge.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
constexpr int kGaugeSide = 180;
constexpr int kRowsMaxWidth = 420;
} // namespace

SummaryPanel::SummaryPanel(QWidget* parent, AnimationClock* clock) : QWidget(parent) {
    setObjectName(QStringLiteral("SummaryPanel"));
    setAccessibleName(tr("System Overview"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(10);

    // The strip takes 95 % of the width: 1 + 38 + 1 parts.
    auto* stripRow = new QHBoxLayout;
    stripRow->setSpacing(0);
    m_flow = new PowerFlowIndicator(this, clock);
    m_flow->setObjectName(QStringLiteral("summaryPowerFlow"));
    stripRow->addStretch(1);
    stripRow->addWidget(m_flow, 38);
    stripRow->addStretch(1);
    layout->addLayout(stripRow);

    auto* body = new QHBoxLayout;
    body->setSpacing(16);
    m_gauge = _summarySocGauge(false, 0, this);
    m_gauge->setObjectName(QStringLiteral("summarySocGauge"));
    m_gauge->setFixedSize(kGaugeSide, kGaugeSide);
    body->addWidget(m_gauge, 0, Qt::AlignVCenter);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QFont bold = font();
    bold.setBold(true);
    for (int i = 0; i < 4; ++i) {
        m_labels[i] = new ElidedLabel(this);
        m_labels[i]->setObjectName(QStringLiteral("summaryLabel%1").arg(i));
        m_values[i] = new ElidedLabel(this);
        m_values[i]->setObjectName(QStringLiteral("summaryValue%1").arg(i));
        m_values[i]->setFont(bold);
        m_values[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(m_labels[i], i, 0);
        grid->addWidget(m_values[i], i, 1);
    }
    auto* rows = new QWidget(this);
    rows->setMaximumWidth(kRowsMaxWidth);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->addStretch(1);
    rowsLayout->addLayout(grid);
    rowsLayout->addStretch(1);
    body->addWidget(rows, 1);
    body->addStretch(0);
    layout->addLayout(body);

    applyColors();
    setInputs(0, 0, 0, 0, 0, false, QStringLiteral("0V"));
}

void SummaryPanel::applyColors() {
    const QColor secondary = dashboard_colors::secondaryText(palette());
    for (ElidedLabel* label : m_labels) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, secondary);
        label->setPalette(pal);
    }
}

void SummaryPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_labels[0])
        applyColors();
}

QString SummaryPanel::_format(int decimals, const QString& unit, double value) {
    return telemetry::summaryFormat(decimals, unit, value);
}

void SummaryPanel::setSummary(const telemetry::SystemSummary& summary, const QString& gridVoltageLabel) {
    setInputs(summary.voltage, summary.current, summary.power, summary.gridCurrent, summary.soc,
              summary.hasData, gridVoltageLabel);
}

void SummaryPanel::_buildMetricRowSmall(int row, const QString& label, const QString& value) {
    if (m_labels[row]->text() != label)
        m_labels[row]->setText(label);
    if (m_values[row]->text() != value)
        m_values[row]->setText(value);
}

void SummaryPanel::setInputs(double voltage, double current, double power, double gridCurrent, double soc,
                             bool hasData, const QString& gridVoltageLabel) {
    m_flow->setInputs(soc, current, power, hasData);
    m_gauge->setState(hasData, soc);
    _buildMetricRowSmall(0, QStringLiteral("Batt Voltage"), _format(1, QStringLiteral(" V"), voltage));
    _buildMetricRowSmall(1, QStringLiteral("Current"), _format(2, QStringLiteral(" A"), current));
    _buildMetricRowSmall(2, QStringLiteral("Power"), _format(2, QStringLiteral(" W"), power));
    _buildMetricRowSmall(3, QStringLiteral("Grid @ ") + gridVoltageLabel,
                         _format(2, QStringLiteral(" A"), gridCurrent));
    updateAccessibleText();
}

QString SummaryPanel::rowLabel(int i) const {
    return i >= 0 && i < 4 ? m_labels[i]->text() : QString();
}

QString SummaryPanel::rowValue(int i) const {
    return i >= 0 && i < 4 ? m_values[i]->text() : QString();
}

void SummaryPanel::updateAccessibleText() {
    QString description = m_gauge->accessibleName();
    for (int i = 0; i < 4; ++i)
        description +=
            QStringLiteral(". ") + m_labels[i]->text() + QStringLiteral(": ") + m_values[i]->text();
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}
