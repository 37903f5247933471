/*
 * Drives the dashboard widgets and painters and checks both what they report and the pixels they
 * draw. Gauge, status dot and painter tests render into images and sample colours at known points.
 * Strip tests hand each PowerFlowIndicator its own AnimationClock, mostly set to a manual time, so
 * that positions follow from elapsed time divided by the period. There, animating (the run has
 * been started) is kept apart from ticking (the strip is subscribed to the clock), and the clock
 * should run only while something ticks. The panel tests at the end check the texts built from the
 * summed battery figures.
 */
#include "core/dashboard/card_format.h"
#include "core/telemetry/system_summary.h"
#include "ui/dashboard/connection_status_indicator.h"
#include "ui/dashboard/summary_panel.h"
#include "ui/widgets/animation_clock.h"
#include "ui/widgets/battery_icon_painter.h"
#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/power_flow_painter.h"
#include "ui/widgets/soc_gauge.h"

#include <QAccessible>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <memory>

using dashboard::SocBand;

namespace {

// Compares red, green and blue one by one and ignores alpha, so callers that care about
// transparency test it separately. With the default tolerance 229 matches 223 but not 222.
bool near(QRgb a, QRgb b, int tolerance = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Opaque pixels of `image` close to `color`.
int countColor(const QImage& image, const QColor& color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // The alpha test leaves out half-covered edge pixels, whose colour may match although
            // they are barely visible.
            if (qAlpha(px) > 250 && near(px, color.rgb()))
                ++n;
        }
    }
    return n;
}

// A new QImage has undefined contents, so it must be filled before the alpha checks on untouched
// pixels mean anything.
QImage transparentImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// The painters whose repaint rule the tests share one table for.
enum class Painter { batteryIcon, powerFlow };

// Shows `widget` at `size` and waits until it is on screen.
bool shownAt(QWidget& widget, QSize size) {
    // Returns false if the window is not exposed before Qt's timeout, so callers wrap it in
    // QVERIFY. Resizing first gives the window its final size from the first paint on.
    widget.resize(size);
    widget.show();
    return QTest::qWaitForWindowExposed(&widget);
}

// Records the rectangles a widget is asked to paint.
class PaintRecorder : public QObject {
public:
    QList<QRect> rects;
    // Sees paint events before the widget does. Install it only after the widget has been exposed,
    // or the first full paint is recorded too.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent*>(event)->rect();
        // Returning false passes the event on, so the widget still paints itself.
        return false;
    }
};

} // namespace

class TestIndicators : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Gauges
    void gaugeColour_data();
    void gaugeColour();
    void gaugeAccessibleText_data();
    void gaugeAccessibleText();
    void gaugeVariants();
    void gaugeLabelsStayClearOfTheNeedle_data();
    void gaugeLabelsStayClearOfTheNeedle();
    void gaugeValueToScreenReaders();
    void gaugeNeedleEasesAndStops();

    // Status dot
    void statusDot_data();
    void statusDot();

    // Painters
    void batteryIconLevel_data();
    void batteryIconLevel();
    void flowPainterDot();
    void flowDotMatchesTheDrawnEllipse_data();
    void flowDotMatchesTheDrawnEllipse();
    void paintersShouldRepaint_data();
    void paintersShouldRepaint();

    // Power-flow strip
    void stripPeriodAndColour_data();
    void stripPeriodAndColour();
    void stripRestartsOnlyOnPowerOrData();
    void stripStandsStillWithoutData_data();
    void stripStandsStillWithoutData();
    void stripCurrentAloneNeitherStartsNorStops();
    void stripTicksOnlyWhileShown();
    void stripRepaintsOnlyAroundTheDot();
    void sharedClockStopsWhenNothingMoves();

    // System Overview
    void summaryPanelRows();
    void summaryGridRow_data();
    void summaryGridRow();
    void summaryFormat_data();
    void summaryFormat();
};

// ---------------------------------------------------------------- gauges

void TestIndicators::gaugeColour_data() {
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("active");
    QTest::addColumn<double>("soc");
    QTest::addColumn<SocBand>("band");
    const int card = int(SocGauge::Variant::card);
    const int summary = int(SocGauge::Variant::summary);
    QTest::newRow("card 20 red") << card << true << 20.0 << SocBand::red;
    QTest::newRow("card 20.5 orange") << card << true << 20.5 << SocBand::orange;
    QTest::newRow("card 36 orange") << card << true << 36.0 << SocBand::orange;
    QTest::newRow("card 80 light green") << card << true << 80.0 << SocBand::lightGreen;
    QTest::newRow("card 80.1 green") << card << true << 80.1 << SocBand::green;
    QTest::newRow("card disconnected grey") << card << false << 90.0 << SocBand::grey;
    QTest::newRow("summary 55 light green") << summary << true << 55.0 << SocBand::lightGreen;
    QTest::newRow("summary no data grey") << summary << false << 55.0 << SocBand::grey;
}

