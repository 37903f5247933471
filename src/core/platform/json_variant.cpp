/*
 * Parses JSON text into QVariant trees by recursive descent, keeping integers (qlonglong) apart
 * from reals (double). Reader walks the text once with m_pos: document() calls value(), which
 * looks at one character and hands over to object(), array(), string() or number(), and the
 * containers call value() again for their contents. An empty optional travels back up on failure,
 * while the reason stays in m_error. The two predicates at the end rely on the variant types
 * chosen here.
 */
#include "core/platform/json_variant.h"

#include <QVariantList>
#include <QVariantMap>
#include <cmath>

namespace {
// Each parsing method starts with m_pos on the first character of its item and, on success, leaves
// it just past the last one. A Reader serves one text only, since neither m_pos nor m_error is
// ever reset, and it holds a view, so the text must outlive it.
class Reader {
public:
    explicit Reader(QStringView text) : m_text(text) {}

    std::optional<QVariant> document(QString* error) {
        skipSpace();
        auto v = value(0);
        skipSpace();
        // Only a value that was read can be followed by stray text. For "1 2" the value ends at
        // offset 1, the blank is skipped, and the error is reported at offset 2.
        if (v && m_pos != m_text.size())
            fail(QStringLiteral("unexpected text after the value"));
        if (!m_error.isEmpty()) {
            // The offset is where reading stopped, which can lie past the start of the faulty
            // item. The caller may pass null for error, and on success it is left untouched.
            if (error)
                *error = QStringLiteral("%1 at offset %2").arg(m_error).arg(m_pos);
            return std::nullopt;
        }
        return v;
    }

private:
    static constexpr int kMaxDepth = 256;

