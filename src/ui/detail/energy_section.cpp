#include "ui/detail/energy_section.h"

#include "core/insights/energy_panel_state.h"
#include "ui/widgets/energy_chart.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QLabel* addText(QVBoxLayout* layout, QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}
} // namespace

EnergySection::EnergySection(insights::EnergyPanelState* state, QWidget* parent)
    : SectionCard(QStringLiteral("Energy"), parent), m_state(state) {
    setObjectName(QStringLiteral("EnergySection"));
    m_chart = new EnergyChart(this);
    body()->addWidget(m_chart);
    body()->addSpacing(4);
    m_note = addText(body(), this, QStringLiteral("EnergyNote"));
    m_cycles = addText(body(), this, QStringLiteral("EnergyCycles"));
    m_cells = addText(body(), this, QStringLiteral("EnergyCells"));
    connect(state, &insights::EnergyPanelState::changed, this, &EnergySection::showState);
    showState();
}

void EnergySection::showState() {
    if (!m_state)
        return;
    const insights::EnergyPanelState& s = *m_state;
    m_chart->setBars(s.bars());
    m_chart->setVisible(s.hasReadings());
    m_note->setText(s.note());
    m_note->setVisible(!s.note().isEmpty());
    m_cycles->setText(s.cyclesText());
    m_cycles->setVisible(!s.cyclesText().isEmpty());
    m_cells->setText(s.cellText());
    m_cells->setVisible(!s.cellText().isEmpty());
}
