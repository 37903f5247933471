#pragma once

#include <QString>
#include <QWidget>

// Four rows of figures drawn by one widget: each row a label on the left in the secondary
// text colour and its value on the right in bold. Texts that do not fit are cut with an
// ellipsis; label() and value() keep them whole. Clicks go to the parent.
class FigureRows : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 4;

    explicit FigureRows(QWidget* parent = nullptr);

    // The label column's share of the width left after the gap between label and value
    // (3/5 by default), that gap (8) and the space between rows (3), in pixels.
    void setGeometryRules(double labelShare, int gap, int rowSpacing);

    // Repaints only when a text changed; the widget's size never depends on the texts.
    void setRow(int row, const QString& label, const QString& value);
    QString label(int row) const { return m_labels[row]; }
    QString value(int row) const { return m_values[row]; }
    // The texts as drawn at the current width.
    QString shownLabel(int row) const;
    QString shownValue(int row) const;
    // Where a row's label and value are drawn.
    QRect labelRect(int row) const;
    QRect valueRect(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont valueFont() const;
    int rowHeight() const;

    double m_labelShare = 0.6;
    int m_gap = 8;
    int m_rowSpacing = 3;
    mutable int m_rowHeight = -1; // -1: not measured for the current font
    QString m_labels[kRows];
    QString m_values[kRows];
};
