#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace zsim {

// Which of the simulator's listeners served a request.
enum class ServerKind { cloud, module, moduleUpgrade, echo, setup };
QString serverKindName(ServerKind kind); // "cloud", "module", "module-upgrade", "echo", "setup"

// One served request, as kept in SimServer::requestLog() and sent with requestServed().
struct RequestRecord {
    qint64 sequence = 0; // 1, 2, 3, ... in the order the requests were read
    ServerKind server = ServerKind::cloud;
    int batteryIndex = -1; // the battery the request was about, -1 when none or unknown
    QString code;          // that battery's code (or the code the request named)
    QByteArray method;     // "GET", "POST"
    QString path;          // "/data.php"
    QString query;         // the raw query with the token's value masked: "token=***&unique_code=10458"
    QDateTime time;        // wall-clock time the request was read (UTC)
    QString localAddress;  // the listener's address and port the request came in on
    quint16 localPort = 0;
    int status = 0;       // the status planned for the reply; 0 when the connection hangs or is dropped
    int delayMs = 0;      // how late the reply is sent
    QStringList faults;   // names of the faults applied ("delay", "nan", ...)
    qint64 bodyBytes = 0; // size of the request body

    // "cloud GET /data.php?token=***&unique_code=10458 -> 200" (+ " [fault delay,nan]").
    QString toLine() const;
};

// The requests served so far, oldest first, at most kMaxEntries of them.
class RequestLog {
public:
    static constexpr int kMaxEntries = 10'000;

    // Numbers `record` (sequence 1, 2, 3, ...), keeps it and drops the oldest beyond the limit.
    const RequestRecord& add(RequestRecord record);
    const QList<RequestRecord>& records() const { return m_records; }
    // The records of one listener kind, and of one path when `path` is not empty.
    QList<RequestRecord> servedBy(ServerKind server, const QString& path = {}) const;
    void clear() { m_records.clear(); } // the numbering goes on

private:
    QList<RequestRecord> m_records;
    qint64 m_sequence = 0;
};

} // namespace zsim

Q_DECLARE_METATYPE(zsim::RequestRecord)
