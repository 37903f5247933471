#include "ui/widgets/dashboard_accessibility.h"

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
    QVariant maximumValue() const override { return std::max<qint64>(100, gauge()->shownPercent()); }
    QVariant minimumValue() const override { return std::min<qint64>(0, gauge()->shownPercent()); }
    QVariant minimumStepSize() const override { return 1; }

private:
    SocGauge* gauge() const { return static_cast<SocGauge*>(widget()); }
};

// One drawn row of a FigureRows: its label as the name, its value as the value, whole even
// when the drawing cuts them.
class FigureRowAccessible : public QAccessibleInterface {
public:
    FigureRowAccessible(FigureRows* rows, int row) : m_rows(rows), m_row(row) {}

    bool isValid() const override { return !m_rows.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_rows ? m_rows->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_rows ? QAccessible::queryAccessibleInterface(m_rows.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text type) const override {
        if (!m_rows)
            return {};
        switch (type) {
        case QAccessible::Name:
            return m_rows->label(m_row);
        case QAccessible::Value:
            return m_rows->value(m_row);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!m_rows)
            return {};
        const QRect local = m_rows->labelRect(m_row).united(m_rows->valueRect(m_row));
        return {m_rows->mapToGlobal(local.topLeft()), local.size()};
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !m_rows || !m_rows->isVisible();
        return s;
    }

private:
    QPointer<FigureRows> m_rows;
    int m_row;
};

// The rows as a group with one child per row; the children live as long as the group.
class FigureRowsAccessible : public QAccessibleWidget {
public:
    explicit FigureRowsAccessible(FigureRows* rows) : QAccessibleWidget(rows, QAccessible::Grouping) {}
    ~FigureRowsAccessible() override {
        for (QAccessible::Id id : m_ids)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return FigureRows::kRows; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= FigureRows::kRows)
            return nullptr;
        if (!m_ids[index])
            m_ids[index] = QAccessible::registerAccessibleInterface(
                new FigureRowAccessible(static_cast<FigureRows*>(widget()), index));
        return QAccessible::accessibleInterface(m_ids[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < FigureRows::kRows; ++i)
            if (m_ids[i] && QAccessible::accessibleInterface(m_ids[i]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < FigureRows::kRows; ++i)
            if (QAccessibleInterface* c = child(i); c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    mutable std::array<QAccessible::Id, FigureRows::kRows> m_ids{};
};

QAccessibleInterface* dashboardFactory(const QString& className, QObject* object) {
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
    static const bool installed = [] {
        QAccessible::installFactory(dashboardFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
