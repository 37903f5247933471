/*
 * Serves the latest battery readings and polling totals over HTTP in the Prometheus text format.
 * Signals from the hub keep one reading per battery in m_latest and add up m_totals. start() opens
 * the listening socket, and serve() collects a request head from each connection. A request for
 * /metrics makes metricsText() render the whole page afresh from those two stores and the insight
 * board; the connection is closed after the reply.
 */
#include "core/outputs/metrics_endpoint.h"

#include "core/telemetry/figure_catalog.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace outputs {
namespace {
// A label value with backslash, double quote and line feed escaped.
QByteArray labelValue(const QString& text) {
    QByteArray out;
    // Working on UTF-8 bytes is sound because the bytes of a multi-byte character are never equal
    // to an ASCII backslash, quote or line feed. The text a"b comes out as a\"b.
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Up to ten significant digits, without trailing zeros: 3600 stays "3600", while 1234567890123
// becomes "1.23456789e+12".
QByteArray number(double v) {
    return QByteArray::number(v, 'g', 10);
}

// Writes the two heading lines of a metric family. They must come once and before the family's
// samples, so callers with optional samples hold the call back until the first one turns up. The
// help text goes out unescaped and must therefore contain no line feed or backslash.
void family(QByteArray& out, QLatin1String name, const QString& help, const char* type) {
    out += "# HELP " + QByteArray(name.data(), name.size()) + ' ' + help.toUtf8() + '\n';
    out += "# TYPE " + QByteArray(name.data(), name.size()) + ' ' + type + '\n';
}

QByteArray batteryLabels(const BatteryReading& r) {
    return "battery=\"" + labelValue(r.uniqueCode) + "\",name=\"" + labelValue(r.batteryId) + '"';
}
} // namespace

// Each section loops over metrics outside and batteries inside, because the text format wants the
// samples of one family together under its heading. A family without a sample is left out with its
// heading, except for the polling totals at the end.
QByteArray metricsText(const QHash<QString, BatteryReading>& latest, const PollTotals& totals,
                       const QHash<QString, insights::BatteryInsight>& insights) {
    // Only pointers are sorted, which spares copying the readings; they stay valid because
    // `latest` is not changed during the call. A QHash has no defined order, so the sort by code
    // keeps the order of the lines steady from scrape to scrape.
    QList<const BatteryReading*> readings;
    for (const BatteryReading& r : latest)
        readings.append(&r);
    std::sort(readings.begin(), readings.end(),
              [](const BatteryReading* a, const BatteryReading* b) { return a->uniqueCode < b->uniqueCode; });
    QByteArray out;
    out.reserve(4096 + readings.size() * 2048);
    for (const telemetry::FigureEntry& info : telemetry::figureCatalog()) {
        bool headed = false;
        for (const BatteryReading* r : readings) {
            const QJsonValue& v = r->figures.value(info.id);
            // A figure that is missing, not numeric or not finite gives no sample, so that it
            // cannot be mistaken for a measured zero.
            if (!v.isDouble() || !std::isfinite(v.toDouble()))
                continue;
            if (!headed) {
                // The help text names the unit actually exported. Label "Remaining capacity" with
                // unit "Ah" and metricUnit "C" reads "Remaining capacity (C)"; a figure with
                // neither unit gets the bare label.
                const QLatin1String unitName = info.metricUnit.isEmpty() ? info.unit : info.metricUnit;
                const QString unit = unitName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unitName);
                family(out, info.metricName, QString(info.label) + unit, "gauge");
                headed = true;
            }
            // The scale is applied here and nowhere earlier, so the stored reading keeps the
            // figure's own unit: 50 with a metricScale of 3600 is written as 180000.
            out += QByteArray(info.metricName.data(), info.metricName.size()) + '{' + batteryLabels(*r) +
                   "} " + number(v.toDouble() * info.metricScale) + '\n';
        }
    }
    bool cellsHeaded = false;
    for (const BatteryReading* r : readings) {
        for (const telemetry::CellVoltage& cell : r->figures.cellVoltages()) {
            if (!cellsHeaded) {
                family(out, QLatin1String("zelvion_cell_voltage_volts"), QStringLiteral("Cell voltage (V)"),
                       "gauge");
                cellsHeaded = true;
            }
            out += "zelvion_cell_voltage_volts{" + batteryLabels(*r) + ",cell=\"" +
                   QByteArray::number(cell.number) + "\"} " + number(cell.volts) + '\n';
        }
    }
    bool ageHeaded = false;
    for (const BatteryReading* r : readings) {
        // A battery whose data carries no usable time stamp gets no age sample.
        if (!r->dataTime || !r->dataTime->isValid())
            continue;
        if (!ageHeaded) {
            family(out, QLatin1String("zelvion_data_age_seconds"),
                   QStringLiteral("Seconds from the data's own time stamp to its arrival"), "gauge");
            ageHeaded = true;
        }
        // The age is fixed at arrival and does not grow between scrapes. Data stamped 12:00:00 and
        // received at 12:00:05 gives 5; a stamp ahead of the arrival time gives a negative number.
        out += "zelvion_data_age_seconds{" + batteryLabels(*r) + "} " +
               number(double(r->dataTime->secsTo(r->receivedAt))) + '\n';
    }
    // Energy and cycles since each battery's history began: counters, in joules (1 Wh = 3600 J).
    struct EnergyCounter {
        QLatin1String name;
        const char* help;
        // A plain function pointer is enough because the lambdas below capture nothing.
        double (*value)(const insights::BatteryInsight&);
    };
    // Conversion to base units happens in these lambdas: 2 Wh charged is exported as 7200 J. The
    // cycles have no unit and pass through unchanged.
    const EnergyCounter counters[] = {
        {QLatin1String("zelvion_energy_charged_joules_total"),
         "Energy charged into the battery since its history began (J)",
         [](const insights::BatteryInsight& i) { return i.totalChargedWh * 3600; }},
        {QLatin1String("zelvion_energy_discharged_joules_total"),
         "Energy discharged from the battery since its history began (J)",
         [](const insights::BatteryInsight& i) { return i.totalDischargedWh * 3600; }},
        {QLatin1String("zelvion_equivalent_cycles_total"),
         "Equivalent full cycles (discharged charge over the nominal capacity) since the history began",
         [](const insights::BatteryInsight& i) { return i.cycles; }},
    };
    for (const EnergyCounter& counter : counters) {
        bool headed = false;
        for (const BatteryReading* r : readings) {
            const auto insight = insights.constFind(r->uniqueCode);
            // A battery without an insight is skipped for this counter but keeps its samples in
            // the sections above.
            if (insight == insights.cend() || !std::isfinite(counter.value(*insight)))
                continue;
            if (!headed) {
                family(out, counter.name, QString::fromLatin1(counter.help), "counter");
                headed = true;
            }
            out += QByteArray(counter.name.data(), counter.name.size()) + '{' + batteryLabels(*r) + "} " +
                   number(counter.value(*insight)) + '\n';
        }
    }
    // The polling totals concern the process and not one battery, so they carry no battery labels
    // and are written even while they are zero.
    family(out, QLatin1String("zelvion_poll_cycles_total"), QStringLiteral("Dashboard polling cycles run"),
           "counter");
    out += "zelvion_poll_cycles_total " + QByteArray::number(totals.cycles) + '\n';
    family(out, QLatin1String("zelvion_poll_requests_total"), QStringLiteral("Battery polls sent"),
           "counter");
    out += "zelvion_poll_requests_total " + QByteArray::number(totals.requests) + '\n';
    family(out, QLatin1String("zelvion_poll_failures_total"),
           QStringLiteral("Battery polls that brought no data, by kind"), "counter");
    // `failed` has to include the refused polls for this subtraction to hold. With failed 5 and
    // accessRefused 2 the two lines read 3 and 2, so a sum over `kind` counts a refusal once.
    out += "zelvion_poll_failures_total{kind=\"failed\"} " +
           QByteArray::number(totals.failed - totals.accessRefused) + '\n';
    out += "zelvion_poll_failures_total{kind=\"access_refused\"} " +
           QByteArray::number(totals.accessRefused) + '\n';
    out += "zelvion_poll_failures_total{kind=\"not_sent\"} " + QByteArray::number(totals.notSent) + '\n';
    family(out, QLatin1String("zelvion_poll_cycle_seconds"),
           QStringLiteral("Duration of the last polling cycle"), "gauge");
    out += "zelvion_poll_cycle_seconds " + number(totals.lastCycleSeconds) + '\n';
    return out;
}

