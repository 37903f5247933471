#pragma once

#include <QWidget>

class Navigator;
class QLabel;
class QToolButton;
class QHBoxLayout;

// A flat app bar: a leading icon button, a centred title and action icon buttons on the right.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);
    // A screen's bar whose leading button leads back: "Back" when a screen lies below, otherwise
    // "Home", which opens a fresh dashboard in this screen's place.
    static AppBar* withWayBack(const QString& title, Navigator& navigator, QWidget* parent);

    // Adds an icon button; the tooltip is also its accessible name ("Home", "Settings").
    QToolButton* setLeading(const QIcon& icon, const QString& tooltip, const QString& objectName);
    QToolButton* addAction(const QIcon& icon, const QString& tooltip, const QString& objectName);
    // Adds any widget to the actions (a labelled switch); both sides widen to keep the title centred.
    void addActionWidget(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    QToolButton* makeButton(const QIcon& icon, const QString& tooltip, const QString& objectName);
    QHBoxLayout* m_leading;
    QHBoxLayout* m_actions;
    QWidget* m_left;
    QWidget* m_right;
    QLabel* m_title;
};