void TestIndicators::gaugeColour() {
    QFETCH(int, variant);
    QFETCH(bool, active);
    QFETCH(double, soc);
    QFETCH(SocBand, band);
    // The unique_ptr also deletes the gauge when a failing QCOMPARE returns early from the test.
    std::unique_ptr<SocGauge> gauge(variant == int(SocGauge::Variant::card)
                                        ? makeCardSocGauge(active, soc)
                                        : makeSummarySocGauge(active, soc));
    // The pixel count below depends on the size, so the size is fixed for all rows.
    gauge->resize(220, 220);
    QCOMPARE(gauge->band(), band);
    const QColor expected = dashboardColors::bandColor(band);
    QCOMPARE(gauge->currentColor(), expected);

    // What is drawn: bar, needle and label in the band colour, and no other band colour.
    const QImage image = gauge->grab().toImage();
    QVERIFY2(countColor(image, expected) > 150, qPrintable(QString::number(countColor(image, expected))));
    // Grey is not in this list, so grey parts of the scale do not count against a coloured gauge.
    // For a grey band all four colours must be absent.
    for (SocBand other : {SocBand::red, SocBand::orange, SocBand::lightGreen, SocBand::green}) {
        if (other != band)
            QCOMPARE(countColor(image, dashboardColors::bandColor(other)), 0);
    }
}

void TestIndicators::gaugeAccessibleText_data() {
    QTest::addColumn<bool>("active");
    QTest::addColumn<double>("soc");
    QTest::addColumn<QString>("name");
    QTest::newRow("55") << true << 55.0 << "State of charge 55%";
    QTest::newRow("rounded down") << true << 55.4 << "State of charge 55%";
    // Halves round up: 55.5 is read as 56%, while 55.4 stays at 55%.
    QTest::newRow("rounded up") << true << 55.5 << "State of charge 56%";
    QTest::newRow("limited") << true << 150.0 << "State of charge 100%";
    QTest::newRow("not connected keeps the value") << false << 55.0 << "State of charge 55%";
}

void TestIndicators::gaugeAccessibleText() {
    QFETCH(bool, active);
    QFETCH(double, soc);
    QFETCH(QString, name);
    std::unique_ptr<SocGauge> gauge(makeCardSocGauge(active, soc));
    // Takes the text after the last space, so "State of charge 55%" also supplies the expected
    // label "55%".
    QCOMPARE(gauge->labelText(), name.mid(name.lastIndexOf(QLatin1Char(' ')) + 1));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(gauge.get());
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // The description must be empty when connected and filled when not. It is what tells a
    // listener that the value in the name is not current.
    QCOMPARE(iface->text(QAccessible::Description).isEmpty(), active);
}

void TestIndicators::gaugeLabelsStayClearOfTheNeedle_data() {
    QTest::addColumn<bool>("summary");
    QTest::addColumn<QSize>("size");
    // The card gauge as a card of 380 pixels gives it, narrow and wide; the overview's square.
    QTest::newRow("card") << false << QSize(460, 170);
    QTest::newRow("card, narrow") << false << QSize(160, 170);
    QTest::newRow("card, large") << false << QSize(400, 400);
    QTest::newRow("summary") << true << QSize(180, 180);
    QTest::newRow("summary, small") << true << QSize(100, 100);
}

void TestIndicators::gaugeLabelsStayClearOfTheNeedle() {
    QFETCH(bool, summary);
    QFETCH(QSize, size);
    SocGauge gauge(summary ? SocGauge::Variant::summary : SocGauge::Variant::card);
    gauge.resize(size);
    const QList<QRectF> labels = gauge.scaleLabelRects();
    // Labels stand for 0, 20, 40, 60, 80 and 100, so index i belongs to the value i * 20 and
    // labels[4] is the 80.
    QCOMPARE(labels.size(), 6);
    for (const QRectF& label : labels)
        QVERIFY2(QRectF(gauge.rect()).contains(label), "a scale label is cut off");
    // Starting j at i + 1 compares each pair once and keeps a label from being tested against
    // itself.
    for (int i = 0; i < labels.size(); ++i)
        for (int j = i + 1; j < labels.size(); ++j)
            QVERIFY(!labels[i].intersects(labels[j]));
    // Steps of 0.5 are exact in binary, so the loop reaches 100 itself and tests 201 needle
    // positions.
    for (double value = 0; value <= 100; value += 0.5) {
        const QPainterPath needle = gauge.needlePath(value);
        // Each label is widened by one pixel on all sides, so a needle that merely touches the
        // text through its soft edge fails as well.
        for (int i = 0; i < labels.size(); ++i)
            QVERIFY2(
                !needle.intersects(labels[i].adjusted(-1, -1, 1, 1)),
                qPrintable(QStringLiteral("the needle at %1 covers the label %2").arg(value).arg(i * 20)));
    }

    // And as drawn: near 80 % the label's pixels are all there in the scale's grey.
    gauge.setState(true, 79);
    // The image has one pixel per widget unit, so label rectangles can be used directly as pixel
    // coordinates. The white fill gives the parts the gauge leaves unpainted a known colour.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    gauge.render(&image);
    // Rounds outwards to whole pixels, so no part of the label is skipped in the scan.
    const QRect label80 = labels[4].toAlignedRect();
    const QColor needleColour = gauge.currentColor();
    // The wide tolerance of 30 makes this check stricter, since it is negated: pixels that only
    // come close to the needle colour fail too.
    for (int y = label80.top(); y <= label80.bottom(); ++y)
        for (int x = label80.left(); x <= label80.right(); ++x)
            QVERIFY2(!near(image.pixel(x, y), needleColour.rgb(), 30),
                     qPrintable(QStringLiteral("needle colour at %1,%2").arg(x).arg(y)));
    // Saving pictures is optional: with the variable unset or empty nothing is written. It comes
    // after the checks, so a row that fails earlier leaves no picture.
    const QString dir = qEnvironmentVariable("ZELVION_GAUGE_PNG_DIR");
    if (!dir.isEmpty())
        image.save(dir + QStringLiteral("/gauge-") + QString::fromLatin1(QTest::currentDataTag()) + ".png");
}