    std::optional<QVariant> fail(const QString& why) {
        // The first reason is kept because it is the one closest to the fault. The empty result
        // lets a caller fail and return in one statement.
        if (m_error.isEmpty())
            m_error = why;
        return std::nullopt;
    }
    void skipSpace() {
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r')
                break;
            ++m_pos;
        }
    }
    // Moves m_pos only on a match, so value() can try one word after another from the same place.
    bool consume(QStringView word) {
        if (m_text.mid(m_pos).startsWith(word)) {
            m_pos += word.size();
            return true;
        }
        return false;
    }
    std::optional<QVariant> value(int depth) {
        // The outermost value has depth 0 and each container passes depth + 1 to its contents.
        // Refusing depth 257 here bounds the recursion, so deeply nested text cannot exhaust the
        // stack.
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested too deeply"));
        if (m_pos >= m_text.size())
            return fail(QStringLiteral("unexpected end of text"));
        const QChar c = m_text[m_pos];
        if (c == u'{')
            return object(depth);
        if (c == u'[')
            return array(depth);
        if (c == u'"') {
            auto s = string();
            if (!s)
                return std::nullopt;
            return QVariant(*s);
        }
        if (consume(u"true"))
            return QVariant(true);
        if (consume(u"false"))
            return QVariant(false);
        // JSON null becomes a variant holding nullptr, so it stays distinct from the empty
        // optional that means failure; isJsonNull() looks for this type.
        if (consume(u"null"))
            return QVariant::fromValue(nullptr);
        if (c == u'-' || (c >= u'0' && c <= u'9'))
            return number();
        return fail(QStringLiteral("illegal value"));
    }
    std::optional<QVariant> object(int depth) {
        ++m_pos; // {
        QVariantMap map;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == u'}') {
            ++m_pos;
            return QVariant(map);
        }
        while (true) {
            skipSpace();
            // A comma leads back here and requires another key, so {"a":1,} is refused, while {}
            // has already returned above.
            if (m_pos >= m_text.size() || m_text[m_pos] != u'"')
                return fail(QStringLiteral("object key expected"));
            auto key = string();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != u':')
                return fail(QStringLiteral("':' expected"));
            ++m_pos;
            skipSpace();
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            // A repeated key replaces the earlier value: {"a":1,"a":2} gives 2. The map sorts by
            // key, so the order of the text is not kept.
            map.insert(*key, *v);
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == u',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == u'}') {
                ++m_pos;
                return QVariant(map);
            }
            return fail(QStringLiteral("',' or '}' expected"));
        }
    }
    std::optional<QVariant> array(int depth) {
        ++m_pos; // [
        QVariantList list;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == u']') {
            ++m_pos;
            return QVariant(list);
        }
        while (true) {
            skipSpace();
            // After a comma another value is required: in [1,] value() meets the ']' and fails
            // with "illegal value".
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            list.append(*v);
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == u',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == u']') {
                ++m_pos;
                return QVariant(list);
            }
            return fail(QStringLiteral("',' or ']' expected"));
        }
    }
    // Returns the unescaped content without its quotes. Its result type differs from that of
    // fail(), so it records the reason there and returns its own empty optional.
    std::optional<QString> string() {
        ++m_pos; // opening quote
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == u'"')
                return out;
            if (c.unicode() < 0x20) {
                fail(QStringLiteral("control character in string"));
                return std::nullopt;
            }
            if (c != u'\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (m_pos >= m_text.size())
                break;
            const QChar e = m_text[m_pos++];
            switch (e.unicode()) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                // mid() would just return fewer characters at the end of the text, and two digits
                // such as 41 would still convert, so the length is checked first.
                if (m_pos + 4 > m_text.size()) {
                    fail(QStringLiteral("bad \\u escape"));
                    return std::nullopt;
                }
                bool ok = false;
                const ushort code = m_text.mid(m_pos, 4).toUShort(&ok, 16);
                if (!ok) {
                    fail(QStringLiteral("bad \\u escape"));
                    return std::nullopt;
                }
                m_pos += 4;
                out += QChar(code);
                break;
            }
            default:
                fail(QStringLiteral("bad escape"));
                return std::nullopt;
            }
        }
        fail(QStringLiteral("unterminated string"));
        return std::nullopt;
    }
    // Finds the extent of the number first and converts it afterwards; real records whether a
    // fraction or an exponent was seen.
    std::optional<QVariant> number() {
        const qsizetype start = m_pos;
        bool real = false;
        if (m_text[m_pos] == u'-')
            ++m_pos;
        // Returns how many digits were passed, so that zero exposes a missing part: "-", "1." and
        // "1e+" all fail on it.
        auto digits = [this] {
            const qsizetype s = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= u'0' && m_text[m_pos] <= u'9')
                ++m_pos;
            return m_pos - s;
        };
        if (digits() == 0)
            return fail(QStringLiteral("illegal number"));
        if (m_pos < m_text.size() && m_text[m_pos] == u'.') {
            ++m_pos;
            real = true;
            if (digits() == 0)
                return fail(QStringLiteral("illegal number"));
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == u'e' || m_text[m_pos] == u'E')) {
            ++m_pos;
            real = true;
            if (m_pos < m_text.size() && (m_text[m_pos] == u'+' || m_text[m_pos] == u'-'))
                ++m_pos;
            if (digits() == 0)
                return fail(QStringLiteral("illegal number"));
        }
        const QStringView token = m_text.mid(start, m_pos - start);
        bool ok = false;
        // Only a number without fraction and exponent can become an integer: 100 gives a
        // qlonglong, 1e2 and 100.0 give a double. An integer too large for 64 bits, such as
        // 9223372036854775808, falls through to the double below.
        if (!real) {
            const qlonglong i = token.toLongLong(&ok);
            if (ok)
                return QVariant(i);
        }
        const double d = token.toDouble(&ok);
        // Catches magnitudes a double cannot hold, such as 1e999, so that no infinity gets into
        // the result.
        if (!ok || !std::isfinite(d))
            return fail(QStringLiteral("number out of range"));
        return QVariant(d);
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    QString m_error;
};
} // namespace

std::optional<QVariant> parseJsonVariant(QStringView text, QString* error) {
    return Reader(text).document(error);
}

// An invalid, default-constructed QVariant is not a JSON null here; only the nullptr variant made
// by value() counts.
bool isJsonNull(const QVariant& v) {
    return v.typeId() == QMetaType::Nullptr;
}

// Tells how the number was written, not whether its value is whole: 1 gives true and 1.0 gives
// false. An integer beyond 64 bits was stored as a double and gives false too.
bool isJsonIntegerVariant(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong;
}
