#pragma once

#include "core/maintenance/wifi_setup_state.h"

#include <QHostAddress>
#include <QStringList>

// The computer's addresses as a test sets them; setting them sends the change event.
class FixedNetworkWatch final : public maintenance::NetworkWatch {
    Q_OBJECT
public:
    explicit FixedNetworkWatch(QStringList addresses = {}) { set(std::move(addresses), false); }

    QList<QHostAddress> addresses() const override { return m_addresses; }
    int reads = 0;

    // Changes the addresses; `notify` sends the change event, otherwise only the timer sees it.
    void set(const QStringList& addresses, bool notify = true) {
        m_addresses.clear();
        for (const QString& a : addresses)
            m_addresses << QHostAddress(a);
        if (notify)
            Q_EMIT changed();
    }

private:
    QList<QHostAddress> m_addresses;
};