// A screen reader hears the gauge's drawn value, as its name and as a value it can ask for.
void TestIndicators::gaugeValueToScreenReaders() {
    SocGauge gauge(SocGauge::Variant::summary);
    gauge.setState(true, 0);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&gauge);
    QVERIFY(iface && iface->valueInterface());
    QCOMPARE(iface->role(), QAccessible::ProgressBar);
    // The steps run in order on one gauge and one interface, so each also shows that the interface
    // follows later changes. The fifth lifts the label limit and hears 104, and the sixth restores
    // it and hears 0 for -3.
    const struct {
        bool active;
        double soc;
        bool limited;
        qint64 heard;
    } steps[] = {{true, 0, true, 0},     {true, 76.4, true, 76},  {false, 76.4, true, 76},
                 {true, 150, true, 100}, {true, 104, false, 104}, {true, -3, true, 0}};
    for (const auto& step : steps) {
        gauge.setLabelLimited(step.limited);
        gauge.setState(step.active, step.soc);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("State of charge %1%").arg(step.heard));
        QCOMPARE(iface->text(QAccessible::Value), gauge.labelText());
        QCOMPARE(iface->valueInterface()->currentValue().toLongLong(), step.heard);
        // The maximum has to grow with an unlimited label: at 104 a fixed maximum of 100 would put
        // the current value outside its own range.
        QVERIFY(iface->valueInterface()->maximumValue().toLongLong() >= step.heard);
        QCOMPARE(iface->valueInterface()->minimumValue().toLongLong(), 0);
    }
}

void TestIndicators::gaugeVariants() {
    SocGauge card(SocGauge::Variant::card);
    SocGauge summary(SocGauge::Variant::summary);
    QCOMPARE(card.needleDurationMs(), 1000);
    QCOMPARE(summary.needleDurationMs(), 800);

    // The label can show the value as given (detail page) while the pointers stay limited.
    card.setState(true, 104);
    QCOMPARE(card.labelText(), QStringLiteral("100%"));
    // Takes effect on the next labelText() without another setState(), so the gauge must keep the
    // value as given and not only the limited one.
    card.setLabelLimited(false);
    QCOMPARE(card.labelText(), QStringLiteral("104%"));
    QCOMPARE(card.limitedValue(), 100.0);
    // Can be read without waiting, because a gauge that has not been shown moves its needle at
    // once.
    QCOMPARE(card.needleValue(), 100.0);
}

void TestIndicators::gaugeNeedleEasesAndStops() {
    SocGauge gauge(SocGauge::Variant::summary);
    gauge.setState(true, 10); // before showing: no animation
    QCOMPARE(gauge.needleValue(), 10.0);
    QVERIFY(!gauge.isNeedleAnimating());
    // From here on changes are eased. The window must really be exposed first, or setState() would
    // jump to the new value as it did above.
    QVERIFY(shownAt(gauge, {150, 150}));

    gauge.setState(true, 70);
    QVERIFY(gauge.isNeedleAnimating());
    QCOMPARE(gauge.value(), 70.0);
    QCOMPARE(gauge.labelText(), QStringLiteral("70%")); // the label shows the new value at once
    // Passes only while the needle is between the two values, so polling has to catch it within
    // the 800 ms that a summary needle takes.
    QTRY_VERIFY(gauge.needleValue() > 10.0 && gauge.needleValue() < 70.0);
    // 3000 ms leaves a slow machine ample room beyond the 800 ms run.
    QTRY_VERIFY_WITH_TIMEOUT(!gauge.isNeedleAnimating(), 3000);
    QCOMPARE(gauge.needleValue(), 70.0);

    // The same value again starts nothing.
    gauge.setState(true, 70);
    QVERIFY(!gauge.isNeedleAnimating());
}

// ---------------------------------------------------------------- status dot

void TestIndicators::statusDot_data() {
    QTest::addColumn<DotStatus>("status");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("text");
    QTest::newRow("online") << DotStatus::online << QColor::fromRgba(dashboardColors::kGreen) << "Online";
    QTest::newRow("module offline") << DotStatus::moduleOffline << QColor::fromRgba(dashboardColors::kOrange)
                                    << "Module offline";
    QTest::newRow("app offline") << DotStatus::appOffline << QColor::fromRgba(dashboardColors::kRed)
                                 << "Not connected";
}

void TestIndicators::statusDot() {
    QFETCH(DotStatus, status);
    QFETCH(QColor, color);
    QFETCH(QString, text);
    // Starts in a status other than the one under test, so that setStatus() has a real change to
    // make: the "app offline" row starts online, the others start as not connected.
    ConnectionStatusIndicator dot(status == DotStatus::appOffline ? DotStatus::online
                                                                  : DotStatus::appOffline);
    dot.setStatus(status);
    QCOMPARE(dot.status(), status);
    QCOMPARE(dot.currentColor(), color);
    QCOMPARE(dot.accessibleName(), text);
    QCOMPARE(dot.toolTip(), text);
    QVERIFY(dot.width() > ConnectionStatusIndicator::kDotSize); // room for the glow

    QImage image = transparentImage(dot.width(), dot.height());
    // Passing only DrawChildren leaves out the window background. Otherwise the whole image would
    // be opaque and the alpha checks on the glow and the corner would fail.
    dot.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QPoint centre(image.width() / 2, image.height() / 2);
    QVERIFY(near(image.pixel(centre), color.rgb(), 2));
    // The dot is 10 wide: 4 px from the centre still the dot, just outside it the fainter glow.
    QVERIFY(near(image.pixel(centre + QPoint(3, 0)), color.rgb(), 2));
    // Six pixels from the centre is outside the dot's radius of 5, where only the glow may show:
    // present, but clearly not opaque.
    const QRgb glow = image.pixel(centre + QPoint(6, 0));
    QVERIFY(qAlpha(glow) > 0 && qAlpha(glow) < 200);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
}

