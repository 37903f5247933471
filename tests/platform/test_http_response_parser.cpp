/*
 * Checks how HttpResponseParser cuts a reply out of a byte stream. The table functions list
 * streams with the outcome they must give; run() pushes one stream through a fresh parser, ends
 * the connection with finish() if the row asks for it, and returns what the parser then reports.
 * Both table-driven tests take every row in two passes, so a result that depends on where the
 * reads happen to split fails a comparison. The framing rows stay below the caps of 1024 bytes,
 * the limit rows break a limit, and the last test pins the exact edge of the body cap.
 */
#include "core/platform/http_response_parser.h"

#include <QTest>

using State = HttpResponseParser::State;
using Error = HttpResponseParser::Error;

// The framing of the HTTP client's replies, fed as a connection delivers them: whole, and one
// byte at a time (every split point of the stream).
class TestHttpResponseParser : public QObject {
    Q_OBJECT

    struct Outcome {
        // Held by value, because the parser it is read from is local to run() and gone when the
        // test compares.
        State state;
        Error error;
        int status;
        QByteArray body;
    };

    // Without closed, finish() is not called, and a reply that ends only with its connection stays
    // at needMore. The two caps are separate byte counts, one for the body and one for the header
    // section.
    static Outcome run(const QByteArray& stream, bool closed, qint64 maxBody, qsizetype maxHeader,
                       bool byteByByte) {
        HttpResponseParser parser(maxBody, maxHeader);
        if (byteByByte) {
            // Stops at the first state other than needMore. With Content-Length 3 and "abcdef"
            // this loop ends after "c", so only the whole pass shows that "def" is ignored. The
            // view points at the loop variable, so it is valid only during the feed() call.
            for (char c : stream)
                if (parser.feed(QByteArrayView(&c, 1)) != State::needMore)
                    break;
        } else {
            parser.feed(stream);
        }
        // This also runs after feed() has already failed, and must not replace the first error:
        // 1025 body bytes followed by a close still have to report bodyTooLarge, not incomplete.
        if (closed)
            parser.finish();
        return {parser.state(), parser.error(), parser.status(), parser.body()};
    }

private Q_SLOTS:
    // Qt Test runs this before framing() and pairs the two by name, so they have to be renamed
    // together.
    void framing_data() {
        struct Row {
            const char* name;
            QByteArray stream;
            bool closed; // the connection ended after the stream
            State state;
            Error error;
            int status;
            QByteArray body;
        };
        // Seven bytes, a count that the rows rely on: Content-Length 7, chunks of 3 + 4, a full
        // chunk of 7 with no zero chunk after it, and a chunk that announces 9 and so is cut two
        // bytes short.
        const QByteArray json = R"({"a":1})";
        const Row rows[] = {
            {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + json, false, State::complete,
             Error::none, 200, json},
            {"bytes after the body are ignored", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", false,
             State::complete, Error::none, 200, "abc"},
            {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, State::complete,
             Error::none, 200, ""},
            {"chunked with extension and trailer",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\n{\"a\r\n4\r\n\":1}\r\n0\r\nX-T: "
             "1\r\n\r\n",
             false, State::complete, Error::none, 200, json},
            {"chunked, upper-case hex",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", false,
             State::complete, Error::none, 200, "0123456789"},
            {"until close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello", true, State::complete,
             Error::none, 200, "hello"},
            {"until close, not yet closed", "HTTP/1.1 200 OK\r\n\r\nhello", false, State::needMore,
             Error::none, 200, "hello"},
            {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, State::complete,
             Error::none, 200, "ok"},
            {"informational reply first",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", false,
             State::complete, Error::none, 201, "x"},
            {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::complete, Error::none, 204, ""},
            {"server error with body", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", false,
             State::complete, Error::none, 503, "busy"},
            {"status without reason", "HTTP/1.0 200\r\nContent-Length: 1\r\n\r\nx", false, State::complete,
             Error::none, 200, "x"},
            {"cut before its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + json, true,
             State::failed, Error::incomplete, 200, ""},
            {"chunked cut before the last chunk",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n" + json + "\r\n", true,
             State::failed, Error::incomplete, 200, ""},
            {"chunked cut inside a chunk",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n" + json, true, State::failed,
             Error::incomplete, 200, ""},
            {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-Le", true, State::failed,
             Error::incomplete, 0, ""},
            {"closed before anything", "", true, State::failed, Error::incomplete, 0, ""},
            {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, State::failed, Error::malformed, 0, ""},
            {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::failed, Error::malformed, 0, ""},
            {"header line without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, State::failed,
             Error::malformed, 0, ""},
            {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::failed,
             Error::malformed, 0, ""},
            {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
             false, State::failed, Error::malformed, 0, ""},
            {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
             State::failed, Error::malformed, 200, ""},
            {"chunk not followed by its line end",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nokXX0\r\n\r\n", false, State::failed,
             Error::malformed, 200, ""},
        };
        // The columns have to exist before the first newRow(), and their order is the order of the
        // << values below. QFETCH finds them by name and needs the same type.
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<State>("state");
        QTest::addColumn<Error>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.stream << row.closed << row.state << row.error << row.status
                                    << row.body;
    }
    void framing() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, closed);
        QFETCH(State, state);
        QFETCH(Error, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // One row covers both ways of delivery, and each gets its own parser inside run().
        for (const bool byteByByte : {false, true}) {
            const Outcome o = run(stream, closed, 1024, 1024, byteByByte);
            QCOMPARE(o.state, state);
            QCOMPARE(o.error, error);
            // A row that ends at needMore is compared here too: "until close, not yet closed" must
            // already show "hello" as its body. For a failed row the status is not compared.
            if (state != State::failed) {
                QCOMPARE(o.status, status);
                QCOMPARE(o.body, body);
            } else {
                QVERIFY(o.body.isEmpty()); // a failed reply hands nothing on
            }
        }
    }

