#pragma once

#include <QString>
#include <QWidget>

// The four figure rows of a battery card, drawn by one widget: each row a label on the left
// in the secondary text colour and its value on the right in bold. Texts that do not fit are
// cut with an ellipsis; label() and value() keep them whole. Clicks go to the parent.
class CardRows : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 4;
    static constexpr int kGap = 8;        // between a label and its value
    static constexpr int kRowSpacing = 3; // between rows

    explicit CardRows(QWidget* parent = nullptr);

    // Repaints only when a text changed; the widget's size never depends on the texts.
    void setRow(int row, const QString& label, const QString& value);
    QString label(int row) const { return m_labels[row]; }
    QString value(int row) const { return m_values[row]; }
    // The texts as drawn at the current width.
    QString shownLabel(int row) const;
    QString shownValue(int row) const;
    // Where a row's label and value are drawn: three fifths of the width for the label.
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

    QString m_labels[kRows];
    QString m_values[kRows];
};