MetricsEndpoint::MetricsEndpoint(ReadingHub& hub, const insights::InsightBoard* insights, QObject* parent)
    : QObject(parent), m_insights(insights) {
    // A new reading replaces the battery's previous one as a whole; a figure it lacks disappears
    // from the scrape instead of lingering with its old value.
    connect(&hub, &ReadingHub::readingsArrived, this, [this](const QList<BatteryReading>& readings) {
        for (const BatteryReading& r : readings)
            m_latest.insert(r.uniqueCode, r);
    });
    connect(&hub, &ReadingHub::cycleMeasured, this, [this](const PollCycleStats& s) {
        if (s.batteries) // a battery taken out of the list leaves the scrape now, not at a restart
            m_latest.removeIf([&s](QHash<QString, BatteryReading>::iterator it) {
                return !s.batteries->contains(it.key());
            });
        // The counts only ever grow by what a cycle reports, as Prometheus expects of a counter.
        // The duration is overwritten instead, as it describes the last cycle alone: 1500 ms
        // becomes 1.5.
        ++m_totals.cycles;
        m_totals.requests += quint64(s.requests);
        m_totals.failed += quint64(s.failed);
        m_totals.accessRefused += quint64(s.accessRefused);
        m_totals.notSent += quint64(s.notSent);
        m_totals.lastCycleSeconds = double(s.duration.count()) / 1000.0;
    });
}

