#include "core/platform/curl_library.h"
#include "core/platform/http_client.h"
#include "sim/sim_server.h"
#include "support/hostile_server.h"
#include "support/result_checks.h"
#include "support/session_tls_server.h"
#include "support/tls_server.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <fstream>
#include <optional>
#include <string>

using namespace std::chrono_literals;

// The one HTTP client: whole-request time limit, body cap, and failures told apart.
class TestHttpClient : public QObject {
    Q_OBJECT

    std::unique_ptr<zsim::SimServer> sim;
    HttpClient http;

    // Asks the simulator for its address and token at each call, so it works only between init()
    // and cleanup().
    QUrl dataUrl(const QString& code = QStringLiteral("10458")) const {
        QUrl url = sim->cloudUrl();
        url.setPath(QStringLiteral("/data.php"));
        url.setQuery(QStringLiteral("token=%1&unique_code=%2").arg(sim->token(), code));
        return url;
    }

    // Blocks the test until the request is over, while the event loop goes on serving the client
    // and the servers that live in this thread. The client is a parameter so that tests with a
    // client of their own can use it too.
    static Result<HttpReply, HttpFailure> get(HttpClient& client, const QUrl& url,
                                              std::chrono::milliseconds limit,
                                              qint64 cap = HttpClient::kDefaultMaxBody) {
        return QCoro::waitFor(client.get(url, limit, cap));
    }

    // The process's peak resident memory (VmHWM), in KiB.
    static qint64 peakRssKb() {
        // Reads the line from /proc, so it gives a figure only on Linux. The label VmHWM: has six
        // characters; from a line such as VmHWM: 51200 kB, stoll() skips the blanks, reads 51200
        // and stops at the unit. The peak covers what earlier tests used as well.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoll(line.substr(6));
        return 0;
    }

    // Whether libcurl is mapped into this process.
    static bool libcurlMapped() {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find("/libcurl.so.4") != std::string::npos)
                return true;
        return false;
    }

    // The status of a reply; 0 for a failure, which has none.
    static int statusOf(const Result<HttpReply, HttpFailure>& result) { return result ? result->status : 0; }

