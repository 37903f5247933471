#pragma once

#include "core/detail/detail_format.h"

#include <QFrame>
#include <QIcon>
#include <QList>

class ElidedLabel;
class QGridLayout;
class QLabel;
class QVBoxLayout;

// The building blocks of the detail and parameter pages: section cards, value rows and the
// cell-voltage grid.

// A card with a bold title, a divider line and its rows below.
class SectionCard : public QFrame {
    Q_OBJECT
public:
    explicit SectionCard(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* body() const { return m_body; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyDividerColor();
    QLabel* m_title;
    QFrame* m_divider;
    QVBoxLayout* m_body;
};

// A label on the left (two thirds) and a bold value on the right (one third, cut when too long).
// A heading row shows the label in bold with the value below it. A screen reader reads
// "{label}: {value}".
class ValueRow : public QWidget {
    Q_OBJECT
public:
    explicit ValueRow(bool heading = false, QWidget* parent = nullptr);
    void setTexts(const QString& label, const QString& value);
    // Under the label in small grey italics (the parameter page's descriptions).
    void setDescription(const QString& description);
    void setValueColor(const QColor& color); // invalid: the normal text colour
    QString label() const { return m_labelText; }
    QString value() const { return m_valueText; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateAccessibleText();
    void applyDescriptionColor();

    bool m_heading;
    QString m_labelText;
    QString m_valueText;
    QLabel* m_label;
    QLabel* m_description = nullptr;
    QLabel* m_value;
};

// One cell tile: "Cell {n}" over "{voltage} V", coloured and bold for the lowest and highest.
class CellTileWidget : public QFrame {
    Q_OBJECT
public:
    explicit CellTileWidget(QWidget* parent = nullptr);
    void setTile(const detail::CellTile& tile);
    const detail::CellTile& tile() const { return m_tile; }
    QColor textColor() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();
    detail::CellTile m_tile;
    QLabel* m_title;
    QLabel* m_voltage;
};

// The collapsible "Cell Voltages" section: a header that expands and collapses the grid of
// tiles (two to a row). It starts collapsed and keeps its state while it lives.
class CellGridSection : public QWidget {
    Q_OBJECT
public:
    explicit CellGridSection(QWidget* parent = nullptr);
    void setGrid(const detail::CellGrid& grid);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QList<CellTileWidget*> tiles() const { return m_tiles; }
    QString emptyText() const;

private:
    bool m_expanded = false;
    class QToolButton* m_header;
    QWidget* m_content;
    QGridLayout* m_grid;
    QLabel* m_empty;
    QList<CellTileWidget*> m_tiles;
};

// Icons drawn in code for the detail pages.
namespace detailIcons {
QIcon bell(const QColor& color);
QIcon sliders(const QColor& color);
QIcon systemUpdate(const QColor& color);
} // namespace detailIcons
