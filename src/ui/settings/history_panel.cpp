/*
 * Shows and edits the history settings held by a HistorySettingsState. User input goes to the
 * state, and the state's changed() signal brings the new values back through refresh(), so the
 * widgets hold no settings of their own beyond the battery picked for clearing.
 */
#include "ui/settings/history_panel.h"

#include "core/history/history_settings_state.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

HistoryPanel::HistoryPanel(history::HistorySettingsState* state, QWidget* parent)
    : QWidget(parent), m_state(state) {
    // The panel takes ownership, so the caller hands over a state that nothing else deletes.
    m_state->setParent(this);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Keep every reading for"), this), 0, 0);
    m_days = new QSpinBox(this);
    m_days->setObjectName(QStringLiteral("HistoryRawDays"));
    m_days->setRange(1, 90);
    m_days->setSuffix(QStringLiteral(" days"));
    m_days->setToolTip(
        QStringLiteral("Older readings are kept as per-minute minimum, mean and maximum for 90 days, "
                       "then per quarter hour for 5 years."));
    grid->addWidget(m_days, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("History file size"), this), 1, 0);
    m_size = new QLabel(this);
    m_size->setObjectName(QStringLiteral("HistoryFileSize"));
    grid->addWidget(m_size, 1, 1);
    m_which = new QComboBox(this);
    m_which->setObjectName(QStringLiteral("HistoryClearWhich"));
    grid->addWidget(m_which, 2, 0);
    auto* clear = new QPushButton(QStringLiteral("Clear history"), this);
    clear->setObjectName(QStringLiteral("HistoryClear"));
    grid->addWidget(clear, 2, 1);
    grid->setColumnStretch(0, 1);

    connect(m_days, &QSpinBox::valueChanged, m_state, [this](int days) {
        // refresh() also triggers this signal through setValue(). With 30 days in the state and 30
        // in the box nothing is written back; a user's step to 31 is.
        if (days != m_state->rawDays())
            m_state->setRawDays(days);
    });
    connect(clear, &QPushButton::clicked, m_state, [this] {
        const QString code = m_which->currentData().toString();
        // The "All batteries" entry carries an empty code, which becomes nullopt here.
        m_state->clear(code.isEmpty() ? std::nullopt : std::optional<QString>(code));
    });
    connect(m_state, &history::HistorySettingsState::changed, this, &HistoryPanel::refresh);
    refresh();
}

void HistoryPanel::refresh() {
    m_days->setValue(m_state->rawDays());
    m_size->setText(m_state->fileSizeText());
    // Read before clear(), which drops the entries and their data with them.
    const QString picked = m_which->currentData().toString();
    m_which->clear();
    m_which->addItem(QStringLiteral("All batteries"), QString());
    for (const QString& code : m_state->batteries())
        m_which->addItem(QStringLiteral("Battery %1").arg(code), code);
    // A battery that has gone gives -1 from findData(), and max(0, -1) falls back to "All
    // batteries".
    m_which->setCurrentIndex(std::max(0, m_which->findData(picked)));
}
