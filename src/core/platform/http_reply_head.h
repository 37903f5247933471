#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Checks a reply's header section line by line, as libcurl hands the lines to its header
// callback: the status line of every response (informational ones first), each header line, the
// blank line ending a head, and the trailer lines of a chunked body. libcurl frames the body and
// tells a cut one from a whole one; what it lets through and this client refuses is checked
// here: a header section past its cap, a header line without a name and colon, and a
// Content-Length that is not a number or that disagrees with another one.
class HttpReplyHead final {
public:
    enum class Verdict {
        ok,
        tooLarge,  // the header section (informational heads and trailers included) passed the cap
        malformed, // not a header line, or a broken length
    };

    explicit HttpReplyHead(qsizetype maxBytes) : m_maxBytes(maxBytes) {}

    // One line, its line end included.
    Verdict take(QByteArrayView line);

    // The final (non-informational) head has ended: what follows is the body.
    bool isComplete() const { return m_complete; }
    int status() const { return m_status; }
    // The final head's Content-Type, as sent (without the surrounding blanks).
    const QByteArray& contentType() const { return m_contentType; }
    qsizetype bytes() const { return m_bytes; }

private:
    Verdict takeHeader(QByteArrayView line);

    qsizetype m_maxBytes;
    qsizetype m_bytes = 0;
    bool m_expectStatus = true; // the next line starts a response
    bool m_complete = false;
    int m_status = 0;
    QByteArray m_contentType;
    qint64 m_contentLength = -1;
};
