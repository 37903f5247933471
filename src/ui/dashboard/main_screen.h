#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class AnimationClock;
class BatteryCard;
class BusyIndicator;
class MainScreenState;
class QGridLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SummaryPanel;
class SystemOverviewTile;

// The dashboard at "/": app bar, empty state with the demo codes, the single-battery loading
// state, or the System Overview and the grid of battery cards. Draws MainScreenState.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnWidth = 600;
    static constexpr int kSpacing = 16;

    MainScreen(MainScreenState* state, AnimationClock* clock = nullptr, QWidget* parent = nullptr);

    MainScreenState* state() const { return m_state; }
    int columnCount() const { return m_columns; }
    // The cards in grid order. Before the screen's first frame only the cards that can be in view
    // exist; the rest follow right after it.
    QList<BatteryCard*> cards() const { return m_cards; }
    bool isRefreshing() const { return m_refreshing; }

    // Pull-to-refresh and F5: run a cycle now and show the indicator until it ends.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One column up to kTwoColumnWidth pixels, two beyond.
    static int columnsFor(int width) { return width > kTwoColumnWidth ? 2 : 1; }
    static int rowsFor(int cards, int columns) { return (cards + columns - 1) / columns; }

    void rebuild();
    void buildEmptyPage();
    void buildGridPage();
    void syncCards();
    void layoutCards();
    void updateOverviewTiles();
    void pullBy(double pixels);
    void endPull();
    void setRefreshing(bool on);
    void updateOnScreen();
    int firstFrameCardBudget() const;

    MainScreenState* m_state;
    AnimationClock* m_clock;
    QStackedWidget* m_pages;
    QWidget* m_emptyPage = nullptr;
    QWidget* m_loadingPage = nullptr;
    QWidget* m_gridPage = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_gridHost = nullptr;
    QGridLayout* m_grid = nullptr;
    SystemOverviewTile* m_emptyTile = nullptr;
    SystemOverviewTile* m_gridTile = nullptr;
    QLabel* m_demoFirst = nullptr;
    QLabel* m_demoSecond = nullptr;
    BusyIndicator* m_refreshIndicator = nullptr;
    QList<BatteryCard*> m_cards;
    int m_columns = 0;
    double m_pull = 0;
    bool m_refreshing = false;
    QPoint m_dragStart;
    bool m_dragging = false;
    bool m_rebuildPending = false;
    bool m_painted = false;
    int m_reservedRows = 0;
};
