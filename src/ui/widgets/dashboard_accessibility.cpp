/*
 * Gives screen readers an interface for widgets that paint their figures instead of using child
 * widgets. Once installed, the factory is asked by Qt for an object's interface and answers for
 * gauges and figure rows. A gauge becomes one element with a value; figure rows become a group
 * whose children are created on request and refer to their row by index. Texts and positions are
 * read from the widget at each query, so nothing here needs updating when the figures change.
 */
#include "ui/widgets/dashboard_accessibility.h"

#include "ui/widgets/drawn_part_accessible.h"
#include "ui/widgets/figure_rows.h"
#include "ui/widgets/soc_gauge.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <array>

namespace {

// A gauge: the value it shows on its label, from 0 to 100 (or beyond when its label is not
// limited), read-only.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(SocGauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

    // Qt finds the value methods only through this cast; without it the gauge would be announced
    // without a numeric value.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Value)
            return gauge()->labelText();
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return gauge()->shownPercent(); }
    void setCurrentValue(const QVariant&) override {} // shows, never sets
    // The range widens to include the value shown, so the value never lies outside it: 130 gives 0
    // to 130, and -5 gives -5 to 100.
    QVariant maximumValue() const override { return std::max<qint64>(100, gauge()->shownPercent()); }
    QVariant minimumValue() const override { return std::min<qint64>(0, gauge()->shownPercent()); }
    QVariant minimumStepSize() const override { return 1; }

private:
    SocGauge* gauge() const { return static_cast<SocGauge*>(widget()); }
};

// One drawn row of a FigureRows: its label as the name, its value as the value, whole even
// when the drawing cuts them.
class FigureRowAccessible : public DrawnPartAccessible<FigureRows> {
public:
    using DrawnPartAccessible::DrawnPartAccessible;

    QString text(QAccessible::Text type) const override {
        // A screen reader can still hold this row after its widget is gone; the owner is then null
        // and the text empty.
        if (!owner())
            return {};
        switch (type) {
        case QAccessible::Name:
            return owner()->label(index());
        case QAccessible::Value:
            return owner()->value(index());
        default:
            return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !owner() || !owner()->isVisible();
        return s;
    }

protected:
    QRect localRect() const override {
        // The union also covers the gap between label and value, so a point between them still
        // hits the row.
        return owner()->labelRect(index()).united(owner()->valueRect(index()));
    }
};

// The rows as a group with one child per row; the children live as long as the group.
class FigureRowsAccessible : public QAccessibleWidget {
public:
    explicit FigureRowsAccessible(FigureRows* rows) : QAccessibleWidget(rows, QAccessible::Grouping) {}
    ~FigureRowsAccessible() override {
        // Registered interfaces belong to Qt's accessibility cache, not to this object, so they
        // must be deleted by id. An id of 0 marks a row that was never asked for.
        for (QAccessible::Id id : m_ids)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return FigureRows::kRows; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= FigureRows::kRows)
            return nullptr;
        // Created on first request and then reused, so a client gets the same interface for a row
        // each time. This is why m_ids is mutable in a const method.
        if (!m_ids[index])
            m_ids[index] = QAccessible::registerAccessibleInterface(
                new FigureRowAccessible(static_cast<FigureRows*>(widget()), index));
        return QAccessible::accessibleInterface(m_ids[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Compares only rows already registered: a child that was never handed out cannot be the
        // one asked about, so none is created here.
        for (int i = 0; i < FigureRows::kRows; ++i)
            if (m_ids[i] && QAccessible::accessibleInterface(m_ids[i]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // x and y are screen coordinates, as is each child's rect(). Asking by position registers
        // the rows it passes.
        for (int i = 0; i < FigureRows::kRows; ++i)
            if (QAccessibleInterface* c = child(i); c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    mutable std::array<QAccessible::Id, FigureRows::kRows> m_ids{};
};

QAccessibleInterface* dashboardFactory(const QString& className, QObject* object) {
    // The name is compared before the cast because Qt may call the factory for any class.
    // Returning null leaves the object to other factories.
    if (className == QLatin1String("SocGauge"))
        if (auto* gauge = qobject_cast<SocGauge*>(object))
            return new GaugeAccessible(gauge);
    if (className == QLatin1String("FigureRows"))
        if (auto* rows = qobject_cast<FigureRows*>(object))
            return new FigureRowsAccessible(rows);
    return nullptr;
}

} // namespace

void installDashboardAccessibility() {
    // The static initialiser runs once however many widgets call this, so the factory is not
    // installed repeatedly.
    static const bool installed = [] {
        QAccessible::installFactory(dashboardFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