// ---------------------------------------------------------------- painters

void TestIndicators::batteryIconLevel_data() {
    QTest::addColumn<double>("soc");
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<bool>("nearTop");    // inside the body just under its top edge
    QTest::addColumn<bool>("middle");     // half way
    QTest::addColumn<bool>("nearBottom"); // just above the body's bottom edge
    QTest::newRow("150 fills to the top") << 150.0 << true << true << true << true;
    QTest::newRow("100 full") << 100.0 << true << true << true << true;
    // The body runs from y 36 up to 4, so a 60 % level ends at about y 17: the sample at 20 is
    // filled and the one at 7 is not.
    QTest::newRow("60") << 60.0 << true << false << true << true;
    QTest::newRow("10 low") << 10.0 << true << false << false << true;
    QTest::newRow("-10 empty") << -10.0 << true << false << false << false;
    // 80 % would fill the middle, so this row shows that the flag alone suppresses the level.
    QTest::newRow("no data, no level") << 80.0 << false << false << false << false;
}

void TestIndicators::batteryIconLevel() {
    QFETCH(double, soc);
    QFETCH(bool, hasData);
    QFETCH(bool, nearTop);
    QFETCH(bool, middle);
    QFETCH(bool, nearBottom);
    const QColor color(0x20, 0x80, 0xf0);
    QImage image = transparentImage(40, 40);
    {
        // The inner block ends the painter, so drawing is finished before the pixels are read.
        QPainter p(&image);
        BatteryIconPainter{soc, color, hasData}.paint(p, QRectF(0, 0, 40, 40));
    }
    // Body spans y 4..36 and x 0..32; the level fills x 2..30 from the bottom.
    const auto filled = [&](int y) { return near(image.pixel(16, y), color.rgb(), 2); };
    QCOMPARE(filled(7), nearTop);
    QCOMPARE(filled(20), middle);
    QCOMPARE(filled(33), nearBottom);

    // Outline: body's left edge and the cap, in the colour with data, else grey.
    const QRgb outline = hasData ? color.rgb() : dashboardColors::kGrey;
    // Samples the outermost columns, where the outline may be blended at its edge, hence the
    // tolerance of 40 instead of 2.
    QVERIFY(near(image.pixel(0, 20), outline, 40));
    QVERIFY(near(image.pixel(39, 20), outline, 40));
    QCOMPARE(qAlpha(image.pixel(36, 20)), 0); // inside the cap: not filled
    QCOMPARE(qAlpha(image.pixel(36, 5)), 0);  // beside the cap
}

void TestIndicators::flowPainterDot() {
    const QColor color(0xe5, 0x39, 0x35);
    QImage image = transparentImage(200, 40);
    {
        QPainter p(&image);
        PowerFlowPainter{0.25, color, true}.paint(p, QRectF(0, 0, 200, 40));
    }
    QVERIFY(near(image.pixel(50, 20), color.rgb(), 2));
    QVERIFY(near(image.pixel(50, 16), color.rgb(), 2)); // radius 5
    QCOMPARE(qAlpha(image.pixel(50, 12)), 0);
    // x 150 is far from the dot, so only the line shows there. It is centred on y 20, and y 17
    // lies beyond its half thickness of 1.
    QVERIFY(near(image.pixel(150, 20), dashboardColors::kGrey, 2)); // the line
    QCOMPARE(qAlpha(image.pixel(150, 17)), 0);                      // 2 px thick

    QImage hidden = transparentImage(200, 40);
    {
        QPainter p(&hidden);
        PowerFlowPainter{0.25, color, false}.paint(p, QRectF(0, 0, 200, 40));
    }
    // Without the dot the line runs on through x 50, and nothing is left above it.
    QVERIFY(near(hidden.pixel(50, 20), dashboardColors::kGrey, 2));
    QCOMPARE(qAlpha(hidden.pixel(50, 16)), 0);
}

// The dot is copied from a drawing made once; wherever it lands (any fraction of a pixel, any
// scale, a painter moved by a fraction) it must look like the ellipse drawn in place: no pixel
// off by more than the quarter-pixel placement allows, and the same centre.
void TestIndicators::flowDotMatchesTheDrawnEllipse_data() {
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("dpr");
    QTest::addColumn<QPointF>("offset");
    const struct {
        const char* name;
        double position, dpr;
        QPointF offset;
    } rows[] = {
        {"left end", 0.0, 1.0, {}},          {"on a pixel", 0.25, 1.0, {}},
        {"a third", 1.0 / 3.0, 1.0, {}},     {"near the right end", 0.999, 1.0, {}},
        {"scale 1.25", 0.4321, 1.25, {}},    {"scale 2", 0.617, 2.0, {}},
        {"moved painter", 0.5, 1.0, {3, 7}}, {"moved, scale 1.5", 0.2, 1.5, {2.5, 1}},
    };
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.position << row.dpr << row.offset;
}

