/*
 * Fills a section card with an energy chart, four lines of text and a two-way choice between one
 * battery and the whole bank. Data flows one way: a click only tells the EnergyPanelState which
 * scope is wanted, and its changed signal makes showState() redraw the card from it. The widgets
 * are made once in the constructor and afterwards only updated, shown or hidden.
 */
#include "ui/detail/energy_section.h"

#include "core/insights/energy_panel_state.h"
#include "ui/widgets/energy_chart.h"
#include "ui/widgets/segment_button.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace {

// Button group ids: a click reports one of these, and the two button getters look their button up
// by it.
constexpr int kThisBattery = 0;
constexpr int kWholeBank = 1;

// Plain text format keeps any markup characters in the state's texts from being interpreted.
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

    // The choice sits in the header, right of the title.
    m_scope = new QWidget(this);
    m_scope->setObjectName(QStringLiteral("EnergyScope"));
    m_scope->setAccessibleName(QStringLiteral("Energy of"));
    auto* row = new QHBoxLayout(m_scope);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_scopeButtons = new QButtonGroup(this);
    const auto addButton = [&](const QString& text, const QString& objectName, int id) {
        auto* button = new SegmentButton(text, m_scope);
        button->setObjectName(objectName);
        m_scopeButtons->addButton(button, id);
        row->addWidget(button);
    };
    addButton(QStringLiteral("This battery"), QStringLiteral("EnergyThisBattery"), kThisBattery);
    addButton(QStringLiteral("Whole bank"), QStringLiteral("EnergyWholeBank"), kWholeBank);
    thisBatteryButton()->setChecked(true);
    thisBatteryButton()->setAccessibleDescription(QStringLiteral("Shows the energy of this battery alone"));
    m_scope->hide();
    // Moves the title into a row of its own with the choice at the right end. The index is read
    // before the title is removed, as indexOf() would give -1 afterwards, and the row goes back in
    // at that place so the order of the card stays the same.
    auto* card = static_cast<QVBoxLayout*>(layout());
    const int titleAt = card->indexOf(titleLabel());
    card->removeWidget(titleLabel());
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(titleLabel());
    header->addStretch(1);
    header->addWidget(m_scope);
    card->insertLayout(titleAt, header);
    // idClicked comes from user clicks, not from setChecked(), so showState() can set the buttons
    // without calling back into the state.
    connect(m_scopeButtons, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_state)
            m_state->setWholeBank(id == kWholeBank);
    });

    m_chart = new EnergyChart(this);
    // Kept as the base name: showState() builds each name from it, so the bank suffix is never
    // added twice.
    m_chartName = m_chart->accessibleName();
    body()->addWidget(m_chart);
    body()->addSpacing(4);
    m_note = addText(body(), this, QStringLiteral("EnergyNote"));
    m_cycles = addText(body(), this, QStringLiteral("EnergyCycles"));
    m_months = addText(body(), this, QStringLiteral("EnergyMonths"));
    m_cells = addText(body(), this, QStringLiteral("EnergyCells"));
    connect(state, &insights::EnergyPanelState::changed, this, &EnergySection::showState);
    // Draws the state as it is now; the connection covers only later changes.
    showState();
}

QAbstractButton* EnergySection::thisBatteryButton() const {
    return m_scopeButtons->button(kThisBattery);
}

QAbstractButton* EnergySection::wholeBankButton() const {
    return m_scopeButtons->button(kWholeBank);
}

void EnergySection::showState() {
    if (!m_state)
        return;
    const insights::EnergyPanelState& s = *m_state;
    m_scope->setVisible(s.bankOffered());
    (s.showsBank() ? wholeBankButton() : thisBatteryButton())->setChecked(true);
    const QString bankText =
        QStringLiteral("Batteries summed by day: %1").arg(QLocale().createSeparatedList(s.bank()));
    wholeBankButton()->setToolTip(bankText);
    wholeBankButton()->setAccessibleDescription(bankText);
    m_chart->setAccessibleName(s.showsBank() ? m_chartName + QStringLiteral(" \u2014 whole bank")
                                             : m_chartName);
    m_chart->setBars(s.bars());
    m_chart->setVisible(s.hasReadings());
    // An empty text hides its label, so it leaves no gap in the card.
    m_note->setText(s.note());
    m_note->setVisible(!s.note().isEmpty());
    m_cycles->setText(s.cyclesText());
    m_cycles->setVisible(!s.cyclesText().isEmpty());
    m_months->setText(s.monthsText());
    m_months->setVisible(!s.monthsText().isEmpty());
    m_cells->setText(s.cellText());
    m_cells->setVisible(!s.cellText().isEmpty());
}
