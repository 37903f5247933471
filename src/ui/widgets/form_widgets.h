#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// Small building blocks of the settings and automation screens' forms, drawn from the palette so
// they follow the theme.
namespace settingsUi {

inline const QColor kGreen{0x2E, 0x7D, 0x32};
inline const QColor kOrange{0xF5, 0x7C, 0x00};
inline const QColor kRed{0xD3, 0x2F, 0x2F};
inline const QColor kBlueGrey{0x60, 0x7D, 0x8B};

// A bold heading line.
QLabel* heading(const QString& text, QWidget* parent);
// Grey explanatory text, wrapped.
QLabel* note(const QString& text, QWidget* parent, bool italic = false);
// The expand arrow of panels and editors: a chevron pointing down, or up while open.
QIcon chevron(const QColor& color, bool up);
// A thin line between the sections of a panel or an editor.
QFrame* divider(QWidget* parent);
// A push button whose accessible name is its label, padded like the dashboard's buttons.
QPushButton* actionButton(const QString& text, QWidget* parent);
// A button beside an input of an editor, its label in `accent` when one is given.
QPushButton* fieldButton(const QString& text, QWidget* parent, const QColor& accent = QColor());
// An input of an editor showing `hint` while empty, named by it until its row names it otherwise.
QLineEdit* fieldInput(const QString& hint, QWidget* parent);
// Green at 5 % over the input's own background while its value is locked in.
void markLocked(QLineEdit* edit, bool locked);
} // namespace settingsUi

// A switch: a rounded track with a round thumb. `scale` draws it smaller (the app bar's is 0.8).
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleName, double scale = 1.0, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Thumb and track colour while on; none means the palette's highlight.
    void setOnColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_scale;
    QColor m_onColor;
};

// A line with a small drawn icon before it: "Code Validated", "Code not validated", ...
class BadgeLine final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { check, warning, info };
    BadgeLine(Kind kind, const QString& text, QWidget* parent = nullptr);

private:
    class Mark;
};

// A rounded card: the surface every panel and editor sits on.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A collapsible panel: a header row (round icon, bold title, optional subtitle, arrow) over a body.
// The title row and the arrow report their clicks separately, so a header can open another screen
// while its arrow still toggles.
class ExpansionPanel final : public Card {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 300;
    // Space between the items of a body.
    static constexpr int kBodySpacing = 10;

    ExpansionPanel(const QString& title, const QColor& iconColor, QChar glyph, QWidget* parent = nullptr);

    QVBoxLayout* body() const { return m_bodyLayout; }
    void setSubtitle(const QString& subtitle);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    // False while the body slides open or shut.
    bool isSettled() const;
    QString title() const { return m_title; }

Q_SIGNALS:
    void headerClicked();
    void arrowClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_title;
    QWidget* m_header;
    QLabel* m_subtitle;
    QToolButton* m_arrow;
    QWidget* m_bodyWidget;
    QVBoxLayout* m_bodyLayout;
    QPropertyAnimation* m_animation = nullptr;
    bool m_expanded = false;
};