void TestIndicators::flowDotMatchesTheDrawnEllipse() {
    QFETCH(double, position);
    QFETCH(double, dpr);
    QFETCH(QPointF, offset);
    const QColor color(0x43, 0xa0, 0x47);
    // The left edge at 10.3 keeps the line off whole pixels even at scale 1 with an unmoved
    // painter.
    const QRectF line(10.3, 4, 180, 28);
    const auto paint = [&](bool copied) {
        // The image is sized in device pixels, 275 x 75 at scale 1.25. Setting the ratio
        // afterwards lets both variants paint in the same logical units.
        QImage image = transparentImage(int(220 * dpr), int(60 * dpr));
        image.setDevicePixelRatio(dpr);
        QPainter p(&image);
        p.translate(offset);
        if (copied) {
            PowerFlowPainter{position, color, true}.paint(p, line);
        } else {
            // The reference takes its line from the same painter with the dot switched off, then
            // adds the ellipse. The line is therefore equal in both images and any difference
            // comes from the dot.
            PowerFlowPainter{position, color, false}.paint(p, line);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(PowerFlowPainter::dotCentre(line, position), PowerFlowPainter::kDotRadius,
                          PowerFlowPainter::kDotRadius);
        }
        return image;
    };
    const QImage copied = paint(true);
    const QImage drawn = paint(false);
    int worst = 0;
    // Index 0 collects the copied dot and index 1 the drawn one: the sums of weight times
    // position, and the weights themselves.
    double massX[2] = {}, massY[2] = {}, mass[2] = {};
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = copied.pixel(x, y), b = drawn.pixel(x, y);
            // Premultiplied: a nearly transparent pixel's own colour says nothing.
            const auto green = [](QRgb px) { return qGreen(px) * qAlpha(px) / 255; };
            worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(green(a) - green(b))});
            int i = 0;
            for (const QRgb px : {a, b}) { // where the dot's colour is, against the grey line
                // The weight is how far green exceeds red, scaled by alpha. An opaque dot pixel
                // weighs 160 - 67 = 93, while grey has equal channels and weighs 0, so the line
                // does not pull on the centre.
                const double w = qAlpha(px) * std::max(0, qGreen(px) - qRed(px)) / 255.0;
                massX[i] += w * x;
                massY[i] += w * y;
                // The increment moves on to the drawn image's sums for the second pixel of the
                // pair, so it has to stay in the last statement of the loop.
                mass[i++] += w;
            }
        }
    // Shifting an edge by a quarter of a pixel changes its coverage by up to a quarter, and 0.25 *
    // 255 is just under 64.
    QVERIFY2(worst <= 64, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
    // Both images must hold some of the dot's colour, as the centres below are divided by these
    // weights.
    QVERIFY(mass[0] > 0 && mass[1] > 0);
    // The weighted mean position of each dot is its centre. Both are in device pixels, so the
    // allowed 0.2 does not grow with the scale.
    const double dx = massX[0] / mass[0] - massX[1] / mass[1];
    const double dy = massY[0] / mass[0] - massY[1] / mass[1];
    QVERIFY2(std::hypot(dx, dy) <= 0.2,
             qPrintable(QStringLiteral("centre moved by %1, %2 px").arg(dx).arg(dy)));
}

// Each painter against the one it painted before, with (50 % or position 0.5, red, true): a change
// of any of its three inputs repaints.
void TestIndicators::paintersShouldRepaint_data() {
    struct Row {
        const char* name;
        Painter painter;
        double value; // the icon's state of charge, the strip's dot position
        QColor color;
        bool flag; // the icon's hasData, the strip's showDot
        bool repaint;
    };
    const QColor red(Qt::red);
    const QColor green(Qt::green);
    const Row rows[] = {
        {"battery icon: same", Painter::batteryIcon, 50.0, red, true, false},
        {"battery icon: soc", Painter::batteryIcon, 50.5, red, true, true},
        {"battery icon: colour", Painter::batteryIcon, 50.0, green, true, true},
        {"battery icon: data flag", Painter::batteryIcon, 50.0, red, false, true},
        {"power flow: same", Painter::powerFlow, 0.5, red, true, false},
        {"power flow: position", Painter::powerFlow, 0.51, red, true, true},
        {"power flow: colour", Painter::powerFlow, 0.5, green, true, true},
        {"power flow: dot hidden", Painter::powerFlow, 0.5, red, false, true},
    };
    QTest::addColumn<Painter>("painter");
    QTest::addColumn<double>("value");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("repaint");
    for (const Row& row : rows)
        QTest::newRow(row.name) << row.painter << row.value << row.color << row.flag << row.repaint;
}

void TestIndicators::paintersShouldRepaint() {
    QFETCH(Painter, painter);
    QFETCH(double, value);
    QFETCH(QColor, color);
    QFETCH(bool, flag);
    QFETCH(bool, repaint);
    if (painter == Painter::batteryIcon) {
        const BatteryIconPainter old{50.0, QColor(Qt::red), true};
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        QCOMPARE((BatteryIconPainter{value, color, flag}.shouldRepaint(old)), repaint);
    } else {
        const PowerFlowPainter old{0.5, QColor(Qt::red), true};
        QCOMPARE((PowerFlowPainter{value, color, flag}.shouldRepaint(old)), repaint);
    }
}

// ---------------------------------------------------------------- power-flow strip

void TestIndicators::stripPeriodAndColour_data() {
    QTest::addColumn<double>("soc");
    QTest::addColumn<double>("power");
    QTest::addColumn<int>("period");
    QTest::addColumn<SocBand>("band");
    QTest::newRow("35 orange, 5 s") << 35.0 << 300.0 << 5000 << SocBand::orange;
    // A gauge would show 36 as orange. The strip must use its own limits, and the sign of the
    // power must not affect the period.
    QTest::newRow("36 green, 2 s") << 36.0 << -1760.0 << 2000 << SocBand::green;
    QTest::newRow("20 red, 0.5 s") << 20.0 << -1761.0 << 500 << SocBand::red;
    QTest::newRow("unlimited 150 green") << 150.0 << 900.0 << 3000 << SocBand::green;
}

