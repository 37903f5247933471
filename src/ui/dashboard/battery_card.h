#pragma once

#include "core/dashboard/card_content.h"

#include <QWidget>

class AnimationClock;
class FigureRows;
class ConnectionStatusIndicator;
class ElidedLabel;
class PowerFlowIndicator;
class QLabel;
class SocGauge;

// One battery on the dashboard: title and status dot, state-of-charge gauge, power-flow
// strip, estimate line and four figure rows, on a rounded card 380 pixels high. The whole
// card is one button: a click, Enter or Space emits clicked(). A press that moves the
// platform's drag distance or more is a drag, not a click.
class BatteryCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 380;

    // clock: the power-flow animation clock; nullptr means AnimationClock::shared().
    explicit BatteryCard(QWidget* parent = nullptr, AnimationClock* clock = nullptr);

    // Shows content; only what changed is touched.
    void setContent(const BatteryCardContent& content);
    const BatteryCardContent& content() const { return m_content; }

    // False while the card is scrolled out of view: its gauge and strip stop animating.
    void setOnScreen(bool onScreen);
    SocGauge* gauge() const { return m_gauge; }
    PowerFlowIndicator* powerFlow() const { return m_flow; }
    ConnectionStatusIndicator* statusDot() const { return m_dot; }
    FigureRows* rows() const { return m_rows; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void applyColors();
    void updateAccessibleText();
    static QRectF cardRectIn(const QRect& area);

    BatteryCardContent m_content;
    bool m_firstContent = true;
    bool m_pressed = false; // a left press that is still a click
    QPointF m_pressAt;      // where it was, in global coordinates
    bool m_hovered = false;

    ElidedLabel* m_title = nullptr;
    ConnectionStatusIndicator* m_dot = nullptr;
    SocGauge* m_gauge = nullptr;
    PowerFlowIndicator* m_flow = nullptr;
    QLabel* m_estimate = nullptr;
    QLabel* m_age = nullptr;
    FigureRows* m_rows = nullptr;
};
