#pragma once

#include <QWidget>

class AnimationClock;
class QLabel;
class QAbstractButton;
class SummaryPanel;

// The expandable "System Overview" tile: a header with the title and an up or down arrow, and
// the SummaryPanel below it while open.
class SystemOverviewTile : public QWidget {
    Q_OBJECT
public:
    explicit SystemOverviewTile(AnimationClock* clock = nullptr, QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    // Today's energy of the batteries summed, on the header (heard while the tile is closed) and
    // the panel.
    void setTodayLine(const QString& line);
    SummaryPanel* panel() const { return m_panel; }
    QAbstractButton* header() const { return m_header; }

Q_SIGNALS:
    // The user opened or closed the tile.
    void toggled(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateHeader();
    QAbstractButton* m_header;
    SummaryPanel* m_panel;
    bool m_expanded = false;
    QString m_todayLine;
};
