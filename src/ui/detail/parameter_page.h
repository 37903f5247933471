#pragma once

#include "ui/app/deferred_call.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class Navigator;
class ParameterPageState;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SectionCard;
class ValueRow;

// The read-only BMS parameter page: "Basic Settings", "Advanced Settings" and the cell
// resistances, drawn from ParameterPageState; a spinner until the first set arrives.
class ParameterPage final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the state and starts it.
    ParameterPage(ParameterPageState* state, Navigator& navigator, QWidget* parent = nullptr);
    ~ParameterPage() override;

    ParameterPageState* state() const { return m_state; }
    void redrawNow();

private:
    void redraw();
    void rebuild(const QStringList& shape);

    ParameterPageState* m_state;
    DeferredCall m_redraw{this, [this] { redraw(); }};
    QStackedWidget* m_pages;
    QWidget* m_spinnerPage;
    QScrollArea* m_listPage;
    QWidget* m_content = nullptr;
    QStringList m_shape; // what the built rows are for: group keys and resistance labels
    QList<ValueRow*> m_rows;
    QList<ValueRow*> m_resistanceRows;
    QLabel* m_noResistance = nullptr;
};
