/*
 * Sends a battery code to a server on loopback, or hands over a ready reply, and checks the
 * result, the console lines and the request. Three kinds of server stand at the other end: the
 * device simulator, rebuilt for each row and able to show faults, a fake that answers with given
 * bytes or misbehaves, and a TLS server. A test sets up its server first, builds a
 * DeploymentSettings that points to it, starts the log capture and only then calls validate(),
 * which blocks until the coroutine ends. Nearly all of them finish by checking that address and
 * token stayed out of the log.
 */
#include "core/platform/http_client.h"
#include "core/settings/code_validation.h"
#include "sim/sim_server.h"
#include "support/hostile_server.h"
#include "support/log_capture.h"
#include "support/tls_server.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// A code check against the device simulator, with a fault of its validation endpoint.
struct SimCase {
    QString code;
    // Empty means that the simulator answers normally.
    std::optional<zsim::FaultKind> fault;
    // The argument of the fault as text: a status code for status, milliseconds for delay. It
    // stays empty for the faults that take none.
    QString faultValue;
    // The time the check may take. The rows for a timeout use 300ms to keep the test short, the
    // others 5s, which a reply on loopback does not come near.
    std::chrono::milliseconds limit;
    CodeValidationResult expected;
    QStringList logLines; // in this order, each line equal to the one given
};

// A code check against a fake server that answers with whatever the row says.
struct ReplyCase {
    int status;
    QByteArray contentType;
    QByteArray body;
    bool isValid;
    QString message; // the whole message, or its start when prefixOnly
    // Set where the rest of the message is a reason worded by a parser, which the row does not
    // repeat.
    bool prefixOnly;
    QString logLinePrefix; // the start of the line that tells what happened
};

} // namespace

// Qt needs these declarations to carry the types in test columns. They have to stand outside any
// namespace, after the complete types and before their first use in addColumn() or QFETCH.
Q_DECLARE_METATYPE(SimCase)
Q_DECLARE_METATYPE(ReplyCase)
Q_DECLARE_METATYPE(HostileServer::Behaviour)

// Battery code validation with the cloud server: every outcome, over real HTTP on loopback.
class TestCodeValidation : public QObject {
    Q_OBJECT

    std::unique_ptr<zsim::SimServer> sim;
    // One client serves all tests of the class, while sim is replaced for each. A failed or
    // abandoned request must therefore not disturb the next one.
    HttpClient http;

    // Address and token come from the running simulator, so this can be called only between init()
    // and cleanup().
    DeploymentSettings simDeployment() const {
        DeploymentSettings deployment;
        deployment.cloudUrl = sim->cloudUrl().toString();
        deployment.serverToken = sim->token();
        return deployment;
    }

    // A deployment whose cloud server is the test's own fake at `cloudUrl`.
    static DeploymentSettings deploymentAt(const QString& cloudUrl) {
        // The tests that look for the token in a request or in a shortened reason spell it out
        // again, so it has to be changed in all these places together.
        DeploymentSettings deployment;
        deployment.cloudUrl = cloudUrl;
        deployment.serverToken = QStringLiteral("zlvn-test-0042");
        return deployment;
    }

    // Waiting here keeps code and deployment alive for as long as the coroutine runs. The event
    // loop goes on meanwhile, which lets the servers in this same process answer.
    CodeValidationResult validate(const QString& code, const DeploymentSettings& deployment,
                                  std::chrono::milliseconds limit = 5s) {
        return QCoro::waitFor(validateUniqueCode(http, deployment, code, limit));
    }