MetricsEndpoint::~MetricsEndpoint() = default;

// May be called again to apply changed settings. The old server goes first, which frees its port
// for the new one; after a failure nothing is listening.
Result<void> MetricsEndpoint::start(const MetricsSettings& settings) {
    stop();
    QHostAddress address;
    // Only a literal address is accepted; a host name such as "localhost" is not resolved and
    // fails here.
    if (!address.setAddress(settings.address))
        return failure(QStringLiteral("\"%1\" is not an IP address.").arg(settings.address));
    m_server = new QTcpServer(this);
    if (!m_server->listen(address, quint16(settings.port))) {
        // The error text has to be taken before the server that holds it is deleted.
        const QString error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return failure(
            QStringLiteral("Cannot listen on %1:%2: %3").arg(settings.address).arg(settings.port).arg(error));
    }
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // Several connections can be pending when the signal arrives, so the queue is emptied each
        // time.
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return {};
}

// Deleting a null pointer does nothing, so this can be called without a running server.
// Connections already passed to serve() belong to the endpoint and can finish their replies.
void MetricsEndpoint::stop() {
    delete m_server;
    m_server = nullptr;
}

bool MetricsEndpoint::isListening() const {
    return m_server && m_server->isListening();
}

// Asks the server and not the settings, so after listening on port 0 it gives the port the system
// chose.
quint16 MetricsEndpoint::port() const {
    return m_server ? m_server->serverPort() : 0;
}

void MetricsEndpoint::serve(QTcpSocket* socket) {
    // A pending connection is a child of the server; taking it over keeps stop() from deleting it
    // in the middle of a reply.
    socket->setParent(this);
    // A client that never finishes its request is dropped after 10 s; a request head beyond
    // 8 KiB is refused.
    QTimer::singleShot(10000, socket, [socket] { socket->abort(); });
    // Deletion is deferred because the signal comes from the socket itself, which is still running
    // its own code. An abort by the timer ends here as well, and the timer lapses if the socket
    // goes first.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // A request may arrive in pieces, so the part read so far is kept in a property of the
        // socket and joined with the new bytes. "GET /met" followed by the rest is thus parsed as
        // one head once the blank line has come.
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() > 8192) {
                socket->write("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: "
                              "close\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            } else {
                socket->setProperty("head", head);
            }
            return;
        }
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        // HEAD is accepted alongside GET. A request line that does not split into exactly three
        // parts falls through to the 404 reply.
        const bool isGet = requestLine.size() == 3 && (requestLine[0] == "GET" || requestLine[0] == "HEAD");
        const QByteArray path = requestLine.size() == 3 ? requestLine[1] : QByteArray();
        // A query is tolerated and ignored: "/metrics?x=1" matches, "/metricsx" does not.
        if (isGet && (path == "/metrics" || path.startsWith("/metrics?"))) {
            const QByteArray body =
                metricsText(m_latest, m_totals,
                            m_insights ? m_insights->all() : QHash<QString, insights::BatteryInsight>());
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                          "Connection: close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n");
            // HEAD gets the same headers, including the length the body would have, but not the
            // body.
            if (requestLine[0] == "GET")
                socket->write(body);
        } else {
            const QByteArray body = "Not found: the metrics are at /metrics\n";
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: "
                          "close\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        // The socket closes only after the queued reply has been written out, so the end of the
        // body is not cut off.
        socket->disconnectFromHost();
    });
}

} // namespace outputs
