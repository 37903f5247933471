/*
 * Keeps a column of battery editors in step with the list state. refresh() walks the entries,
 * reuses or builds an editor for each, drops the rest and passes the new order to the view.
 * Changes travel the other way: buttons, drags and editor callbacks call straight into the list
 * state, and their result is drawn when refresh() is next called.
 */
#include "ui/settings/battery_list_panel.h"

#include "core/settings/battery_list_state.h"
#include "ui/settings/battery_config_item_widget.h"
#include "ui/settings/battery_list_view.h"
#include "ui/widgets/form_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

BatteryListPanel::BatteryListPanel(BatteryListState& list, UserPrompts& prompts, QWidget* parent)
    : QWidget(parent), m_list(list), m_prompts(prompts) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ExpansionPanel::kBodySpacing);

    m_addRow = new QWidget(this);
    auto* addLayout = new QHBoxLayout(m_addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->addWidget(settingsUi::note(QStringLiteral("drag to reorder"), m_addRow));
    addLayout->addStretch();
    QPushButton* add = settingsUi::actionButton(QStringLiteral("Add Battery"), m_addRow);
    add->setText(QStringLiteral("+  Add Battery"));
    addLayout->addWidget(add);
    connect(add, &QPushButton::clicked, &m_list, &BatteryListState::addBattery);
    column->addWidget(m_addRow);

    m_doneButton = settingsUi::actionButton(QStringLiteral("Done"), this);
    m_doneButton->setText(QStringLiteral("\u2713  Done"));
    column->addWidget(m_doneButton, 0, Qt::AlignRight);
    connect(m_doneButton, &QPushButton::clicked, &m_list, &BatteryListState::finishEditing);

    m_view = new BatteryListView(this);
    column->addWidget(m_view);
    connect(m_view, &BatteryListView::reorderRequested, &m_list, &BatteryListState::reorderConfigs);
}

void BatteryListPanel::refresh() {
    m_addRow->setVisible(!m_list.expandedConfigId());
    m_doneButton->setVisible(m_list.expandedConfigId().has_value());
    const QList<BatteryConfig>& configs = m_list.configList();
    const std::optional<QString>& active = m_list.expandedConfigId();
    QHash<QString, BatteryConfigItemWidget*> kept;
    QList<BatteryConfigItemWidget*> ordered;
    for (int i = 0; i < configs.size(); ++i) {
        const BatteryConfig& config = configs.at(i);
        const bool isActive = active && *active == config.id;
        // An editor is known by its configuration and whether it is the active one.
        const QString key = config.id + (isActive ? QStringLiteral("#active") : QString());
        // The active entry is numbered last wherever it stands: with 3 entries it gets index 2 and
        // the title Battery 3.
        const int number = isActive ? int(configs.size()) - 1 : i;
        // When entry abc becomes active its key changes from abc to abc#active, so no kept editor
        // matches and a new one is built from the record; the old one is left over for removal.
        BatteryConfigItemWidget* editor = editorFor(key, config, number);
        editor->setIndex(number);
        editor->setConfig(config);
        connectEditor(editor, config.id);
        kept.insert(key, editor);
        ordered << editor;
    }
    // Editors of entries gone or changed in role leave after the current event: one of them may be
    // the caller.
    for (BatteryConfigItemWidget* stale : std::as_const(m_editors)) {
        stale->hide();
        stale->deleteLater();
    }
    m_editors = kept;
    // The view still lists the stale editors and takes its event filter off their handles, so this
    // call must come while they exist, before the deferred deletion runs.
    m_view->setEditors(ordered);
}

// The editor kept under `key`, or a new one for `config`.
BatteryConfigItemWidget* BatteryListPanel::editorFor(const QString& key, const BatteryConfig& config,
                                                     int number) {
    // take() removes the editor from m_editors, so what remains there after the loop in refresh()
    // is exactly the stale ones.
    if (BatteryConfigItemWidget* editor = m_editors.take(key))
        return editor;
    auto* editor = new BatteryConfigItemWidget(config, number, m_prompts, m_view);
    connect(editor, &BatteryConfigItemWidget::scrollIntoViewRequested, this,
            &BatteryListPanel::scrollIntoViewRequested);
    return editor;
}

void BatteryListPanel::connectEditor(BatteryConfigItemWidget* editor, const QString& configId) {
    // The callbacks hold the list and a copy of the id, not the editor. A code check can thus go
    // on after its editor is gone, but the list has to outlive it.
    BatteryListState* list = &m_list;
    editor->setOnConfigChanged([list](const BatteryConfig& c) { list->onConfigChanged(c); });
    editor->setOnValidateCode(
        [list, configId](QString code) { return list->onValidateCode(configId, std::move(code)); });
    editor->setOnDelete([list, configId] { list->onDeleteConfig(configId); });
}
