/*
 * Turns the raw bytes of a connection into one reply by a state machine that can stop at any byte
 * and go on with the next feed(). New bytes are appended to m_pending, and step() consumes them
 * phase by phase until it needs more, completes or fails. parseHead() picks the body phase from
 * the headers and calls step() again for the bytes already received. Once m_state leaves needMore
 * it stays there, and both feed() and finish() just return it.
 */
#include "core/platform/http_response_parser.h"

#include <QList>
#include <algorithm>
#include <optional>

namespace {
// Longest chunk-size line accepted (size, extensions and line end).
constexpr qsizetype kMaxChunkLine = 4096;

// The end of the header section: the index just past its blank line, or -1.
qsizetype headEnd(const QByteArray& bytes) {
    // Whichever blank line comes first ends the head, so a later one inside the body is not taken
    // for it. In "A\n\nB\r\n\r\n" lf is 1 and crlf is 4, so the result is 3, the index of B.
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

bool parseDecimal(QByteArrayView text, qint64* value) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

bool parseHex(QByteArrayView text, qint64* value) {
    // Fifteen hex digits stay below 2^60, so neither this value nor its later sum with the body
    // size overflows a qint64.
    if (text.isEmpty() || text.size() > 15)
        return false;
    qint64 v = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * 16 + digit;
    }
    *value = v;
    return true;
}
} // namespace

HttpResponseParser::HttpResponseParser(qint64 maxBodyBytes, qsizetype maxHeaderBytes)
    : m_maxBody(maxBodyBytes), m_maxHeader(maxHeaderBytes) {}

// Drops the partial body along with the unread bytes, so a failed reply never shows part of its
// content through body(). Returning the state lets callers fail and return in one statement.
HttpResponseParser::State HttpResponseParser::fail(Error error) {
    m_state = State::failed;
    m_error = error;
    m_pending.clear();
    m_body.clear();
    return m_state;
}

QString HttpResponseParser::errorText() const {
    switch (m_error) {
    case Error::none:
        return {};
    case Error::headerTooLarge:
        return QStringLiteral("Reply header larger than %1 bytes").arg(m_maxHeader);
    case Error::bodyTooLarge:
        return QStringLiteral("Reply larger than %1 bytes").arg(m_maxBody);
    case Error::malformed:
        return QStringLiteral("Malformed HTTP reply");
    case Error::incomplete:
        return QStringLiteral("Connection closed before the reply was complete");
    }
    return {};
}

HttpResponseParser::State HttpResponseParser::feed(QByteArrayView bytes) {
    if (m_state != State::needMore)
        return m_state;
    m_pending.append(bytes.data(), bytes.size());
    return step();
}

HttpResponseParser::State HttpResponseParser::finish() {
    if (m_state != State::needMore)
        return m_state;
    // Here the close is itself the end mark, and step() has already moved the received bytes into
    // m_body. In the other unfinished phases something announced is still missing.
    if (m_phase == Phase::bodyUntilClose) {
        m_state = State::complete;
        m_phase = Phase::done;
        return m_state;
    }
    return fail(Error::incomplete);
}

bool HttpResponseParser::appendBody(QByteArrayView bytes) {
    // Tested before appending, so m_body never grows past the cap; a body of exactly m_maxBody
    // bytes is accepted. On false the parser has already failed and the caller only has to return.
    if (m_body.size() + bytes.size() > m_maxBody) {
        fail(Error::bodyTooLarge);
        return false;
    }
    m_body.append(bytes.data(), bytes.size());
    return true;
}

HttpResponseParser::State HttpResponseParser::parseHead(qsizetype end) {
    // The lines are copies, so the head can be cut from m_pending at once; what remains there
    // starts with the first body byte or the next head.
    const QList<QByteArray> lines = m_pending.left(end).split('\n');
    m_pending.remove(0, end);
    QByteArray statusLine = lines.value(0).trimmed();
    // "HTTP/1.1 200 OK"
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ')
        return fail(Error::malformed);
    qint64 status = 0;
    if (!parseDecimal(QByteArrayView(statusLine).sliced(9, 3), &status) || status < 100 ||
        (statusLine.size() > 12 && statusLine.at(12) != ' '))
        return fail(Error::malformed);

    std::optional<qint64> contentLength;
    bool chunked = false;
    QByteArray contentType;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        // Splitting at '\n' leaves empty pieces for the blank line that ends the head.
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return fail(Error::malformed);
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            qint64 length = 0;
            // A repeated Content-Length is accepted only with the same number, since two different
            // ones would leave the end of the body ambiguous.
            if (!parseDecimal(value, &length) || (contentLength && *contentLength != length))
                return fail(Error::malformed);
            contentLength = length;
        } else if (name == "transfer-encoding") {
            // The last coding listed is the outermost one and frames the body: "gzip, chunked"
            // counts as chunked.
            chunked = value.toLower().split(',').last().trimmed() == "chunked";
        } else if (name == "content-type") {
            contentType = value;
        }
    }

    // The headers of an informational head were checked above but are dropped here; nothing of
    // them is stored in the members.
    if (status < 200) { // informational: the final reply follows
        m_phase = Phase::head;
        return step();
    }
    m_status = int(status);
    m_contentType = contentType;
    // These two statuses have no body by definition, so a Content-Length sent with them must not
    // make the parser wait for bytes.
    if (status == 204 || status == 304) {
        m_phase = Phase::done;
        m_state = State::complete;
        return m_state;
    }
    // Chunked is tested first because it overrides a Content-Length sent along with it.
    if (chunked) {
        m_phase = Phase::chunkSize;
    } else if (contentLength) {
        // Refused on the announced length alone, before any of the body is stored.
        if (*contentLength > m_maxBody)
            return fail(Error::bodyTooLarge);
        m_remaining = *contentLength;
        m_phase = Phase::bodyByLength;
    } else {
        m_phase = Phase::bodyUntilClose;
    }
    return step();
}