    // Every row leaves the connection open, so the refusal has to come from feed() itself and not
    // from finish().
    void limits_data() {
        struct Row {
            const char* name;
            QByteArray stream;
            bool closed;
            Error error;
        };
        // Larger than both caps of 1024, so the same filler serves the body and the header rows.
        const QByteArray big(2000, 'x');
        // The announced sizes are refused before the data arrives: 1025 is one above the cap, and
        // the chunk sizes are hex, 200 + 201 being 512 + 513 = 1025. The last row never ends its
        // size line, so the number is never complete; a parser that simply waited for the line end
        // would stay at needMore and collect digits without bound.
        const Row rows[] = {
            {"announced length above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n", false,
             Error::bodyTooLarge},
            {"chunks adding up above the cap",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(512, 'a') +
                 "\r\n201\r\n",
             false, Error::bodyTooLarge},
            {"unframed body above the cap", "HTTP/1.1 200 OK\r\n\r\n" + big, false, Error::bodyTooLarge},
            {"header section above its cap", "HTTP/1.1 200 OK\r\nX-Filler: " + big, false,
             Error::headerTooLarge},
            {"long header ending late", "HTTP/1.1 200 OK\r\nX-Filler: " + big + "\r\n\r\n", false,
             Error::headerTooLarge},
            {"endless chunk-size line",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(5000, '1'), false,
             Error::malformed},
        };
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<Error>("error");
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.stream << row.closed << row.error;
    }
    void limits() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, closed);
        QFETCH(Error, error);
        for (const bool byteByByte : {false, true}) {
            const Outcome o = run(stream, closed, 1024, 1024, byteByByte);
            QCOMPARE(o.state, State::failed);
            QCOMPARE(o.error, error);
        }
    }

    // A body exactly at the cap is a reply; one byte more is not.
    void capIsInclusive() {
        // The whole stream is 41 header bytes plus 1024 body bytes, more than maxHeader, so this
        // also holds the header cap to the header section alone.
        QCOMPARE(run("HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + QByteArray(1024, 'a'), false, 1024,
                     1024, false)
                     .state,
                 State::complete);
        // Without a length the body ends at the close, so closed is true here; the cap is then
        // counted on the bytes received.
        QCOMPARE(run("HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1024, 'a'), true, 1024, 1024, false).state,
                 State::complete);
        QCOMPARE(run("HTTP/1.1 200 OK\r\n\r\n" + QByteArray(1025, 'a'), true, 1024, 1024, false).error,
                 Error::bodyTooLarge);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHttpResponseParser)
#include "test_http_response_parser.moc"
