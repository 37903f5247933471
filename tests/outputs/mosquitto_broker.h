/*
 * Runs a broker and the openssl tools as child processes of the test and watches the broker's
 * traffic from inside the test. MosquittoBroker turns its public fields into a configuration file
 * in its own folder, so they have to be set before start(), and a TestCa needs its make() before
 * it is assigned. Subscriber receives on a second thread, while the test's thread polls copies of
 * the record under a mutex. Its waits keep the event loop turning, so the code under test goes on
 * working meanwhile.
 */
#pragma once

// A real Mosquitto broker on loopback for the outputs' tests, a test certificate authority made
// by openssl, and a subscriber that records what the broker delivers.

#include "core/platform/result.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <mosquitto.h>
#include <mutex>
#include <optional>
#include <unistd.h>

inline quint16 freeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the system pick an unused port; the probe stops listening on return, which
    // leaves the number for the broker to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Fetches one path of an HTTP server on loopback (the metrics endpoint), keeping the event loop
// turning (the endpoint runs on it): the status line and the body.
inline std::pair<QByteArray, QByteArray> fetch(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    QByteArray all;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { all += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 3000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The server closing the connection marks the end of the reply. If it stays open, what arrived
    // within 5 s is parsed all the same.
    [[maybe_unused]] const bool closed =
        QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    all += socket.readAll();
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx" the split is 21 and the body starts at 25. Without a
    // blank line the body is empty.
    const qsizetype split = all.indexOf("\r\n\r\n");
    return {all.left(all.indexOf("\r\n")), split < 0 ? QByteArray() : all.mid(split + 4)};
}

inline Result<void> runTool(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A program that cannot be started also ends up here, as waitForFinished() then returns false.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return failure(program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAll()));
    return {};
}

// A certificate authority and a server certificate it signed, by default for 127.0.0.1 and
// localhost.
struct TestCa {
    QString caCert, serverCert, serverKey;
    // Goes into the certificate in make(), so a test that wants a certificate for another host
    // changes it before that call.
    QByteArray serverNames = "IP:127.0.0.1,DNS:localhost"; // the certificate's subjectAltName

    Result<void> make(const QString& dir) {
        caCert = dir + "/ca.crt";
        serverCert = dir + "/server.crt";
        serverKey = dir + "/server.key";
        QFile ext(dir + "/san.ext");
        if (!ext.open(QIODevice::WriteOnly))
            return failure(QStringLiteral("cannot write san.ext"));
        ext.write("subjectAltName=" + serverNames + "\n");
        ext.close();
        const QString ec = "ec_paramgen_curve:prime256v1";
        // The authority comes first, because the last step signs with its key. -nodes leaves the
        // keys unencrypted, so openssl asks for no passphrase. The bare file names resolve in dir.
        if (auto r = runTool("openssl",
                             {"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "ca.key",
                              "-out", "ca.crt", "-days", "2", "-subj", "/CN=Zelvion Test CA"},
                             dir);
            !r)
            return r;
        if (auto r = runTool("openssl",
                             {"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", "server.key",
                              "-out", "server.csr", "-subj", "/CN=Zelvion test broker"},
                             dir);
            !r)
            return r;
        // The names are given here through san.ext, since the signing request carries none.
        return runTool("openssl",
                       {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                        "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.ext"},
                       dir);
    }
};

// mosquitto(8) on 127.0.0.1: a plain listener, optionally a TLS listener, optionally with a
// password file; no persistence, so a restart forgets the retained messages.
struct MosquittoBroker {
    QTemporaryDir dir;
    QProcess process;
    // Picked once per object, so a start() after stop() listens on the same port and clients can
    // reconnect.
    quint16 port = freeLoopbackPort();
    // Stays 0 until a start() with ca set; read it after that call.
    quint16 tlsPort = 0;
    QString user, password; // empty: anonymous clients allowed
    std::optional<TestCa> ca;

    ~MosquittoBroker() { stop(); }

