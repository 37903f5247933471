#pragma once

#include <QObject>
#include <QString>

// Whether this process is the one that monitors its store: records the history, evaluates the
// notification rules and publishes the outputs. When the window and the background service run
// on one store, one of them does (it holds the lock beside the store); the other only shows live
// figures, and its panels say which process does the work.
class MonitorStatus final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonitorStatus)
public:
    explicit MonitorStatus(QObject* parent = nullptr) : QObject(parent) {}
    ~MonitorStatus() override = default;

    bool isHere() const { return m_here; }
    // Who monitors the store instead ("the background service (process 4242)"); empty when this
    // process does.
    const QString& elsewhere() const { return m_elsewhere; }
    // One line for the panels: empty when this process monitors.
    QString note() const {
        if (m_here)
            return {};
        return QStringLiteral("History, notification rules and outputs are handled by %1 on this store; this "
                              "window shows live figures only.")
            .arg(m_elsewhere);
    }

    void setHere() { set(true, {}); }
    void setElsewhere(const QString& who) { set(false, who); }

Q_SIGNALS:
    void changed();

private:
    void set(bool here, const QString& elsewhere) {
        if (here == m_here && elsewhere == m_elsewhere)
            return;
        m_here = here;
        m_elsewhere = elsewhere;
        Q_EMIT changed();
    }

    bool m_here = true;
    QString m_elsewhere;
};