void TestIndicators::stripPeriodAndColour() {
    QFETCH(double, soc);
    QFETCH(double, power);
    QFETCH(int, period);
    QFETCH(SocBand, band);
    AnimationClock clock;
    PowerFlowIndicator strip(nullptr, &clock);
    // The current only has to differ from 0 here, so that the strip counts as animating in every
    // row.
    strip.setInputs(soc, -5, power, true);
    QCOMPARE(strip.periodMs(), period);
    QCOMPARE(strip.stripColor(), dashboardColors::bandColor(band));
    QVERIFY(strip.isAnimating());

    // Drawn: the icon's level in the strip colour at the icon's place.
    strip.resize(400, 40);
    const QImage image = strip.grab().toImage();
    const QRectF icon = strip.iconRect();
    // A point near the bottom of the icon is covered by the level even in the 20 % row.
    const QPoint levelBottom(int(icon.left() + 16), int(icon.top() + 34));
    QVERIFY(near(image.pixel(levelBottom), strip.stripColor().rgb(), 2));
}

void TestIndicators::stripRestartsOnlyOnPowerOrData() {
    AnimationClock clock;
    // Manual time replaces the real one, which makes the fractions below exact instead of
    // dependent on how fast the test runs.
    clock.setManualTime(1000);
    PowerFlowIndicator strip(nullptr, &clock);
    strip.setInputs(50, -10, -500, true); // 4 s period, started at 1000
    QCOMPARE(strip.periodMs(), 4000);
    clock.setManualTime(2000);
    // (2000 - 1000) / 4000 = 0.25. The start time counts, not the clock's absolute value.
    QCOMPARE(strip.animationValue(), 0.25);

    // Current alone: keeps running where it is; the dot changes direction.
    strip.setInputs(60, 10, -500, true);
    QCOMPARE(strip.animationValue(), 0.25);
    // The fraction stays at 0.25, but a charging dot is placed at 1 - 0.25. Reversing the current
    // therefore makes the dot jump without restarting the run.
    QCOMPARE(strip.dotPosition(), 0.75);
    QVERIFY(strip.isAnimating());

    // Wraps around without reversing.
    clock.setManualTime(1000 + 4000 + 1000);
    // 5000 ms after the start is 1.25 periods, of which the fraction 0.25 remains. An animation
    // running back and forth would give 0.75.
    QCOMPARE(strip.animationValue(), 0.25);

    // Power changed: reset to 0 with the new period.
    strip.setInputs(60, 10, 1500, true);
    // 1500 lies between 1320 and 1760, hence 2000 ms. The new run starts at the current time of
    // 6000, so 6500 is a quarter of the way.
    QCOMPARE(strip.periodMs(), 2000);
    QCOMPARE(strip.animationValue(), 0.0);
    QCOMPARE(strip.dotPosition(), 1.0);
    clock.setManualTime(6500);
    QCOMPARE(strip.animationValue(), 0.25);

    // Data lost: stops at t = 0.
    strip.setInputs(60, 10, 1500, false);
    QVERIFY(!strip.isAnimating());
    clock.setManualTime(7000);
    QCOMPARE(strip.animationValue(), 0.0);
}

void TestIndicators::stripStandsStillWithoutData_data() {
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("position");
    QTest::newRow("discharging: battery end") << -8.0 << 0.0;
    QTest::newRow("charging: inverter end") << 8.0 << 1.0;
}

void TestIndicators::stripStandsStillWithoutData() {
    QFETCH(double, current);
    QFETCH(double, position);
    AnimationClock clock;
    clock.setManualTime(0);
    PowerFlowIndicator strip(nullptr, &clock);
    QVERIFY(shownAt(strip, {400, 40}));
    // Starts the strip with data, then repeats the call with only the flag changed, so the stop
    // can come from nothing but the lost data.
    strip.setInputs(50, current, current * 50, true);
    strip.setInputs(50, current, current * 50, false);
    QVERIFY(!strip.isAnimating());
    QVERIFY(!strip.isTicking());
    // Visibility depends on the current alone: the dot stays in view at the end it would start
    // from.
    QVERIFY(strip.showsDot());
    // Advancing the time and ticking by hand shows that the dot is really held, not just waiting
    // for its next tick.
    clock.setManualTime(1234);
    clock.tick();
    QCOMPARE(strip.dotPosition(), position);
}

void TestIndicators::stripCurrentAloneNeitherStartsNorStops() {
    AnimationClock clock;
    clock.setManualTime(0);
    PowerFlowIndicator strip(nullptr, &clock);
    QVERIFY(shownAt(strip, {400, 40}));

    // Started without current: stands still, and a current alone does not start it.
    strip.setInputs(50, 0, 0, true);
    QVERIFY(!strip.isAnimating());
    QVERIFY(!strip.showsDot());
    // Power and the data flag are as before, so nothing restarts. Whether to animate is decided at
    // a restart, which is why this current does not set the strip moving.
    strip.setInputs(50, -4, 0, true);
    QVERIFY(!strip.isAnimating());
    QVERIFY(!strip.isTicking());
    QCOMPARE(strip.dotPosition(), 0.0);

    // Running, then the current drops to 0 with the same power: still running, nothing to move.
    strip.setInputs(50, -4, -200, true);
    // The power went from 0 to -200, which is a restart, this time with a current. It begins at
    // time 0 with a period of 5000 ms.
    QVERIFY(strip.isAnimating());
    QVERIFY(strip.isTicking());
    strip.setInputs(50, 0, -200, true);
    QVERIFY(strip.isAnimating());
    QVERIFY(!strip.showsDot());
    // With no dot to move, the strip leaves the clock although its run goes on. This keeps the
    // timer from working for nothing.
    QVERIFY(!strip.isTicking());
    clock.setManualTime(1000);
    strip.setInputs(50, -4, -200, true);
    QVERIFY(strip.isTicking());
    // 1000 / 5000 = 0.2. The value is derived from the start time, so the stretch without ticks is
    // not lost.
    QCOMPARE(strip.animationValue(), 0.2); // continued, not restarted
}

