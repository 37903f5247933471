#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reads one HTTP/1.1 response from the bytes of a connection, as they arrive, with hard limits:
// a header section of at most maxHeaderBytes and a body of at most maxBodyBytes. The body is
// framed by Content-Length, by chunked transfer coding, or, with neither, by the end of the
// connection. A body shorter than its announced length, or a chunked body cut before its last
// chunk, is an error, never a reply. Informational (1xx) responses before the final one are
// skipped.
//
// Written by hand because Qt's client buffers a header section without limit and takes a body
// cut short by the peer for a complete one; this parser is all the framing the client needs.
class HttpResponseParser final {
public:
    enum class State {
        needMore, // feed more bytes, or call finish() when the connection ends
        complete, // status(), contentType() and body() hold the reply
        failed,   // error() and errorText() tell why
    };
    enum class Error {
        none,
        headerTooLarge,
        bodyTooLarge,
        malformed,  // not an HTTP/1.x response, or a broken length or chunk
        incomplete, // the connection ended before the reply was complete
    };

    static constexpr qsizetype kDefaultMaxHeaderBytes = 64 * 1024;

    HttpResponseParser(qint64 maxBodyBytes, qsizetype maxHeaderBytes = kDefaultMaxHeaderBytes);

    // Takes the next bytes of the connection. Bytes after a complete reply are ignored.
    State feed(QByteArrayView bytes);
    // The connection ended: completes a body framed by the end of the connection, fails any
    // other reply that is not complete yet.
    State finish();

    State state() const { return m_state; }
    Error error() const { return m_error; }
    QString errorText() const;
    int status() const { return m_status; }
    const QByteArray& contentType() const { return m_contentType; }
    const QByteArray& body() const { return m_body; }

private:
    enum class Phase {
        head,
        bodyByLength,
        bodyUntilClose,
        chunkSize,
        chunkData,
        chunkDataEnd,
        trailer,
        done
    };

    State fail(Error error);
    State parseHead(qsizetype headEnd);
    bool appendBody(QByteArrayView bytes);
    State step();

    qint64 m_maxBody;
    qsizetype m_maxHeader;
    State m_state = State::needMore;
    Error m_error = Error::none;
    Phase m_phase = Phase::head;
    QByteArray m_pending; // bytes received and not yet consumed
    int m_status = 0;
    QByteArray m_contentType;
    QByteArray m_body;
    qint64 m_remaining = 0; // of the declared length or of the current chunk
};
