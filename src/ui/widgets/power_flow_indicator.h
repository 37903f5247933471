#pragma once

#include "ui/widgets/animation_clock.h"
#include "ui/widgets/battery_icon_painter.h"
#include "ui/widgets/power_flow_painter.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

// The power-flow strip: battery icon, flow line with a travelling dot, inverter picture,
// centred in 75 % of the width. The dot runs from the battery to the inverter while
// discharging and back while charging, faster with more power. All strips share one
// AnimationClock; a strip ticks only while it is shown and its dot moves, and each tick
// repaints just the few pixels around the dot.
class PowerFlowIndicator : public QWidget, private AnimationClockClient {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kIconSize = 40;
    static constexpr int kSpacing = 8;

    // clock: the animation clock to use; nullptr means AnimationClock::shared().
    explicit PowerFlowIndicator(QWidget* parent = nullptr, AnimationClock* clock = nullptr);
    ~PowerFlowIndicator() override;

    // New inputs. A change of power or hasData restarts the animation at t = 0 with the period
    // of the new power; a change of current alone neither restarts nor stops it.
    void setInputs(double soc, double current, double power, bool hasData);

    double soc() const { return m_soc; }
    double current() const { return m_current; }
    double power() const { return m_power; }
    bool hasData() const { return m_hasData; }

    int periodMs() const { return m_periodMs; }
    // The animation repeats (it was last started with data and a current).
    bool isAnimating() const { return m_running; }
    // The strip is subscribed to its clock (animating, moving and shown).
    bool isTicking() const;
    // The animation value t in 0..1 at the clock's current time.
    double animationValue() const;
    // What the flow line shows: the dot's position (0 battery, 1 inverter), whether it shows.
    double dotPosition() const { return m_position; }
    bool showsDot() const;
    QColor stripColor() const { return m_iconPainter.color; }

    // When set, the strip paints its own background in the card surface colour so that its
    // per-frame repaints never reach the parent.
    void setOpaqueSurface(bool opaque);
    // False while the strip is scrolled out of view: it then stops ticking.
    void setOnScreen(bool onScreen);

    // Geometry in widget coordinates.
    QRectF iconRect() const;
    QRectF lineRect() const;
    QRectF inverterRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void animationTick(qint64 nowMs) override;
    double tAt(qint64 nowMs) const;
    void updateTicking();
    void updateAccessibleText();
    QRect dotDirtyRect(double position) const;
    const QPixmap& iconPixmap();
    const QPixmap& inverterPixmap();

    QPointer<AnimationClock> m_clock;
    double m_soc = 0;
    double m_current = 0;
    double m_power = 0;
    bool m_hasData = false;
    int m_periodMs = 5000;
    bool m_running = false;
    qint64 m_startMs = 0;
    double m_position = 0;
    bool m_shown = false;
    bool m_onScreen = true;
    bool m_opaque = false;

    BatteryIconPainter m_iconPainter;
    BatteryIconPainter m_cachedIconPainter;
    QPixmap m_iconCache;
    QPixmap m_inverterCache;
};
