#pragma once

// Helpers shared by the simulator's own tests: one HTTP exchange through
// QNetworkAccessManager, and one raw exchange over a QTcpSocket. Both wait with QSignalSpy.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace simtest {

struct Fetched {
    bool finished = false; // the reply finished within the time limit
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    qint64 elapsedMs = 0;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    bool isJson() const {
        QJsonParseError e{};
        QJsonDocument::fromJson(body, &e);
        return e.error == QJsonParseError::NoError;
    }
};

inline Fetched fetch(QNetworkAccessManager& nam, const QUrl& url, const QByteArray& method = "GET",
                     const QByteArray& body = {}, const QByteArray& contentType = {}, int timeoutMs = 3000) {
    QNetworkRequest request(url);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QElapsedTimer timer;
    timer.start();
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QSignalSpy spy(reply, &QNetworkReply::finished);
    // The client gives up after timeoutMs, on a precise timer: Qt's own transfer time-out runs on
    // a coarse one that may fire a few percent early.
    QTimer limit;
    limit.setTimerType(Qt::PreciseTimer);
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit.start(timeoutMs);
    Fetched f;
    f.finished = reply->isFinished() || spy.wait(timeoutMs + 2000);
    f.elapsedMs = timer.elapsed();
    f.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    f.body = reply->isOpen() ? reply->readAll() : QByteArray();
    f.contentType = reply->rawHeader("Content-Type");
    f.error = reply->error();
    reply->deleteLater();
    return f;
}

inline QUrl withQuery(QUrl url, const QString& path, const QString& query = {}) {
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

struct RawExchange {
    bool connected = false;
    bool closedByServer = false; // the server closed the connection within the time limit
    QByteArray received;
};

// Sends `bytes` as they are (optionally in chunks, waiting for each to be written) and reads
// until the server closes the connection or `timeoutMs` passes.
inline RawExchange rawExchange(const QHostAddress& host, quint16 port, const QByteArray& bytes,
                               int timeoutMs = 3000, int chunkSize = 0) {
    RawExchange ex;
    QTcpSocket socket;
    QSignalSpy connectedSpy(&socket, &QTcpSocket::connected);
    QSignalSpy closedSpy(&socket, &QTcpSocket::disconnected);
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { ex.received += socket.readAll(); });
    socket.connectToHost(host, port);
    ex.connected = socket.state() == QAbstractSocket::ConnectedState || connectedSpy.wait(timeoutMs);
    if (!ex.connected)
        return ex;
    if (chunkSize <= 0) {
        socket.write(bytes);
    } else {
        QSignalSpy writtenSpy(&socket, &QTcpSocket::bytesWritten);
        for (qsizetype offset = 0; offset < bytes.size() && socket.state() == QAbstractSocket::ConnectedState;
             offset += chunkSize) {
            socket.write(bytes.mid(offset, chunkSize));
            while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState)
                if (!writtenSpy.wait(timeoutMs))
                    break;
        }
    }
    ex.closedByServer = socket.state() == QAbstractSocket::UnconnectedState || closedSpy.wait(timeoutMs);
    ex.received += socket.readAll();
    return ex;
}

inline QByteArray uploadRequest(const QString& host, quint16 port, const QByteArray& image) {
    return "POST /ota HTTP/1.1\r\nHost: " + host.toLatin1() + ':' + QByteArray::number(port) +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           QByteArray::number(image.size()) + "\r\nConnection: close\r\n\r\n" + image;
}

} // namespace simtest
