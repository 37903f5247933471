#pragma once

#include <QWidget>

// The detail page's history charts, as the page sees them. The charts themselves
// (HistoryChartView) and Qt Charts under them live in a module of their own that the window
// program loads the first time a page shows a history, so that a dashboard left open all day
// never loads the chart library; the test programs link them in.
class HistoryView : public QWidget {
public:
    using QWidget::QWidget;

    virtual void setBattery(const QString& uniqueCode) = 0;
    // Reads the file again and redraws.
    virtual void reload() = 0;

    // The charts of the history file at historyPath, or null (logged once) when the chart module
    // cannot be loaded.
    static HistoryView* create(const QString& historyPath, QWidget* parent);

    using Factory = HistoryView* (*)(const QString& historyPath, QWidget* parent);
    // Called by the chart module as it is loaded (or linked in); returns true.
    static bool registerFactory(Factory factory);
};
