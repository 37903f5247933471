/*
 * Passes a command line from a later start to the running window over a local socket. Both sides
 * derive the same path from the store, so each store has its own socket. The sender writes one
 * line of JSON and blocks until a line comes back; the receiver answers from its event loop and
 * emits activated().
 */
#include "app/window_activation.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace {
// A command line is a few hundred bytes; anything longer is not one of ours.
constexpr qint64 kMaxMessage = 64 * 1024;
} // namespace

WindowActivation::WindowActivation(QObject* parent) : QObject(parent) {}

WindowActivation::~WindowActivation() = default;

QString WindowActivation::socketPath(const QString& storePath) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // Hashing the absolute path gives a relative and a full spelling the same socket, and 16 hex
    // digits keep the name short however deep the store lies.
    const QByteArray hash =
        QCryptographicHash::hash(QFileInfo(storePath).absoluteFilePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return dir + QStringLiteral("/zelvion-bms-monitor-%1.socket").arg(QString::fromLatin1(hash));
}

bool WindowActivation::listen(const QString& storePath) {
    const QString path = socketPath(storePath);
    // Only a holder of the window lock listens, so a socket file found here is a dead window's.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &WindowActivation::onConnection);
    return true;
}

void WindowActivation::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The line can arrive in pieces, so nothing is parsed before its newline; a sender
            // that passes 65536 bytes without one is cut off.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            const QJsonArray list = QJsonDocument::fromJson(socket->readLine(kMaxMessage)).array();
            QStringList arguments;
            for (const QJsonValue& v : list)
                arguments << v.toString();
            // Answered before the signal is emitted, so the waiting process does not depend on how
            // long the slots take.
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT activated(arguments);
        });
    }
}

bool WindowActivation::handOver(const QString& storePath, const QStringList& arguments, int timeoutMs) {
    const QString path = socketPath(storePath);
    // JSON escapes a newline inside an argument, so the one added here is the only one and marks
    // the end.
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
    const QDeadlineTimer deadline(timeoutMs);
    // The running window may still be starting: try again until it listens.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        // Each wait gets what is left of the one time limit, at least 1 ms: with 3200 of 5000 ms
        // gone, 1800.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(message);
            if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
            while (!socket.canReadLine())
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                    return false;
            return socket.readLine().startsWith("ok");
        }
        QThread::msleep(100);
    }
    return false;
}
