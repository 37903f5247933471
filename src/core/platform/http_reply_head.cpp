/*
 * Judges one line of a reply's header section at a time and keeps the status, content type and
 * length found so far. take() counts the line against the cap, then reads it as a status line, as
 * the blank end of a head, or hands it to takeHeader(). Lines must come in the order received,
 * because m_expectStatus and m_complete, left by earlier lines, decide how the next one is read.
 */
#include "core/platform/http_reply_head.h"

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A header name's characters ("token" characters).
bool isNameChar(char c) {
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    return isDigit(c) || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

QByteArrayView withoutLineEnd(QByteArrayView line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}
} // namespace

HttpReplyHead::Verdict HttpReplyHead::take(QByteArrayView line) {
    // The running sum is never reset between heads; exactly m_maxBytes bytes still pass.
    m_bytes += line.size();
    if (m_bytes > m_maxBytes)
        return Verdict::tooLarge;
    const QByteArrayView text = withoutLineEnd(line);
    if (m_expectStatus) {
        // "HTTP/1.1 200 OK", "HTTP/1.0 200": the version, a space and three digits.
        if (text.size() < 12 || !text.startsWith("HTTP/") || text[8] != ' ' || !isDigit(text[9]) ||
            !isDigit(text[10]) || !isDigit(text[11]) || (text.size() > 12 && text[12] != ' '))
            return Verdict::malformed;
        m_status = (text[9] - '0') * 100 + (text[10] - '0') * 10 + (text[11] - '0');
        if (m_status < 100)
            return Verdict::malformed;
        // Values from an informational head must not reach this one: a leftover length would make
        // a different Content-Length here look like a conflict.
        m_expectStatus = false;
        m_contentType.clear();
        m_contentLength = -1;
        return Verdict::ok;
    }
    if (text.isEmpty()) {
        if (m_complete) // the end of the trailer
            return Verdict::ok;
        if (m_status < 200)
            m_expectStatus = true; // an informational head: the real one follows
        else
            m_complete = true;
        return Verdict::ok;
    }
    return takeHeader(text);
}

HttpReplyHead::Verdict HttpReplyHead::takeHeader(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    // Zero means an empty name, -1 no colon at all.
    if (colon <= 0)
        return Verdict::malformed;
    const QByteArrayView name = line.first(colon);
    for (char c : name)
        if (!isNameChar(c))
            return Verdict::malformed;
    if (m_complete) // a trailer line: checked, not read
        return Verdict::ok;
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
        m_contentType = value.toByteArray();
    } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
        // Eighteen digits always fit a qint64, so the loop below cannot overflow.
        if (value.isEmpty() || value.size() > 18)
            return Verdict::malformed;
        qint64 length = 0;
        for (char c : value) {
            if (!isDigit(c))
                return Verdict::malformed;
            length = length * 10 + (c - '0');
        }
        // The same length twice is accepted: 10 and 10 pass, 10 and 12 do not.
        if (m_contentLength >= 0 && m_contentLength != length)
            return Verdict::malformed;
        m_contentLength = length;
    }
    return Verdict::ok;
}
