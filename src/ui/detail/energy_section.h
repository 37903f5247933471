#pragma once

#include "ui/detail/detail_widgets.h"

#include <QPointer>

class EnergyChart;
class QLabel;
namespace insights {
class EnergyPanelState;
}

// The detail page's "Energy" card: the last 30 days as bars, the equivalent full cycles and the
// cells at the top of charge, or a short note when there is nothing to show. Follows the state's
// changed() alone, so it redraws only when what it shows has changed.
class EnergySection final : public SectionCard {
    Q_OBJECT
public:
    explicit EnergySection(insights::EnergyPanelState* state, QWidget* parent = nullptr);

    EnergyChart* chart() const { return m_chart; }

private:
    void showState();

    QPointer<insights::EnergyPanelState> m_state;
    EnergyChart* m_chart = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_cycles = nullptr;
    QLabel* m_cells = nullptr;
};
