#pragma once

#include "core/insights/energy_panel_state.h"

#include <QList>
#include <QWidget>

// The energy of the last days as bars, drawn with QPainter: what went in above a zero line, what
// came out below it, a kWh scale on the left and a few dates under the axis. A day without
// readings is a faint dashed outline; a day the readings cover only in part is drawn lighter with
// an outline. Hovering a day shows its text (insights::dayText) as a tool tip; with keyboard focus
// Left and Right (Home, End) move a highlighted day. A screen reader finds one child per day
// (installed with the widget).
class EnergyChart final : public QWidget {
    Q_OBJECT
public:
    explicit EnergyChart(QWidget* parent = nullptr);
    ~EnergyChart() override;

    void setBars(const QList<insights::EnergyBar>& bars);
    const QList<insights::EnergyBar>& bars() const { return m_bars; }

    // The day the keyboard highlights (-1: none yet).
    int currentDay() const { return m_current; }
    void setCurrentDay(int index);
    // The day under the mouse (-1: none).
    int hoveredDay() const { return m_hovered; }
    // The day whose column holds `position` (-1: outside the bars).
    int dayAt(const QPoint& position) const;
    // A day's column, from the top of the plot to its bottom.
    QRect dayRect(int index) const;
    // The text of the tool tip shown for the hovered or highlighted day (empty: none shown).
    const QString& shownText() const { return m_shownText; }
    // A day's text on one line: what a screen reader hears for it.
    static QString oneLine(const insights::EnergyBar& bar);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Where everything goes at the current size and data.
    struct Geometry {
        QRectF plot;
        double zeroY = 0;
        double pixelsPerWh = 0;
        double stepWh = 1000; // between two scale lines
        int ticksUp = 1;
        int ticksDown = 1;
        int labelStep = 1; // a date under every labelStep-th day, counted back from the last
    };
    void layoutChart();
    void showTextFor(int index, const QPoint& globalPosition);
    void hideText();
    QFont smallFont() const;

    QList<insights::EnergyBar> m_bars;
    Geometry m_geometry;
    int m_current = -1;
    int m_hovered = -1;
    QString m_shownText;
};
