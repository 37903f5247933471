#pragma once

#include <QList>
#include <QWidget>

class BatteryConfigItemWidget;
class QVBoxLayout;

// The column of battery editors. An editor is lifted by pressing its drag handle and dropped by
// releasing it; the drop reports the old position and the new one counted with the dragged editor
// still in its place.
class BatteryListView final : public QWidget {
    Q_OBJECT
public:
    explicit BatteryListView(QWidget* parent = nullptr);

    // Shows these editors in this order (the list does not own them beyond parenting).
    void setEditors(const QList<BatteryConfigItemWidget*>& editors);
    const QList<BatteryConfigItemWidget*>& editors() const { return m_editors; }

Q_SIGNALS:
    void reorderRequested(int oldIndex, int newIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int dropIndexAt(int y) const;

    QVBoxLayout* m_layout;
    QList<BatteryConfigItemWidget*> m_editors;
    QWidget* m_indicator;
    int m_dragIndex = -1;
};