void TestIndicators::stripTicksOnlyWhileShown() {
    AnimationClock clock;
    clock.setManualTime(0);
    // The window is declared after the clock and so is destroyed first, taking the strip with it.
    // The strip can then still leave a clock that exists.
    QWidget window;
    auto* strip = new PowerFlowIndicator(&window, &clock);
    strip->resize(400, 40);
    strip->setInputs(50, -10, -1000, true);
    QVERIFY(strip->isAnimating());
    QVERIFY(!strip->isTicking()); // never shown yet
    QVERIFY(!clock.isRunning());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(strip->isTicking());
    QVERIFY(clock.isRunning());

    clock.setManualTime(750); // 3 s period
    clock.tick();
    // 750 / 3000 = 0.25, as a power of -1000 gives the 3 s period.
    QCOMPARE(strip->dotPosition(), 0.25);

    strip->hide();
    QVERIFY(!strip->isTicking());
    QVERIFY(!clock.isRunning());
    clock.setManualTime(1500);
    clock.tick();
    // The stored dot position changes on a tick or on showing, so a hidden strip keeps its old one
    // although time has moved on to 1500.
    QCOMPARE(strip->dotPosition(), 0.25); // hidden strips are not moved

    strip->show();
    QVERIFY(strip->isTicking());
    // Showing the strip must bring the dot up to date at once, to 1500 / 3000, without waiting for
    // the next tick.
    QCOMPARE(strip->dotPosition(), 0.5); // resumes where time says

    // The strip itself is not hidden here, only its window is minimized, so the strip has to
    // follow the state of its window as well as its own visibility.
    window.showMinimized();
    QVERIFY(!strip->isTicking());
    QVERIFY(!clock.isRunning());
    window.showNormal();
    QVERIFY(strip->isTicking());

    window.hide(); // the whole window goes away
    QVERIFY(!strip->isTicking());
    QVERIFY(!clock.isRunning());
}

void TestIndicators::stripRepaintsOnlyAroundTheDot() {
    AnimationClock clock;
    clock.setManualTime(0);
    PowerFlowIndicator strip(nullptr, &clock);
    strip.resize(600, 40);
    strip.setInputs(80, -10, -300, true); // 5 s period
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    PaintRecorder recorder;
    // Installed only after the first exposure, so that the initial paint of the whole strip is not
    // held against the size limit below.
    strip.installEventFilter(&recorder);

    clock.setManualTime(100);
    clock.tick();
    // A tick only requests a repaint. The paint event arrives through the event loop, so the check
    // has to poll.
    QTRY_VERIFY(!recorder.rects.isEmpty());
    for (const QRect& r : recorder.rects) {
        // The dot is 10 wide and moves less than 12 pixels, as 100 of 5000 ms is 2 % of a line
        // shorter than 600. Its old and new places together thus fit into 24 x 16.
        QVERIFY2(r.width() <= 24 && r.height() <= 16,
                 qPrintable(QStringLiteral("%1x%2").arg(r.width()).arg(r.height())));
    }
    // The dot moved by 2 % of the line and the repainted area covers it.
    const QPointF dot = PowerFlowPainter::dotCentre(strip.lineRect(), strip.dotPosition());
    QVERIFY(recorder.rects.last().contains(dot.toPoint()));

    // No movement, no repaint.
    recorder.rects.clear();
    // The manual time is unchanged, so the dot stays where it is. The wait that follows lets a
    // needless repaint arrive and be recorded.
    clock.tick();
    QTest::qWait(20);
    QVERIFY(recorder.rects.isEmpty());
}