HttpResponseParser::State HttpResponseParser::step() {
    while (m_state == State::needMore) {
        switch (m_phase) {
        case Phase::head: {
            const qsizetype end = headEnd(m_pending);
            // An unfinished head is held to the cap too, otherwise a peer that never sends the
            // blank line could fill the memory.
            if (end < 0)
                return m_pending.size() > m_maxHeader ? fail(Error::headerTooLarge) : m_state;
            // Still needed when one feed() brings an oversized head together with its end.
            if (end > m_maxHeader)
                return fail(Error::headerTooLarge);
            // The result can be ignored: parseHead() records it in m_state, which the loop
            // condition reads.
            parseHead(end);
            continue;
        }
        case Phase::bodyByLength: {
            // Takes no more than the declared length: with 5 bytes remaining and 8 pending it
            // takes 5 and leaves 3 unread.
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
            if (take > 0) {
                if (!appendBody(QByteArrayView(m_pending).first(take)))
                    return m_state;
                m_pending.remove(0, take);
                m_remaining -= take;
            }
            // A Content-Length of 0 gets here with nothing taken and completes at once.
            if (m_remaining == 0) {
                m_phase = Phase::done;
                m_state = State::complete;
            }
            return m_state;
        }
        case Phase::bodyUntilClose:
            if (!appendBody(m_pending))
                return m_state;
            m_pending.clear();
            return m_state;
        case Phase::chunkSize: {
            const qsizetype lineEnd = m_pending.indexOf('\n');
            // The size line may be split between two feeds, so it is left in m_pending until its
            // '\n' arrives.
            if (lineEnd < 0)
                return m_pending.size() > kMaxChunkLine ? fail(Error::malformed) : m_state;
            QByteArray line = m_pending.left(lineEnd).trimmed();
            m_pending.remove(0, lineEnd + 1);
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line = line.left(extension).trimmed();
            qint64 size = 0;
            if (!parseHex(line, &size))
                return fail(Error::malformed);
            if (size == 0) {
                m_phase = Phase::trailer;
                continue;
            }
            // Checked before the chunk's data arrives: with 3 bytes stored and a cap of 10, a size
            // line of "8" fails because 11 is too much.
            if (m_body.size() + size > m_maxBody)
                return fail(Error::bodyTooLarge);
            m_remaining = size;
            m_phase = Phase::chunkData;
            continue;
        }
        case Phase::chunkData: {
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_pending.size()));
            // m_remaining is above zero in this phase, so nothing to take means nothing is
            // pending.
            if (take == 0)
                return m_state;
            if (!appendBody(QByteArrayView(m_pending).first(take)))
                return m_state;
            m_pending.remove(0, take);
            m_remaining -= take;
            if (m_remaining == 0)
                m_phase = Phase::chunkDataEnd;
            continue;
        }
        case Phase::chunkDataEnd:
            if (m_pending.startsWith("\r\n")) {
                m_pending.remove(0, 2);
            } else if (m_pending.startsWith('\n')) {
                m_pending.remove(0, 1);
            } else if (m_pending.size() >= 2 || (m_pending.size() == 1 && m_pending.at(0) != '\r')) {
                return fail(Error::malformed);
            } else {
                return m_state;
            }
            m_phase = Phase::chunkSize;
            continue;
        case Phase::trailer: {
            const qsizetype lineEnd = m_pending.indexOf('\n');
            if (lineEnd < 0)
                return m_pending.size() > m_maxHeader ? fail(Error::headerTooLarge) : m_state;
            // Trailer lines are discarded without being parsed; the blank one completes the reply.
            const bool blank = m_pending.left(lineEnd).trimmed().isEmpty();
            m_pending.remove(0, lineEnd + 1);
            if (blank) {
                m_phase = Phase::done;
                m_state = State::complete;
            }
            continue;
        }
        case Phase::done:
            m_state = State::complete;
            return m_state;
        }
    }
    return m_state;
}
