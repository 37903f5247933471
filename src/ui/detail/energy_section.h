#pragma once

#include "ui/detail/detail_widgets.h"

#include <QPointer>

class EnergyChart;
class QAbstractButton;
class QButtonGroup;
class QLabel;
namespace insights {
class EnergyPanelState;
}

// The detail page's "Energy" card: the last 30 days as bars, the equivalent full cycles and the
// cells at the top of charge, or a short note when there is nothing to show. When the battery's
// bank holds more than one battery, two buttons in the header choose between "This battery" and
// "Whole bank". Follows the state's changed() alone, so it redraws only when what it shows has
// changed.
class EnergySection final : public SectionCard {
    Q_OBJECT
public:
    explicit EnergySection(insights::EnergyPanelState* state, QWidget* parent = nullptr);

    EnergyChart* chart() const { return m_chart; }
    // The header's choice: its two buttons in a row (hidden without a bank to choose).
    QWidget* scopeChoice() const { return m_scope; }
    QAbstractButton* thisBatteryButton() const;
    QAbstractButton* wholeBankButton() const;

private:
    void showState();

    QPointer<insights::EnergyPanelState> m_state;
    EnergyChart* m_chart = nullptr;
    QString m_chartName;
    QWidget* m_scope = nullptr;
    QButtonGroup* m_scopeButtons = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_cycles = nullptr;
    QLabel* m_months = nullptr;
    QLabel* m_cells = nullptr;
};
