#pragma once

#include <QToolButton>

// One choice of a row of choices (a chart's range, the Energy card's battery or bank): the chosen
// one filled with the theme's highlight, the others plain text, hover a light fill, and keyboard
// focus a ring of its own, so a focused button never looks chosen. Checkable; put the row in a
// QButtonGroup.
class SegmentButton final : public QToolButton {
public:
    explicit SegmentButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
