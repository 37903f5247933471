#pragma once

#include "core/dashboard/indicator_logic.h"

#include <QPainterPath>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

// Radial state-of-charge gauge: a 0..100 scale on an arc open at the bottom, a range bar and
// a needle in the state-of-charge colour, and the value as "{s}%" below the centre. The
// static face (axis, ticks, labels) is cached; the needle eases to a new value.
class SocGauge : public QWidget {
    Q_OBJECT
public:
    enum class Variant {
        card,    // battery card: proportional axis and bar, 1000 ms needle
        summary, // System Overview: thin axis and bar, 800 ms needle
    };

    explicit SocGauge(Variant variant, QWidget* parent = nullptr);

    // active: connected (card) or has data (summary); grey otherwise.
    void setState(bool active, double soc);
    // The label shows the value limited to 0..100 (default) or as given.
    void setLabelLimited(bool limited);
    // When set, the gauge fills its background with the card surface colour itself.
    void setOpaqueSurface(bool opaque);
    // False while the gauge is scrolled out of view: new values then skip the needle animation.
    void setOnScreen(bool onScreen) { m_onScreen = onScreen; }

    Variant variant() const { return m_variant; }
    bool isActive() const { return m_active; }
    double value() const { return m_soc; }          // as given
    double limitedValue() const;                    // limited to 0..100
    double needleValue() const { return m_needle; } // where the needle stands now
    dashboard::SocBand band() const;
    QColor currentColor() const;
    QString labelText() const { return m_label; } // "{s}%"
    qint64 shownPercent() const;                  // the s of the label
    bool isNeedleAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }
    int needleDurationMs() const;

    // Where the scale labels 0, 20, ... 100 are drawn, and the needle's outline at a value.
    QList<QRectF> scaleLabelRects() const;
    QPainterPath needlePath(double value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Geometry {
        QRectF square; // the gauge's square
        QPointF centre;
        double radius; // outer radius of the axis line
        double axisWidth;
        double barWidth;
        double needleLength;
        double needleTipWidth;
        double needleBaseWidth;
        double labelOffset; // below the centre
        double labelRing;   // the scale labels' nearest edges
    };
    Geometry geometry() const;
    QList<QRectF> scaleLabelRects(const Geometry& g) const;
    QPainterPath needlePath(const Geometry& g, double value) const;
    const QPixmap& face(const Geometry& g);
    void paintFace(QPainter& p, const Geometry& g) const;
    void updateLabel();
    const QFont& valueFont(const Geometry& g);

    Variant m_variant;
    bool m_active = false;
    double m_soc = 0;
    double m_needle = 0;
    bool m_labelLimited = true;
    bool m_opaque = false;
    bool m_onScreen = true;
    bool m_hasValue = false;
    QVariantAnimation m_animation;
    QString m_label;

    QFont m_valueFont; // the label's font, fitted to the dial
    QSize m_valueFontSize;
    QString m_valueFontLabel;

    mutable QString m_labelRoomFont; // the font the scale labels' room was measured for
    mutable double m_labelRoom = 0;

    QPixmap m_face;
    QSize m_faceSize;
    qreal m_faceDpr = 0;
    qint64 m_facePalette = -1;
};

// The card gauge for a battery (grey when not connected) and the System Overview gauge
// (grey without data).
SocGauge* makeCardSocGauge(bool connected, double soc, QWidget* parent = nullptr);
SocGauge* makeSummarySocGauge(bool hasData, double soc, QWidget* parent = nullptr);
