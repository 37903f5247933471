#pragma once

#include "core/notifications/notification_facility.h"

#include <QCoro/QCoroSignal>
#include <QList>

// A notification facility that records what it was asked to show and refuses on demand.
class RecordingFacility final : public NotificationFacility {
    Q_OBJECT
public:
    FacilityKind kindToReport = FacilityKind::desktopService;
    QList<DesktopNotification> shown;
    // The show request with this position in `shown` order fails (-1: none fails).
    int failAt = -1;
    int requests = 0;

    QCoro::Task<FacilityKind> init() override {
        m_kind = kindToReport;
        co_return m_kind;
    }
    FacilityKind kind() const override { return m_kind; }
    QString description() const override { return QStringLiteral("a recorder"); }
    // While set, each show request waits until release().
    bool holdShows = false;
    int held = 0;

    QCoro::Task<Result<void>> show(DesktopNotification notification) override {
        if (requests++ == failAt)
            co_return failure(QStringLiteral("refused by the recorder"));
        if (holdShows) {
            ++held;
            co_await qCoro(this, &RecordingFacility::released);
        }
        shown << notification;
        co_return {};
    }
    void release() {
        holdShows = false;
        Q_EMIT released();
    }
    void click(const QString& payload) { Q_EMIT activated(payload); }

Q_SIGNALS:
    void released();

private:
    FacilityKind m_kind = FacilityKind::none;
};