    // Neither the server's address nor its access token ever reaches the console.
    static void verifyNoSecrets(const LogCapture& log, const DeploymentSettings& deployment) {
        // contains() is true for an empty text, so an empty token would be "found" in each line.
        // This check names the real cause first.
        QVERIFY(!deployment.serverToken.isEmpty());
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(deployment.serverToken), qPrintable(line));
            QVERIFY2(!line.contains(deployment.cloudUrl), qPrintable(line));
            // The name of the script belongs to the address too: a line with only the host masked
            // would still show it.
            QVERIFY2(!line.contains(QLatin1String("validate_code.php")), qPrintable(line));
        }
    }

    // A failed check leaves only this helper and not the test that called it. The test is marked
    // as failed but goes on with its next line.
    static void compareResult(const CodeValidationResult& actual, bool isValid, const QString& message,
                              bool prefixOnly) {
        QCOMPARE(actual.isValid, isValid);
        // The message must be longer than its prefix, so that an error without any reason after
        // the colon does not pass.
        if (prefixOnly)
            QVERIFY2(actual.message.startsWith(message) && actual.message.size() > message.size(),
                     qPrintable(actual.message));
        else
            QCOMPARE(actual.message, message);
    }

private Q_SLOTS:
    // Qt Test calls this before each row, not just before each function. Each row thus starts
    // without faults from the last one and with an empty list of requests, which the checks for
    // exactly one request rely on.
    void init() {
        sim = std::make_unique<zsim::SimServer>(zsim::SimConfig::forTests());
        const auto started = sim->start();
        // error() is asked for only after a failed start, since the message may be evaluated even
        // when the check passes.
        QVERIFY2(started, qPrintable(started ? QString() : started.error()));
    }
    void cleanup() { sim.reset(); }

    void outcomesFromTheSimulator_data() {
        QTest::addColumn<SimCase>("row");
        const QString known = QStringLiteral("10458");
        // A timeout is turned into a reply of its own with status 500 and this body. The log
        // therefore shows a reply line although the server sent none, and the result reads "Server
        // error 500".
        const QString timedOut =
            QStringLiteral("🟢 HTTP 500 → {\"valid\": false, \"message\": \"Request timed out.\"}");
        QTest::newRow("known code") << SimCase{known,
                                               {},
                                               {},
                                               5s,
                                               {true, QStringLiteral("Battery code is valid.")},
                                               {QStringLiteral("🟠 Validating code: '10458'")}};
        QTest::newRow("unknown code") << SimCase{QStringLiteral("99999"),
                                                 {},
                                                 {},
                                                 5s,
                                                 {false, QStringLiteral("Battery code not found.")},
                                                 {QStringLiteral("🟠 Validating code: '99999'")}};
        QTest::newRow("status 404") << SimCase{known,
                                               zsim::FaultKind::status,
                                               QStringLiteral("404"),
                                               5s,
                                               {false, QStringLiteral("Server error 404")},
                                               {}};
        QTest::newRow("status 503") << SimCase{known,
                                               zsim::FaultKind::status,
                                               QStringLiteral("503"),
                                               5s,
                                               {false, QStringLiteral("Server error 503")},
                                               {}};
        // The simulator never answers, so after 300ms the timeout line is logged first and the
        // made-up reply second.
        QTest::newRow("never answers") << SimCase{known,
                                                  zsim::FaultKind::hang,
                                                  {},
                                                  300ms,
                                                  {false, QStringLiteral("Server error 500")},
                                                  {QStringLiteral("🔴 Validation timeout"), timedOut}};
        // The reply would come after 900ms, three times the limit. By then the result is settled
        // and the log is the same as for a server that never answers.
        QTest::newRow("answers after the limit")
            << SimCase{known,
                       zsim::FaultKind::delay,
                       QStringLiteral("900"),
                       300ms,
                       {false, QStringLiteral("Server error 500")},
                       {QStringLiteral("🔴 Validation timeout"), timedOut}};
        // A delay of 100ms stays far below 5s: being slow is no error as long as the limit holds.
        QTest::newRow("answers within the limit") << SimCase{known,
                                                             zsim::FaultKind::delay,
                                                             QStringLiteral("100"),
                                                             5s,
                                                             {true, QStringLiteral("Battery code is valid.")},
                                                             {}};
        QTest::newRow("latin-1 reply")
            << SimCase{known,
                       zsim::FaultKind::latin1,
                       {},
                       5s,
                       {true, QString::fromUtf16(u"Battery code is valid. (v\u00e9rifi\u00e9)")},
                       {}};
        // A connection closed without a reply is a network error and not a timeout, so no status
        // is made up for it.
        QTest::newRow("connection dropped")
            << SimCase{known,
                       zsim::FaultKind::drop,
                       {},
                       5s,
                       {false, QStringLiteral("Network error: please check your internet connection.")},
                       {}};
    }
    void outcomesFromTheSimulator() {
        QFETCH(SimCase, row);
        // The fault has to be in place before the request is sent, as it applies to the answer.
        if (row.fault)
            sim->addFault({zsim::Endpoint::validate, *row.fault, row.faultValue});
        LogCapture log;
        const CodeValidationResult result = validate(row.code, simDeployment(), row.limit);
        QCOMPARE(result, row.expected);
        // Each search begins after the line found last. Other lines may stand between the expected
        // ones, but a swapped pair fails: the second search would start behind its line.
        int from = 0;
        for (const QString& line : row.logLines) {
            const int at = log.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line));
            from = at + 1;
        }
        // The reply is logged as text whenever there is one, after the request line.
        QVERIFY(log.indexOf(QStringLiteral("🟠 Validating code: '%1'").arg(row.code)) == 0);
        // An empty optional differs from drop, so the rows without a fault are checked here too.
        // Only the dropped connection leaves no reply to log.
        if (row.fault != zsim::FaultKind::drop)
            QCOMPARE(log.startingWith(QStringLiteral("🟢 HTTP ")).size(), 1);
        // One request for each check, whatever the outcome: a timeout or a dropped connection is
        // not tried again.
        QCOMPARE(sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/validate_code.php")).size(), 1);
        verifyNoSecrets(log, simDeployment());
    }

    void latin1ReplyIsLoggedDecoded() {
        // The result of such a reply is covered by the table above. Here it is the console line
        // that must hold the decoded accents and not the raw bytes.
        sim->addFault({zsim::Endpoint::validate, zsim::FaultKind::latin1});
        LogCapture log;
        validate(QStringLiteral("10458"), simDeployment());
        const QStringList replies = log.startingWith(QStringLiteral("🟢 HTTP 200 → "));
        QCOMPARE(replies.size(), 1);
        QVERIFY2(replies.first().contains(QString::fromUtf16(u"(v\u00e9rifi\u00e9)")),
                 qPrintable(replies.first()));
    }

    void codeIsPercentEncoded_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("onTheWire");
        // Left as it is, the & would end the value after "a" and start a new parameter. It becomes
        // %26 and the space %20, not a plus sign.
        QTest::newRow("ampersand and space") << QStringLiteral("a&b c") << QStringLiteral("code=a%26b%20c");
        // A bare plus is commonly read as a space, and a bare # would start the fragment, which is
        // not sent to a server at all: "1+2#3=4" would arrive cut short.
        QTest::newRow("plus, hash, equals")
            << QStringLiteral("1+2#3=4") << QStringLiteral("code=1%2B2%233%3D4");
        QTest::newRow("non-ascii") << QString::fromUtf16(u"S\u00fcd") << QStringLiteral("code=S%C3%BCd");
    }
    void codeIsPercentEncoded() {
        QFETCH(QString, code);
        QFETCH(QString, onTheWire);
        LogCapture log;
        const CodeValidationResult result = validate(code, simDeployment());
        // The server read the whole code as one value and did not know it.
        QCOMPARE(result, (CodeValidationResult{false, QStringLiteral("Battery code not found.")}));
        const auto requests = sim->requestsTo(zsim::ServerKind::cloud, QStringLiteral("/validate_code.php"));
        QCOMPARE(requests.size(), 1);
        // The simulator gives the code after decoding and the query as it was sent, so both ends
        // of the encoding are checked. It records the token masked, hence the *** in the query.
        QCOMPARE(requests.first().code, code);
        QCOMPARE(requests.first().query, QStringLiteral("token=***&") + onTheWire);
        // An unknown code is a normal answer with status 200, not an HTTP error.
        QCOMPARE(requests.first().status, 200);
        QVERIFY(log.contains(QStringLiteral("🟠 Validating code: '%1'").arg(code)));
        verifyNoSecrets(log, simDeployment());
    }

    void wrongTokenIsAServerError() {
        DeploymentSettings deployment = simDeployment();
        // The check at the end gets this changed deployment, because the wrong token is the one
        // that was sent and could show up in the log.
        deployment.serverToken = QStringLiteral("not-the-token1");
        LogCapture log;
        QCOMPARE(validate(QStringLiteral("10458"), deployment),
                 (CodeValidationResult{false, QStringLiteral("Server error 403")}));
        verifyNoSecrets(log, deployment);
    }

    void replyReading_data() {
        QTest::addColumn<ReplyCase>("row");
        const QByteArray json = "application/json";
        // The two prefixes belong together: the user's message and the console line give the same
        // reason after different starts.
        const QString unexpected = QStringLiteral("Unexpected error: ");
        const QString exception = QStringLiteral("🔴 Exception: ");
        const QString http200 = QStringLiteral("🟢 HTTP 200 → ");
        const QString unknown = QStringLiteral("Unknown server response");
        // The text "true" counts as valid in any mix of case. Without a message in the reply a
        // fixed text takes its place.
        QTest::newRow("valid in capitals, no message")
            << ReplyCase{200, json, R"({"valid":"TRUE"})", true, unknown, false, http200};
        QTest::newRow("valid in mixed case, numeric message") << ReplyCase{
            200, json, R"({"valid":"True","message":42})", true, QStringLiteral("42"), false, http200};
        QTest::newRow("valid false with message")
            << ReplyCase{200,
                         json,
                         R"({"valid":false,"message":"Battery code not found."})",
                         false,
                         QStringLiteral("Battery code not found."),
                         false,
                         http200};
        // Only the boolean true and the text "true" make a code valid. A number does not, even 1,
        // but the message is still taken over.
        QTest::newRow("valid as number 1") << ReplyCase{
            200, json, R"({"valid":1,"message":"one"})", false, QStringLiteral("one"), false, http200};
        // A message that is no text is turned into one: 1.5 becomes "1.5", as 42 and false do in
        // their rows.
        QTest::newRow("valid as other text") << ReplyCase{
            200, json, R"({"valid":"yes","message":1.5})", false, QStringLiteral("1.5"), false, http200};
        QTest::newRow("boolean message") << ReplyCase{
            200, json, R"({"valid":true,"message":false})", true, QStringLiteral("false"), false, http200};
        // A null message counts as missing, so the fixed text is used and not the word "null".
        QTest::newRow("null message")
            << ReplyCase{200, json, R"({"valid":true,"message":null})", true, unknown, false, http200};
        QTest::newRow("null valid") << ReplyCase{200,   json,   R"({"valid":null})", false, unknown,
                                                 false, http200};
        QTest::newRow("no valid member")
            << ReplyCase{200, json, R"({"message":"hm"})", false, QStringLiteral("hm"), false, http200};
        // Without a charset each byte is one Latin-1 character, so C3 BC gives two characters
        // instead of one. The d is written as \x64 because a plain d would be read as a further
        // digit of \xBC.
        QTest::newRow("utf-8 without charset reads as latin-1")
            << ReplyCase{200,
                         json,
                         "{\"valid\":true,\"message\":\"S\xC3\xBC\x64\"}",
                         true,
                         QString::fromUtf16(u"S\u00C3\u00BCd"),
                         false,
                         http200};
        QTest::newRow("utf-8 charset") << ReplyCase{
            200,    "application/json; charset=utf-8", "{\"valid\":true,\"message\":\"S\xC3\xBC\x64\"}",
            true,   QString::fromUtf16(u"S\u00FCd"),   false,
            http200};
        QTest::newRow("no content type") << ReplyCase{200,
                                                      {},
                                                      "{\"valid\":true,\"message\":\"\xE9t\xE9\"}",
                                                      true,
                                                      QString::fromUtf16(u"\u00E9t\u00E9"),
                                                      false,
                                                      http200};
        // The reply has to be a JSON object. A list or a bare text parses well but has no members
        // to read, and ends as an unexpected error.
        QTest::newRow("a json list") << ReplyCase{200, json, "[true]", false, unexpected, true, exception};
        QTest::newRow("a json text") << ReplyCase{200, json, "\"true\"", false, unexpected, true, exception};
        QTest::newRow("not json") << ReplyCase{200,  "text/html", "<html>busy</html>", false, unexpected,
                                               true, exception};
        QTest::newRow("empty body") << ReplyCase{200, json, "", false, unexpected, true, exception};
        // The byte FF occurs nowhere in valid UTF-8. Such a reply is refused as a whole, not shown
        // with a replacement character.
        QTest::newRow("bytes invalid in the charset") << ReplyCase{200,
                                                                   "application/json; charset=utf-8",
                                                                   "{\"valid\":true,\"message\":\"\xFF\"}",
                                                                   false,
                                                                   unexpected,
                                                                   true,
                                                                   exception};
        // For any status but 200 the body is logged but has no say in the result, so HTML does no
        // harm here.
        QTest::newRow("status 404") << ReplyCase{404,
                                                 "text/html",
                                                 "<html>not here</html>",
                                                 false,
                                                 QStringLiteral("Server error 404"),
                                                 false,
                                                 QStringLiteral("🟢 HTTP 404 → <html>not here</html>")};
        // Status 201 is a success in HTTP but not for this check: the body says valid and the code
        // is still refused.
        QTest::newRow("status 201 with a valid body") << ReplyCase{201,
                                                                   json,
                                                                   R"({"valid":true})",
                                                                   false,
                                                                   QStringLiteral("Server error 201"),
                                                                   false,
                                                                   QStringLiteral("🟢 HTTP 201 → ")};
    }
    void replyReading() {
        QFETCH(ReplyCase, row);
        // The fake is given its whole answer before it listens, so the first request already gets
        // it.
        HostileServer server(HostileServer::Behaviour::completeBody);
        server.setStatus(row.status);
        server.setContentType(row.contentType);
        server.setBody(row.body);
        QVERIFY(server.listen());
        const DeploymentSettings deployment = deploymentAt(server.url(QString()).toString());
        LogCapture log;
        const CodeValidationResult result = validate(QStringLiteral("10458"), deployment);
        compareResult(result, row.isValid, row.message, row.prefixOnly);
        QVERIFY2(!log.startingWith(row.logLinePrefix).isEmpty(), qPrintable(log.lines().join(u'\n')));
        // mid() cuts the known start off the message and leaves the reason: "Unexpected error: X"
        // must have the line "Exception: X", with its red mark, in the log.
        if (row.prefixOnly) // the log names the same error as the message
            QVERIFY(log.contains(QStringLiteral("🔴 Exception: ") + result.message.mid(row.message.size())));
        // The whole request line is compared, which fixes the method, the path and the order of
        // the two parameters.
        QVERIFY2(server.lastRequestHead().startsWith(
                     "GET /validate_code.php?token=zlvn-test-0042&code=10458 HTTP/1.1\r\n"),
                 server.lastRequestHead().constData());
        verifyNoSecrets(log, deployment);
    }

    // A reason shortened for the console never keeps a piece of the token where the cut went
    // through it: the reason is masked before it is shortened.
    void shortenedReasonsKeepTheTokenMasked_data() {
        QTest::addColumn<QByteArray>("body");
        const QByteArray token = "zlvn-test-0042";
        // In this text the token starts at offset 191 (2 + 185 + 4) and is 14 characters long. A
        // cut after 200 characters would leave its first nine, which a search for the whole token
        // no longer finds.
        QTest::newRow("a list cut after 200 characters")
            << QByteArray("[\"" + QByteArray(185, 'x') + "\", \"" + token + "\"]");
        // A raw control character is not allowed inside a JSON string, so parsing fails at offset
        // 107. The token ends 80 characters before that, where an excerpt around the error may cut
        // through it.
        QTest::newRow("a parse error cut in the middle")
            << QByteArray("{\"message\": \"" + token + QByteArray(80, 'z') + "\x01\"}");
    }
    void shortenedReasonsKeepTheTokenMasked() {
        QFETCH(QByteArray, body);
        // No server is needed: the finished reply goes straight to readCodeValidationReply(), and
        // the deployment only tells it what to mask.
        const DeploymentSettings deployment = deploymentAt(QStringLiteral("http://127.0.0.1:9"));
        LogCapture log;
        const CodeValidationResult result =
            readCodeValidationReply(HttpReply{200, body, QByteArrayLiteral("application/json")}, deployment);
        QVERIFY2(result.message.startsWith(QLatin1String("Unexpected error: ")), qPrintable(result.message));
        // The mask has to be there. Without this check a reason that never held the token would
        // pass as well.
        QVERIFY2(result.message.contains(QLatin1String("***")), qPrintable(result.message));
        const QString& token = deployment.serverToken;
        // Each run of six characters of the token is looked for, not just the whole. With 14
        // characters from goes from 0 to 8, so a piece of six or more is found wherever the cut
        // fell.
        for (const QString& line : log.lines())
            for (qsizetype from = 0; from + 6 <= token.size(); ++from)
                QVERIFY2(!line.contains(token.mid(from, 6)), qPrintable(line));
    }

    void otherFailures_data() {
        QTest::addColumn<HostileServer::Behaviour>("behaviour");
        QTest::addColumn<bool>("isValid");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logLinePrefix");
        QTest::newRow("connection refused")
            << HostileServer::Behaviour::refuse << false
            << QStringLiteral("Network error: please check your internet connection.")
            << QStringLiteral("🔴 Network error: ");
        // The body never ends, so the client has to stop reading by itself. It must do so before
        // the limit of 5s, as a timeout would give "Server error 500" and not this message.
        QTest::newRow("endless body")
            << HostileServer::Behaviour::endlessBody << false << QStringLiteral("Unexpected error: ")
            << QStringLiteral("🔴 Exception: ");
    }
    void otherFailures() {
        QFETCH(HostileServer::Behaviour, behaviour);
        QFETCH(bool, isValid);
        QFETCH(QString, message);
        QFETCH(QString, logLinePrefix);
        HostileServer server(behaviour);
        QVERIFY(server.listen());
        const DeploymentSettings deployment = deploymentAt(server.url(QString()).toString());
        LogCapture log;
        const CodeValidationResult result = validate(QStringLiteral("10458"), deployment);
        QCOMPARE(result.isValid, isValid);
        QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
        QCOMPARE(log.startingWith(logLinePrefix).size(), 1);
        // Neither case yields a complete reply, so no reply line may appear in the log, not even
        // one with a made-up status as after a timeout.
        QVERIFY(log.startingWith(QStringLiteral("🟢 HTTP ")).isEmpty());
        verifyNoSecrets(log, deployment);
    }

    // A certificate the client refuses is neither a reply nor a network failure.
    void tlsFailureIsUnexpected() {
        TlsServer server;
        QString why;
        // Where the TLS server cannot be started, the test is skipped with the reason given, since
        // a failure would say nothing about the client.
        if (!server.start(&why))
            QSKIP(qPrintable(why));
        const DeploymentSettings deployment =
            deploymentAt(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
        LogCapture log;
        const CodeValidationResult result = validate(QStringLiteral("10458"), deployment);
        QVERIFY(!result.isValid);
        // The handshake fails before any HTTP is spoken, yet the message must not blame the
        // internet connection: it goes the way of the unexpected errors and names the handshake.
        QVERIFY2(result.message.startsWith(QStringLiteral("Unexpected error: TLS handshake failed")),
                 qPrintable(result.message));
        QCOMPARE(log.startingWith(QStringLiteral("🔴 Exception: TLS handshake failed")).size(), 1);
        verifyNoSecrets(log, deployment);
    }
};

QTEST_GUILESS_MAIN(TestCodeValidation)
#include "test_code_validation.moc"