void TestIndicators::sharedClockStopsWhenNothingMoves() {
    AnimationClock clock;
    QWidget window;
    auto* a = new PowerFlowIndicator(&window, &clock);
    auto* b = new PowerFlowIndicator(&window, &clock);
    a->setInputs(50, -3, -150, true);
    b->setInputs(50, 3, 150, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Counted only after the window is exposed, since strips subscribe when they are shown.
    QCOMPARE(clock.subscriberCount(), 2);
    QVERIFY(clock.isRunning());

    // The real timer drives the strips.
    const double before = a->dotPosition();
    // No manual time is set in this test, so movement can come only from the clock's own timer
    // while the event loop runs.
    QTRY_VERIFY(a->dotPosition() != before);

    a->setInputs(50, -3, -150, false);
    // One strip leaving must not stop the clock for the other.
    QCOMPARE(clock.subscriberCount(), 1);
    QVERIFY(clock.isRunning());
    // The change of power forces a new decision. With the old power of 150, a current of 0 would
    // have ended the ticking but not the run.
    b->setInputs(50, 0, 0, true); // power changed and no current
    QCOMPARE(clock.subscriberCount(), 0);
    QVERIFY(!clock.isRunning());

    // A destroyed strip leaves the clock.
    b->setInputs(50, 3, 150, true);
    // The first strip is still stopped, so the second is the only subscriber and deleting it must
    // stop the clock.
    QVERIFY(clock.isRunning());
    // Deleting a child also removes it from its parent, so the window does not delete it a second
    // time.
    delete b;
    QVERIFY(!clock.isRunning());
}

// ---------------------------------------------------------------- System Overview

void TestIndicators::summaryPanelRows() {
    // The clock is declared before the panel and so outlives the strip inside it.
    AnimationClock clock;
    SummaryPanel panel(nullptr, &clock);
    // Two batteries at 53.1 V and 52.9 V charging with 20 A and 30 A (1062 W and 1587 W), grid 230.
    panel.setInputs(53.0, 50, 2649, 2649 / 230.0, 64, true, QStringLiteral("230V"));
    const QStringList labels{"Batt Voltage", "Current", "Power", "Grid @ 230V"};
    const QStringList values{"53.0 V", "50.00 A", "2649.00 W", "11.52 A"};
    // Row order is fixed: voltage, current, power, grid. The grid value is 2649 / 230 = 11.517,
    // shown as 11.52.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(panel.rowLabel(i), labels[i]);
        QCOMPARE(panel.rowValue(i), values[i]);
    }
    QCOMPARE(panel.socGauge()->variant(), SocGauge::Variant::summary);
    QCOMPARE(panel.socGauge()->band(), SocBand::lightGreen);
    // 2649 is above 1760, so the panel's power reaches its strip and gives the shortest period.
    QCOMPARE(panel.powerFlow()->periodMs(), 500);
    QVERIFY(panel.powerFlow()->isAnimating());
    QVERIFY(panel.accessibleDescription().contains(QStringLiteral("State of charge 64%")));

    // Without data the figures are still printed as zeros. The grey gauge and the standing strip
    // are what show that data is missing.
    panel.setInputs(0, 0, 0, 0, 0, false, QStringLiteral("0V"));
    QCOMPARE(panel.rowLabel(3), QStringLiteral("Grid @ 0V"));
    QCOMPARE(panel.rowValue(0), QStringLiteral("0.0 V"));
    QCOMPARE(panel.rowValue(2), QStringLiteral("0.00 W"));
    QCOMPARE(panel.socGauge()->band(), SocBand::grey);
    QVERIFY(!panel.powerFlow()->isAnimating());
}

// The overview's grid row needs a grid voltage: without one it is not available, never the
// summed power in watts labelled as amperes.
void TestIndicators::summaryGridRow_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<double>("power");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::newRow("230, charging") << "230" << 2649.0 << "Grid @ 230V"
                                   << "11.52 A";
    // -829.17 / 230 is about -3.605, so the row shows -3.61 A and keeps the sign of a discharge.
    QTest::newRow("230, discharging") << "230" << -829.17 << "Grid @ 230V"
                                      << "-3.61 A";
    QTest::newRow("230, idle") << "230" << 0.0 << "Grid @ 230V"
                               << "0.00 A";
    QTest::newRow("unset, discharging") << "" << -829.17 << "Grid @ 0V"
                                        << "N/A";
    QTest::newRow("unset, idle") << "" << 0.0 << "Grid @ 0V"
                                 << "N/A";
    QTest::newRow("zero") << "0" << 2649.0 << "Grid @ 0V"
                          << "N/A";
    // Text without a number counts as 0 V, the same as an unset or zero grid. All three must avoid
    // the division and show N/A.
    QTest::newRow("without digits") << "V" << 2649.0 << "Grid @ 0V"
                                    << "N/A";
}

void TestIndicators::summaryGridRow() {
    QFETCH(QString, grid);
    QFETCH(double, power);
    QFETCH(QString, label);
    QFETCH(QString, value);
    const QJsonArray configs{QJsonObject{{"id", "a"}}};
    // The current is derived from the power at 53 V, so the figures of each row agree with each
    // other.
    const QJsonObject figures{
        {"total_voltage", 53.0}, {"current", power / 53.0}, {"power", power}, {"state_of_charge", 64}};
    AnimationClock clock;
    SummaryPanel panel(nullptr, &clock);
    // Takes the whole path from stored settings and raw figures to the panel. The same grid text
    // feeds both the computed current and the label, so the two halves of the row are tested
    // together.
    panel.setSummary(
        telemetry::computeSystemSummary(storedBatteryConfigs(configs), {figures}, {true}, {"a"}, grid),
        dashboard::gridVoltageLabel(grid));
    QCOMPARE(panel.rowLabel(3), label);
    QCOMPARE(panel.rowValue(3), value);
    QVERIFY(panel.accessibleDescription().contains(label + QStringLiteral(": ") + value));
}

void TestIndicators::summaryFormat_data() {
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("mean voltage") << 1 << " V" << 53.0 << "53.0 V";
    // The figure is rounded, not cut off: 11.517391 becomes 11.52, and with no decimals 229.6
    // becomes 230. The unit brings its own leading space.
    QTest::newRow("rounds") << 2 << " A" << 11.517391 << "11.52 A";
    QTest::newRow("discharging keeps the sign") << 2 << " W" << -665.0 << "-665.00 W";
    QTest::newRow("no decimals") << 0 << " V" << 229.6 << "230 V";
}

void TestIndicators::summaryFormat() {
    QFETCH(int, decimals);
    QFETCH(QString, unit);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(SummaryPanel::formatFigure(decimals, unit, value), text);
}

// Creates a QApplication, which the widgets here cannot do without, so a Qt platform plugin must
// be available when the test runs.
QTEST_MAIN(TestIndicators)
#include "test_indicators.moc"