    Result<void> start() {
        QString conf = QStringLiteral("persistence false\nlog_dest stderr\n");
        // Started by root, mosquitto would become the user "mosquitto", who cannot read this
        // test's private folder.
        if (::geteuid() == 0)
            conf += QStringLiteral("user root\n");
        conf += QStringLiteral("listener %1 127.0.0.1\n").arg(port);
        if (ca) {
            if (tlsPort == 0)
                tlsPort = freeLoopbackPort();
            // Mosquitto applies the certificate options to the listener above them, so the plain
            // listener stays plain. The number fills %1 first, then the three paths fill %2 to %4
            // in one pass.
            conf += QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                        .arg(tlsPort)
                        .arg(ca->caCert, ca->serverCert, ca->serverKey);
        }
        if (user.isEmpty()) {
            conf += "allow_anonymous true\n";
        } else {
            const QString file = dir.filePath("passwords");
            QFile::remove(file);
            if (auto r = runTool("mosquitto_passwd", {"-b", "-c", file, user, password}, dir.path()); !r)
                return r;
            conf += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(file);
        }
        QFile f(dir.filePath("mosquitto.conf"));
        if (!f.open(QIODevice::WriteOnly))
            return failure(QStringLiteral("cannot write the broker's configuration"));
        f.write(conf.toUtf8());
        f.close();
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("mosquitto", {"-c", f.fileName()});
        if (!process.waitForStarted(5000))
            return failure(QStringLiteral("mosquitto did not start: ") + process.errorString());
        // A started process may not listen yet, so an accepted TCP connection on the plain port
        // counts as ready. With 100 ms to connect and a 50 ms pause, 100 tries take about 15 s at
        // most.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(100))
                return {};
            QTest::qWait(50);
        }
        return failure(QStringLiteral("mosquitto does not answer: ") + QString::fromUtf8(process.readAll()));
    }

    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        // A broker that ignores the polite request for 5 s is killed; the last wait collects it,
        // so the port and the folder are no longer in use.
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
};

// A subscriber on its own libmosquitto thread, recording every message it receives.
class Subscriber {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retain = false;
    };

    Subscriber() { mosquitto_lib_init(); }
    // The library's thread writes to the members, so it has to end before they are destroyed.
    ~Subscriber() { close(); }

    Result<void> open(quint16 port, const QString& topicFilter, const QString& user = {},
                      const QString& password = {}) {
        // With no id given the library makes one up, so several subscribers can be connected at
        // once. The last argument comes back to the callbacks as self.
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(m_client, &Subscriber::onMessage);
        mosquitto_connect_callback_set(m_client, &Subscriber::onConnect);
        mosquitto_subscribe_callback_set(m_client, &Subscriber::onSubscribe);
        if (!user.isEmpty())
            mosquitto_username_pw_set(m_client, user.toUtf8().constData(), password.toUtf8().constData());
        // Set before the thread starts, because onConnect reads it there without the lock.
        m_filter = topicFilter.toUtf8();
        if (mosquitto_connect(m_client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return failure(QStringLiteral("the subscriber cannot connect"));
        mosquitto_loop_start(m_client);
        // Waits for the broker's acknowledgement, so a message published after open() returns is
        // not missed. A refused login also ends here, as a timeout.
        if (!QTest::qWaitFor([this] { return subscribed(); }, 5000))
            return failure(QStringLiteral("the subscriber did not subscribe"));
        return {};
    }

    void close() {
        if (!m_client)
            return;
        mosquitto_disconnect(m_client);
        // The thread is stopped before the client it works on is freed. The recorded messages stay
        // readable afterwards.
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
        m_client = nullptr;
    }

    QList<Message> messages() {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // Matches the exact topic, without wildcards, and keeps the order of arrival. The lock is
    // taken inside messages(); taking it here too would deadlock.
    QList<Message> on(const QString& topic) {
        QList<Message> out;
        for (const Message& m : messages())
            if (m.topic == topic)
                out.append(m);
        return out;
    }
    // Counts everything recorded since the start or the last clear(), not just new messages: after
    // one "online", a count of 2 waits for the next message.
    bool waitFor(const QString& topic, int count = 1, int ms = 15000) {
        return QTest::qWaitFor([&] { return on(topic).size() >= count; }, ms);
    }
    void clear() {
        const std::lock_guard lock(m_mutex);
        m_messages.clear();
    }

private:
    bool subscribed() {
        const std::lock_guard lock(m_mutex);
        return m_subscribed;
    }
    // Runs on the library's thread at each connection, so an automatic reconnect subscribes again,
    // which a clean session needs.
    static void onConnect(mosquitto* client, void* self, int rc) {
        auto* s = static_cast<Subscriber*>(self);
        if (rc == 0)
            mosquitto_subscribe(client, nullptr, s->m_filter.constData(), 1);
    }
    static void onSubscribe(mosquitto*, void* self, int, int, const int*) {
        auto* s = static_cast<Subscriber*>(self);
        const std::lock_guard lock(s->m_mutex);
        s->m_subscribed = true;
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* m) {
        auto* s = static_cast<Subscriber*>(self);
        const std::lock_guard lock(s->m_mutex);
        // The library frees the message after the callback, so topic and payload are copied. A
        // cleared retained topic arrives as an empty payload. The broker sets retain on messages
        // stored before the subscription, not on live ones.
        s->m_messages.append(Message{QString::fromUtf8(m->topic),
                                     QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                                     m->retain});
    }

    mosquitto* m_client = nullptr;
    QByteArray m_filter;
    // Guards m_messages and m_subscribed, which both threads use.
    std::mutex m_mutex;
    QList<Message> m_messages;
    bool m_subscribed = false;
};
