#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class BatteryConfigItemWidget;
class QVBoxLayout;

class LiftedItem;

// The column of battery editors. An editor is lifted by pressing its drag handle and dropped by
// releasing it; the drop reports the old position and the new one counted with the dragged editor
// still in its place. While carried, the editor is drawn on a card that follows the pointer and
// rises (elevation 1 to 11, scale 1.0 to 1.03, ease-in-out cubic); a line marks where it lands.
class BatteryListView final : public QWidget {
    Q_OBJECT
public:
    explicit BatteryListView(QWidget* parent = nullptr);
    ~BatteryListView() override;

    // Shows these editors in this order (the list does not own them beyond parenting).
    void setEditors(const QList<BatteryConfigItemWidget*>& editors);
    const QList<BatteryConfigItemWidget*>& editors() const { return m_editors; }

    // The carried card's elevation and scale; 0 and 1 when nothing is carried.
    qreal liftElevation() const;
    qreal liftScale() const;
    // Length of the lift.
    static constexpr int kLiftMs = 250;

Q_SIGNALS:
    void reorderRequested(int oldIndex, int newIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int dropIndexAt(int y) const;
    void lift(int index, int pointerY);
    void drop();

    QVBoxLayout* m_layout;
    QList<BatteryConfigItemWidget*> m_editors;
    QWidget* m_indicator;
    int m_dragIndex = -1;
    int m_pressY = 0;
    QPointer<LiftedItem> m_lifted;                    // floats over the window, which owns it
    QPointer<BatteryConfigItemWidget> m_liftedEditor; // hidden in its place while carried
};
