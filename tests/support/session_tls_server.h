#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

// `openssl s_server -www` on 127.0.0.1 (port chosen by the system) with a certificate made for
// the test, valid for the given IP addresses. Every connection is answered with a page telling
// how its TLS session began: a line starting "New, " for a full handshake, "Reused, " for a
// resumed session. One process serves all connections with one session cache, as a real front
// does. certificateFile() is what a client trusts to reach it.
class SessionTlsServer final {
public:
    SessionTlsServer() = default;
    Q_DISABLE_COPY_MOVE(SessionTlsServer)
    ~SessionTlsServer() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

    // False (and why, in error) when openssl is missing or does not start.
    bool start(QString* error, const QStringList& addresses = {QStringLiteral("127.0.0.1")},
               const QString& listenOn = QStringLiteral("127.0.0.1")) {
        const QString cert = certificateFile();
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QStringList names;
        for (const QString& a : addresses)
            names << QStringLiteral("IP:") + a;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=") + addresses.value(0),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + names.join(',')});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return *error = QStringLiteral("openssl could not make a certificate"), false;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("openssl"),
                        {QStringLiteral("s_server"), QStringLiteral("-www"), QStringLiteral("-accept"),
                         listenOn + QStringLiteral(":0"), QStringLiteral("-cert"), cert,
                         QStringLiteral("-key"), key});
        if (!m_process.waitForStarted(5000))
            return *error = QStringLiteral("openssl s_server did not start"), false;
        // "ACCEPT 127.0.0.1:40123" once it listens.
        static const QRegularExpression accept(QStringLiteral("ACCEPT \\S+:(\\d+)"));
        QByteArray out;
        while (m_process.waitForReadyRead(5000)) {
            out += m_process.readAll();
            if (const auto m = accept.match(QString::fromLatin1(out)); m.hasMatch()) {
                m_port = quint16(m.captured(1).toUInt());
                return true;
            }
        }
        return *error = QStringLiteral("openssl s_server did not listen: %1").arg(QString::fromLatin1(out)),
               false;
    }

    QString certificateFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    quint16 port() const { return m_port; }
    QUrl url(const QString& host = QStringLiteral("127.0.0.1")) const {
        return QUrl(QStringLiteral("https://%1:%2/").arg(host).arg(m_port));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
