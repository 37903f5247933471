#pragma once

// Reading the notification daemon that with_notification_daemon.sh starts (dunst on a private
// session bus).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

// dunstctl's answer to `arguments`; empty when it failed.
inline QByteArray dunstctl(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("dunstctl"), arguments);
    if (!p.waitForFinished(5000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

// The daemon's own record of every notification it received: "urgency\tapp\tsummary\tbody".
inline QStringList daemonLog() {
    QFile file(qEnvironmentVariable("ZELVION_DAEMON_LOG"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
