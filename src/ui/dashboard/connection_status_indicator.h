#pragma once

#include "core/dashboard/dot_status.h"

#include <QWidget>

// The status dot of a battery card: a 10 by 10 dot in the status colour with a soft glow of
// the same colour around it. Its accessible name and tooltip tell the status in words.
class ConnectionStatusIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDotSize = 10;
    static constexpr int kGlowRadius = 4;

    explicit ConnectionStatusIndicator(DotStatus status = DotStatus::appOffline, QWidget* parent = nullptr);

    DotStatus status() const { return m_status; }
    void setStatus(DotStatus status);
    QColor currentColor() const;

    // "Online", "Module offline", "Not connected".
    static QString statusText(DotStatus status);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTexts();

    DotStatus m_status;
};
