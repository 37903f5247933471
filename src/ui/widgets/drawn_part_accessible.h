#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QPointer>
#include <QWidget>
#include <QWindow>

// A part a widget draws itself (a row of figures, a day's bar), for screen readers: a leaf under
// its widget's accessible, found by its index, with no object of its own. A subclass gives its
// texts, its state and where the widget draws it.
template <typename Widget> class DrawnPartAccessible : public QAccessibleInterface {
public:
    DrawnPartAccessible(Widget* owner, int index) : m_owner(owner), m_index(index) {}

    bool isValid() const override { return !m_owner.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner ? m_owner->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_owner ? QAccessible::queryAccessibleInterface(m_owner.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QRect rect() const override {
        if (!m_owner)
            return {};
        const QRect local = localRect();
        return {m_owner->mapToGlobal(local.topLeft()), local.size()};
    }

protected:
    // Where the widget draws the part, in its own coordinates (only called while it exists).
    virtual QRect localRect() const = 0;
    Widget* owner() const { return m_owner.data(); }
    int index() const { return m_index; }

private:
    QPointer<Widget> m_owner;
    int m_index;
};
