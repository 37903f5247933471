#pragma once

#include <QHash>
#include <QWidget>

class BatteryConfigItemWidget;
struct BatteryConfig;
class BatteryListState;
class BatteryListView;
class QPushButton;
class UserPrompts;

// The body of the "Battery Configurations" panel: "Add Battery" (or "Done" while an entry is
// open for editing) over the draggable column of battery editors. It draws BatteryListState and
// hands the editors' changes, code checks and deletions to it.
class BatteryListPanel final : public QWidget {
    Q_OBJECT
public:
    BatteryListPanel(BatteryListState& list, UserPrompts& prompts, QWidget* parent = nullptr);

    // Redraws from the list, keeping the editors of entries that stay in their role.
    void refresh();

Q_SIGNALS:
    // An editor opened for a new configuration wants to be scrolled fully into view.
    void scrollIntoViewRequested(QWidget* editor);

private:
    BatteryConfigItemWidget* editorFor(const QString& key, const BatteryConfig& config, int number);
    void connectEditor(BatteryConfigItemWidget* editor, const QString& configId);

    BatteryListState& m_list;
    UserPrompts& m_prompts;
    QWidget* m_addRow;
    QPushButton* m_doneButton;
    BatteryListView* m_view;
    QHash<QString, BatteryConfigItemWidget*> m_editors;
};
