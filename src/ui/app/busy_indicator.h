#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// A circular progress spinner. It animates only while visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 36, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

    // A page holding nothing but a centred 40 px spinner, for a screen's page stack while it loads.
    static QWidget* loadingPage(const QString& objectName, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_diameter;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
};
