#pragma once

#include <QAbstractButton>

// A side-by-side choice ("Charging" / "Discharging", "Always" / "Daily" / "Once"): the selected
// card is tinted with the theme's primary colour, has a thicker border in it and bold text.
class ChoiceCard final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceCard(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};
