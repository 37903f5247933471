#pragma once

#include "ui/app/deferred_call.h"

#include <QList>
#include <QWidget>

class AnimationClock;
class BatteryDetailPageState;
class CellGridSection;
class PowerFlowIndicator;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SocGauge;
class ValueRow;

// The battery detail screen: a title bar with home, upgrade bell and settings, and one of three
// bodies drawn from BatteryDetailPageState: a spinner while the configuration loads, the
// connected view (gauge, power flow, estimate, section cards, the cell grid, errors, firmware),
// or the waiting / failure text.
class BatteryDetailPage final : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the state and starts it. clock: nullptr is the shared animation clock.
    explicit BatteryDetailPage(BatteryDetailPageState* state, AnimationClock* clock = nullptr,
                               QWidget* parent = nullptr);
    ~BatteryDetailPage() override;

    BatteryDetailPageState* state() const { return m_state; }
    QString titleText() const { return m_title; }
    // Redraws now rather than at the next turn of the event loop (tests, screenshots).
    void redrawNow();
    // Adds the history charts, read from this file (the recorder's).
    void showHistory(const QString& historyPath);
    // The history charts (HistoryChartView), or null.
    class HistoryView* historyView() const {
        return m_history;
    }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildConnectedView();
    void applyButtonIcons();
    void redraw();
    void updateTitle();
    void updateOnScreen();
    QLabel* addLabel(class QVBoxLayout* layout, const QString& objectName, Qt::Alignment alignment);

    BatteryDetailPageState* m_state;
    AnimationClock* m_clock;
    DeferredCall m_redraw{this, [this] { redraw(); }};
    QString m_title;
    QLabel* m_titleLabel = nullptr;
    QToolButton* m_bell = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_loadingPage = nullptr;
    QWidget* m_waitingPage = nullptr;
    QLabel* m_waitingText = nullptr;
    QLabel* m_notConnectedSince = nullptr;
    QScrollArea* m_connectedPage = nullptr;
    QLabel* m_lastUpdateTime = nullptr;
    QLabel* m_lastUpdateText = nullptr;
    QLabel* m_dataAge = nullptr;
    QWidget* m_historyHost = nullptr;
    class HistoryView* m_history = nullptr;
    qint64 m_historyLoadedAt = 0;
    SocGauge* m_gauge = nullptr;
    PowerFlowIndicator* m_powerFlow = nullptr;
    QLabel* m_estimateHeading = nullptr;
    QLabel* m_estimate = nullptr;
    QList<ValueRow*> m_upperRows;
    QList<ValueRow*> m_lowerRows;
    CellGridSection* m_cells = nullptr;
    ValueRow* m_errors = nullptr;
    QLabel* m_firmware = nullptr;
    QPushButton* m_parametersButton = nullptr;
    QPushButton* m_upgradeButton = nullptr;
};