private Q_SLOTS:
    // As the programs do at start, so that every test here runs on a library loaded that way.
    void initTestCase() {
        QVERIFY(!qEnvironmentVariableIsSet("GNUTLS_NO_IMPLICIT_INIT"));
        CurlLibrary::prepareProcess();
    }
    void init() {
        sim = std::make_unique<zsim::SimServer>(zsim::SimConfig::forTests());
        QVERIFY(sim->start().has_value());
    }
    void cleanup() { sim.reset(); }

    // First of the tests: no request has been made in this process yet.
    // GnuTLS (linked by libcurl, unused) is asked not to set itself up while libcurl loads, and
    // the process's environment is as it was once it has: no program started later inherits
    // the request.
    void libcurlIsLoadedByTheFirstRequest() {
        QVERIFY2(!libcurlMapped(), "a client that has sent nothing has loaded libcurl");
        QCOMPARE(qgetenv("GNUTLS_NO_IMPLICIT_INIT"), QByteArray("1"));
        const Result<HttpReply, HttpFailure> r = get(http, dataUrl(), 5s);
        QVERIFY_RESULT(r);
        QCOMPARE(r->status, 200);
        QVERIFY(libcurlMapped());
        QVERIFY(CurlLibrary::instance().isLoaded());
        QVERIFY2(!qEnvironmentVariableIsSet("GNUTLS_NO_IMPLICIT_INIT"),
                 "the environment keeps GnuTLS's switch");
    }

    void aLibraryThatCannotBeUsedIsNamed_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray("libcurl-not-installed.so.4")
                                 << QStringLiteral(
                                        "The HTTP library cannot be loaded: libcurl-not-installed.so.4");
        QTest::newRow("not libcurl")
            << QByteArray("libz.so.1")
            << QStringLiteral("The HTTP library cannot be used: libz.so.1 has no curl_global_init");
    }
    void aLibraryThatCannotBeUsedIsNamed() {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const CurlLibrary lib = CurlLibrary::load(file.constData());
        QVERIFY(!lib.isLoaded());
        QVERIFY2(lib.error.startsWith(reason), qPrintable(lib.error));
    }

    void replyCarriesStatusBodyAndContentType() {
        const Result<HttpReply, HttpFailure> r = get(http, dataUrl(), 5s);
        QVERIFY_RESULT(r);
        QCOMPARE(r->status, 200);
        QVERIFY(r->body.contains("\"sensor\""));
        QVERIFY(r->contentType.startsWith("application/json"));
        // A bad status is a reply too, with its body.
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::status, QStringLiteral("503")});
        const Result<HttpReply, HttpFailure> bad = get(http, dataUrl(), 5s);
        // The result holds a value although the status is an error: a caller has to look at the
        // status too, as a failure means that no whole reply came.
        QVERIFY(bad);
        QCOMPARE(bad->status, 503);
    }

    void limitCoversTheWholeRequest() {
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::hang});
        QElapsedTimer t;
        t.start();
        const Result<HttpReply, HttpFailure> r = get(http, dataUrl(), 400ms);
        QVERIFY(!r);
        QCOMPARE(r.error().kind, HttpError::timeout);
        QCOMPARE(r.error().text, QStringLiteral("Timed out after 400 ms"));
        // Leaves 10 ms of slack below for a timer that fires early, and a wide upper bound for a
        // busy machine.
        QVERIFY(t.elapsed() >= 390 && t.elapsed() < 3000);
        // A reply slower than the limit is abandoned as well.
        sim->clearFaults();
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::delay, QStringLiteral("800")});
        const Result<HttpReply, HttpFailure> slow = get(http, dataUrl(), 300ms);
        QVERIFY(!slow);
        QCOMPARE(slow.error().kind, HttpError::timeout);
        // A timeout must leave the shared client fit for the next request.
        QCOMPARE(statusOf(get(http, dataUrl(), 3s)), 200);

        // A server that never falls silent for long: its head at once, then a body byte every
        // 100 ms, 2.5 s for the whole body. The limit still ends the request at 600 ms.
        HostileServer trickle(HostileServer::Behaviour::drip);
        trickle.setDripInterval(100ms);
        trickle.setDeclaredLength(25);
        QVERIFY(trickle.listen());
        t.restart();
        const Result<HttpReply, HttpFailure> trickled = get(http, trickle.url(), 600ms);
        const qint64 elapsed = t.elapsed();
        QVERIFY2(!trickled, qPrintable(QStringLiteral("a reply after %1 ms").arg(elapsed)));
        QCOMPARE(trickled.error().kind, HttpError::timeout);
        // The upper bound lies well under the 2.5 s of the whole body, so a request that waited
        // for the end would be caught.
        QVERIFY2(elapsed >= 590 && elapsed < 1500, qPrintable(QString::number(elapsed)));
        // Shows that bytes did arrive while the limit ran: about five fit into 600 ms, and three
        // are asked for.
        QVERIFY2(trickle.dripped() >= 3, qPrintable(QString::number(trickle.dripped())));
    }

    // A body without a Content-Length, ended by the server closing or by the last chunk, is
    // held to the cap by the bytes that arrive.
    void bodyCapWithoutALength_data() {
        struct Row {
            const char* name;
            HostileServer::Behaviour behaviour;
            qsizetype bodySize;
            bool tooLarge;
        };
        // The cap in the test is 2000 bytes, so the rows stand on both sides of it: 2000 is a
        // reply, 2001 a failure.
        const Row rows[] = {
            {"closed, over the cap", HostileServer::Behaviour::closedBody, 3000, true},
            {"closed, one byte over", HostileServer::Behaviour::closedBody, 2001, true},
            {"closed, at the cap", HostileServer::Behaviour::closedBody, 2000, false},
            {"chunked, over the cap", HostileServer::Behaviour::chunkedBody, 3000, true},
            {"chunked, one byte over", HostileServer::Behaviour::chunkedBody, 2001, true},
            {"chunked, at the cap", HostileServer::Behaviour::chunkedBody, 2000, false},
        };
        // The types here have to match those streamed into the rows below and those named in
        // QFETCH, which looks a column up by the name of its variable.
        QTest::addColumn<HostileServer::Behaviour>("behaviour");
        QTest::addColumn<qsizetype>("bodySize");
        QTest::addColumn<bool>("tooLarge");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.behaviour << row.bodySize << row.tooLarge;
    }
    void bodyCapWithoutALength() {
        QFETCH(HostileServer::Behaviour, behaviour);
        QFETCH(qsizetype, bodySize);
        QFETCH(bool, tooLarge);
        HostileServer server(behaviour);
        QByteArray body(bodySize, 'x');
        // Each 97th byte becomes a letter that depends on its place: index 0 gives a, 97 gives t
        // (97 % 26 is 19), 194 gives m. A piece lost, doubled or moved on the way is then likely
        // to show in the comparison.
        for (qsizetype i = 0; i < body.size(); i += 97)
            body[i] = char('a' + i % 26);
        server.setBody(body);
        QVERIFY(server.listen());
        const Result<HttpReply, HttpFailure> r = get(http, server.url(), 3s, 2000);
        if (tooLarge) {
            QVERIFY2(!r, qPrintable(QStringLiteral("a reply of %1 bytes").arg(r ? r->body.size() : 0)));
            QCOMPARE(r.error().kind, HttpError::tooLarge);
            QCOMPARE(r.error().text, QStringLiteral("Reply larger than 2000 bytes"));
        } else {
            QVERIFY_RESULT(r);
            QCOMPARE(r->body, body);
        }
    }

    // Fetches the published image whole under the default cap first, which shows that the address
    // is good before the second request is held to 1000 bytes.
    void bodyIsCapped() {
        QUrl url = sim->cloudUrl();
        url.setPath(QStringLiteral("/ota/") + sim->publishedFile());
        const Result<HttpReply, HttpFailure> whole = get(http, url, 5s);
        QVERIFY(whole);
        QCOMPARE(whole->status, 200);
        QCOMPARE(whole->body, sim->publishedImage());
        // A capped body is a failure: no part of it is handed on.
        const Result<HttpReply, HttpFailure> capped = get(http, url, 5s, 1000);
        QVERIFY(!capped);
        QCOMPARE(capped.error().kind, HttpError::tooLarge);
        QCOMPARE(capped.error().text, QStringLiteral("Reply larger than 1000 bytes"));
    }

    void failuresAreToldApart() {
        // Nothing listens on a port just closed again.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const Result<HttpReply, HttpFailure> refused =
            get(http, QUrl(QStringLiteral("http://127.0.0.1:%1/data").arg(port)), 3s);
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, HttpError::socket);
        QVERIFY(!refused.error().text.isEmpty());

        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::drop});
        const Result<HttpReply, HttpFailure> dropped = get(http, dataUrl(), 3s);
        QVERIFY(!dropped);
        // Either kind is accepted, as the test does not fix how a dropped connection is classed; a
        // timeout or tooLarge would be wrong.
        QVERIFY(dropped.error().kind == HttpError::socket || dropped.error().kind == HttpError::other);

        // 99999 is beyond the highest port, 65535, and the host is empty, so there is no address
        // to connect to. It still comes back as a failure like the others, with the reason in its
        // text.
        const Result<HttpReply, HttpFailure> invalid = get(http, QUrl(QStringLiteral("http://:99999/x")), 3s);
        QVERIFY(!invalid);
        QCOMPARE(invalid.error().kind, HttpError::other);
        QVERIFY(invalid.error().text.startsWith(QStringLiteral("Invalid address: ")));
    }

    void eachRequestClosesItsConnection() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        QByteArray lastRequest;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, s, [s, &lastRequest] {
                    lastRequest = s->readAll();
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
                    // The server closes only when asked. A client that did not ask would find its
                    // first connection still open and could use it again, and the count would stay
                    // at 1.
                    if (lastRequest.toLower().contains("connection: close"))
                        s->disconnectFromHost(); // as HTTP/1.1 requires when the client asks
                });
            }
        });
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/data").arg(server.serverPort()));
        QCOMPARE(statusOf(get(http, url, 3s)), 200);
        QCOMPARE(statusOf(get(http, url, 3s)), 200);
        QCOMPARE(connections, 2);
        QVERIFY(lastRequest.toLower().contains("connection: close"));
    }

    // What a misbehaving server sends ends as a failure of the right kind, soon, and without
    // the client holding more than a little above the body cap.
    void hostileServers_data() {
        struct Row {
            const char* name;
            HostileServer::Behaviour behaviour;
            HttpError kind;
            qint64 maxElapsedMs;
        };
        // Each time allowance is above the 800 ms limit of the request, because the drip row ends
        // only when that limit does. The endless header counts as tooLarge although it brings no
        // body: the client has a cap for headers as well.
        const Row rows[] = {
            {"endless body", HostileServer::Behaviour::endlessBody, HttpError::tooLarge, 2000},
            {"endless header", HostileServer::Behaviour::hugeHeader, HttpError::tooLarge, 2000},
            {"body cut before its length", HostileServer::Behaviour::cutBody, HttpError::socket, 2000},
            {"chunked body cut before its end", HostileServer::Behaviour::cutChunked, HttpError::socket,
             2000},
            {"drip slower than the limit", HostileServer::Behaviour::drip, HttpError::timeout, 2000},
            {"connection refused", HostileServer::Behaviour::refuse, HttpError::socket, 2000},
        };
        QTest::addColumn<HostileServer::Behaviour>("behaviour");
        QTest::addColumn<HttpError>("kind");
        QTest::addColumn<qint64>("maxElapsedMs");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.behaviour << row.kind << row.maxElapsedMs;
    }
    void hostileServers() {
        QFETCH(HostileServer::Behaviour, behaviour);
        QFETCH(HttpError, kind);
        QFETCH(qint64, maxElapsedMs);
        HostileServer server(behaviour);
        QVERIFY(server.listen());
        QElapsedTimer t;
        t.start();
        const Result<HttpReply, HttpFailure> r = get(http, server.url(), 800ms, 1024 * 1024);
        QVERIFY2(!r, r ? r->body.left(80).constData() : "");
        QCOMPARE(r.error().kind, kind);
        QVERIFY2(t.elapsed() < maxElapsedMs, qPrintable(QString::number(t.elapsed())));
        // 200 MiB for the whole process, in KiB as peakRssKb() returns it. The peak includes
        // whatever ran before this row, so a test added earlier that needs much memory can fail
        // it.
        QVERIFY2(peakRssKb() < 200 * 1024, qPrintable(QString::number(peakRssKb())));
    }

    // A server whose certificate no authority signed is refused: no byte of the request reaches
    // it in the clear, and the failure says it was TLS.
    void selfSignedServerIsRefused() {
        TlsServer server;
        QString why;
        if (!server.start(&why))
            QSKIP(qPrintable(why));
        const Result<HttpReply, HttpFailure> r =
            get(http, server.url(QStringLiteral("/data?token=secret")), 5s);
        QVERIFY(!r);
        QCOMPARE(r.error().kind, HttpError::other);
        QVERIFY2(r.error().text.startsWith(QStringLiteral("TLS handshake failed")),
                 qPrintable(r.error().text));
        // The address holds a token in its query; the failure text must not carry it to wherever
        // the text is shown.
        QVERIFY(!r.error().text.contains(QStringLiteral("secret")));
    }

    // How a reply is framed, served as the whole stream of a connection that the server then
    // closes or leaves open: every reply libcurl frames as whole comes through with its status
    // and body, everything else fails with the kind a caller acts on.
    void framing_data() {
        struct Row {
            const char* name;
            QByteArray stream;
            bool closed; // the connection ends after the stream
            // Without a value a whole reply is expected, and then status and body are compared. In
            // the failing rows status 0 and the empty body are only fillers, which framing() does
            // not look at.
            std::optional<HttpError> failure;
            int status;
            QByteArray body;
        };
        const QByteArray json = R"({"a":1})";
        // json has 7 bytes. It comes through as chunks of 3 and 4, but as one chunk of 7 it is a
        // failure without the final chunk of size 0, and a chunk announced as 9 ends two bytes
        // short. Chunk sizes are hexadecimal, so A stands for the ten digits of its row. Where a
        // reply is expected from a connection left open, the client must find the end by the
        // framing alone.
        const Row rows[] = {
            {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + json, false, {}, 200, json},
            {"bytes after the body are ignored",
             "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
             false,
             {},
             200,
             "abc"},
            {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, {}, 200, ""},
            {"chunked with extension and trailer",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\n{\"a\r\n4\r\n\":1}\r\n0\r\nX-T: "
             "1\r\n\r\n",
             false,
             {},
             200,
             json},
            {"chunked, upper-case hex",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
             false,
             {},
             200,
             "0123456789"},
            {"until close",
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello",
             true,
             {},
             200,
             "hello"},
            {"until close, not yet closed", "HTTP/1.1 200 OK\r\n\r\nhello", false, HttpError::timeout, 0, ""},
            {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, {}, 200, "ok"},
            {"informational reply first",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
             false,
             {},
             201,
             "x"},
            {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, {}, 204, ""},
            {"server error with body",
             "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy",
             false,
             {},
             503,
             "busy"},
            {"status without reason", "HTTP/1.0 200\r\nContent-Length: 1\r\n\r\nx", false, {}, 200, "x"},
            {"cut before its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + json, true,
             HttpError::socket, 0, ""},
            {"chunked cut before the last chunk",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n" + json + "\r\n", true,
             HttpError::socket, 0, ""},
            {"chunked cut inside a chunk",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n" + json, true, HttpError::socket, 0,
             ""},
            {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-Le", true, HttpError::socket, 0, ""},
            {"closed before anything", "", true, HttpError::socket, 0, ""},
            {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, HttpError::other, 0, ""},
            {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false, HttpError::other, 0, ""},
            {"header line without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, HttpError::other, 0,
             ""},
            {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, HttpError::other, 0,
             ""},
            {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
             false, HttpError::other, 0, ""},
            {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
             HttpError::other, 0, ""},
            {"endless chunk-size line",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(5000, '1'), false,
             HttpError::other, 0, ""},
            {"chunk not followed by its line end",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n", false,
             HttpError::other, 0, ""},
        };
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("closed");
        // Named failureKind, not failure as in Row, because framing() fetches it into a variable
        // of that name.
        QTest::addColumn<std::optional<HttpError>>("failureKind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.stream << row.closed << row.failure << row.status << row.body;
    }
    void framing() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, closed);
        QFETCH(std::optional<HttpError>, failureKind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // raw closes after the stream, rawOpen leaves the connection open. Open is the harder case
        // for a good reply: a client that waited for the close would run into the 1500 ms limit.
        HostileServer server(closed ? HostileServer::Behaviour::raw : HostileServer::Behaviour::rawOpen);
        server.setBody(stream);
        QVERIFY(server.listen());
        const Result<HttpReply, HttpFailure> r = get(http, server.url(), 1500ms, 1024);
        if (failureKind) {
            QVERIFY2(!r, r ? r->body.left(80).constData() : "");
            QCOMPARE(r.error().kind, *failureKind);
        } else {
            QVERIFY_RESULT(r);
            QCOMPARE(r->status, status);
            QCOMPARE(r->body, body);
        }
    }

    // The caps on what a reply may hold: a body of 1024 bytes here, and the client's header cap.
    void limits_data() {
        struct Row {
            const char* name;
            QByteArray stream;
            // The whole failure text, which tells the body cap from the header cap; the kind is
            // tooLarge in each row.
            QString text;
        };
        const QByteArray big(2000, 'x');
        const QByteArray filler(HttpClient::kMaxHeaderBytes + 100, 'x');
        const QString bodyText = QStringLiteral("Reply larger than 1024 bytes");
        const QString headerText =
            QStringLiteral("Reply header larger than %1 bytes").arg(HttpClient::kMaxHeaderBytes);
        // The chunk sizes 200 and 201 are hexadecimal: 512 + 513 = 1025, one byte over the cap,
        // though neither chunk is over it alone. The announced 1025 must be refused although no
        // body byte follows. Each of the many header lines is 22 bytes, and 3500 of them make
        // 77000, so that row works only while kMaxHeaderBytes stays below about that sum.
        const Row rows[] = {
            {"announced length above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n", bodyText},
            {"chunks adding up above the cap",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(512, 'a') +
                 "\r\n201\r\n" + QByteArray(513, 'b') + "\r\n0\r\n\r\n",
             bodyText},
            {"unframed body above the cap", "HTTP/1.1 200 OK\r\n\r\n" + big, bodyText},
            // libcurl hands a header line over when it ends, and refuses one that reaches 100 KiB
            // without ending: an unfinished line is held to that cap, a finished one to the client's.
            {"header line that never ends", "HTTP/1.1 200 OK\r\nX-Filler: " + QByteArray(101 * 1024, 'x'),
             headerText},
            {"long header ending late", "HTTP/1.1 200 OK\r\nX-Filler: " + filler + "\r\n\r\n", headerText},
            {"many header lines",
             "HTTP/1.1 200 OK\r\n" + QByteArray("X-Filler: 0123456789\r\n").repeated(3500) + "\r\n",
             headerText},
        };
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("text");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.stream << row.text;
    }
    void limits() {
        QFETCH(QByteArray, stream);
        QFETCH(QString, text);
        // Each stream is served twice. Closing after it must not turn the failure into a socket
        // error, and leaving it open must not turn it into a timeout.
        for (const auto behaviour : {HostileServer::Behaviour::raw, HostileServer::Behaviour::rawOpen}) {
            HostileServer server(behaviour);
            server.setBody(stream);
            QVERIFY(server.listen());
            const Result<HttpReply, HttpFailure> r = get(http, server.url(), 1500ms, 1024);
            QVERIFY2(!r, r ? r->body.left(80).constData() : "");
            QCOMPARE(r.error().kind, HttpError::tooLarge);
            QCOMPARE(r.error().text, text);
        }
    }

    // A body exactly at the cap is a reply; one byte more is not.
    void capIsInclusive() {
        for (const bool announced : {true, false}) {
            for (const int size : {1024, 1025}) {
                // raw closes the connection, which is the only end an unannounced body has.
                HostileServer server(HostileServer::Behaviour::raw);
                server.setBody(
                    "HTTP/1.1 200 OK\r\n" +
                    (announced ? "Content-Length: " + QByteArray::number(size) + "\r\n" : QByteArray()) +
                    "\r\n" + QByteArray(size, 'a'));
                QVERIFY(server.listen());
                const Result<HttpReply, HttpFailure> r = get(http, server.url(), 1500ms, 1024);
                QCOMPARE(bool(r), size == 1024);
                if (!r)
                    QCOMPARE(r.error().kind, HttpError::tooLarge);
            }
        }
    }

    // Each request has a connection of its own, but the TLS session of the first is resumed by
    // the next ones: no full handshake per poll. The authority a test trusts can come from the
    // client or, as for any OpenSSL program, from SSL_CERT_FILE.
    void tlsSessionsAreResumed() {
        SessionTlsServer server;
        QString why;
        if (!server.start(&why))
            QSKIP(qPrintable(why));
        // A client of its own, so the first handshake finds no earlier session and the shared
        // client does not learn to trust this authority.
        HttpClient client;
        client.setCaBundle(server.certificateFile());
        QStringList handshakes;
        for (int i = 0; i < 3; ++i) {
            const Result<HttpReply, HttpFailure> r = get(client, server.url(), 5s);
            QVERIFY_RESULT(r);
            QCOMPARE(r->status, 200);
            // The server's body says how the handshake went. The line break in the search text
            // ties the word to the start of a line. A body with neither word gives a question
            // mark, which fails the comparison below and shows which request it was.
            handshakes << (r->body.contains("\nNew, ")      ? "new"
                           : r->body.contains("\nReused, ") ? "reused"
                                                            : "?");
        }
        QCOMPARE(handshakes, QStringList({"new", "reused", "reused"}));

        // Without the authority the server is refused; with SSL_CERT_FILE naming it, reached.
        HttpClient plain;
        const Result<HttpReply, HttpFailure> refused = get(plain, server.url(), 5s);
        QVERIFY(!refused);
        QVERIFY2(refused.error().text.startsWith(QStringLiteral("TLS handshake failed")),
                 qPrintable(refused.error().text));
        // Set after plain has already made a request, so the variable has to take effect on a
        // client in use. encodeName() turns the path into the bytes the file system uses.
        qputenv("SSL_CERT_FILE", QFile::encodeName(server.certificateFile()));
        const Result<HttpReply, HttpFailure> trusted = get(plain, server.url(), 5s);
        // Removed before the result is checked: a failing check returns from the function and
        // would leave the variable set for later tests.
        qunsetenv("SSL_CERT_FILE");
        QVERIFY_RESULT(trusted);
    }

    // Requests under way when their client goes end at once as cancelled, however far each got.
    void requestsEndWhenTheClientGoes() {
        HostileServer drip(HostileServer::Behaviour::drip);
        drip.setDripInterval(50ms);
        QVERIFY(drip.listen());
        sim->addFault({zsim::Endpoint::cloudData, zsim::FaultKind::hang});
        QTcpServer silent; // accepts and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        auto client = std::make_unique<HttpClient>();
        // A QCoro task starts as soon as it is made, so all three requests are begun before any is
        // awaited. They wait at different points: one amid a body, one at a simulator that hangs,
        // one with a posted form and no answer.
        QCoro::Task<Result<HttpReply, HttpFailure>> tasks[] = {
            client->get(drip.url(), 10s), client->get(dataUrl(), 10s),
            client->post(QUrl(QStringLiteral("http://127.0.0.1:%1/save").arg(silent.serverPort())), "x=1",
                         "application/x-www-form-urlencoded", 10s)};
        QTRY_VERIFY(drip.dripped() > 2); // the first is reading a body
        QElapsedTimer t;
        t.start();
        // The tasks outlive the client from here on, so each has to finish without going back to
        // it.
        client.reset();
        for (auto& task : tasks) {
            const Result<HttpReply, HttpFailure> r = QCoro::waitFor(std::move(task));
            QVERIFY(!r);
            QCOMPARE(r.error().text, QStringLiteral("Request cancelled"));
        }
        // Far below the 10 s limits of the requests, so the end came from the cancelling and not
        // from a timeout.
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    }

    // A complete body with its true length is a reply, whatever the server does after it.
    void completeBodyIsAReply() {
        HostileServer server(HostileServer::Behaviour::completeBody);
        QVERIFY(server.listen());
        const Result<HttpReply, HttpFailure> r = get(http, server.url(), 2s);
        QVERIFY_RESULT(r);
        QCOMPARE(r->status, 200);
        QCOMPARE(r->body, QByteArrayLiteral(R"({"sensor":{"state_of_charge":55,"current":3.5}})"));
    }
};

// Needs no display: a QCoreApplication gives the event loop that the sockets and coroutines run
// on.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
