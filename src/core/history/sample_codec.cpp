/*
 * Turns rows of aggregates into a compact binary blob and back. packRows() writes a body of row
 * count, times, counts (for aggregates), row widths and then the columns one after another; a
 * format byte and a flags byte go in front, and the body is deflated when that makes it smaller.
 * unpackRows() reads the parts in the same order through Reader and refuses input that does not
 * fit. Both sides take a column's scale from columnScale() and must be given the same base, since
 * neither is written in the blob.
 */
#include "core/history/sample_codec.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace history {

namespace {

constexpr quint8 kFormat = 1;
constexpr quint8 kFlagDeflated = 0x01;
constexpr quint8 kFlagAggregates = 0x02;
constexpr qsizetype kDeflateAbove = 48;  // smaller bodies are stored as they are
constexpr quint64 kMaxRows = 1'000'000;  // far above any block's rows
constexpr quint64 kMaxValues = 1024;     // figures and cells of one row
constexpr quint32 kMaxBody = 256u << 20; // the most a blob may inflate to

// Each value in a column starts with a token; real differences are shifted up by 2 to leave 0 and
// 1 free. A difference of 3 is 6 after zigzag and is written as 8.
constexpr quint64 kTokenMissing = 0;
constexpr quint64 kTokenWhole = 1; // eight bytes of a double follow
constexpr quint64 kTokenFirst = 2; // zigzag(difference) + 2

// Integers up to 2^53 convert to and from double exactly.
constexpr double kLargest = 9007199254740992.0;

enum class Mode : quint8 { delta = 0, deltaOfDelta = 1 };

// Folds the sign into the lowest bit so that small negatives stay short as varints: 0, -1, 1, -2
// become 0, 1, 2, 3.
quint64 zigzag(qint64 v) {
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v) {
    return qint64(v >> 1) ^ -qint64(v & 1);
}

// Seven bits per byte, lowest first, the top bit saying that more follow: 300 becomes 0xAC 0x02.
void putVarint(QByteArray& out, quint64 v) {
    while (v >= 0x80) {
        out.append(char(quint8(v) | 0x80));
        v >>= 7;
    }
    out.append(char(quint8(v)));
}

int varintSize(quint64 v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_data(bytes.constData()), m_end(m_data + bytes.size()) {}

    // Fails when the bytes run out, or when ten bytes in a row ask for more, ten being the most a
    // 64-bit value can take.
    bool varint(quint64& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_data == m_end)
                return false;
            const quint8 byte = quint8(*m_data++);
            v |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    bool byte(quint8& b) {
        if (m_data == m_end)
            return false;
        b = quint8(*m_data++);
        return true;
    }

    bool wholeDouble(double& v) {
        if (m_end - m_data < 8)
            return false;
        const quint64 bits = qFromLittleEndian<quint64>(m_data);
        std::memcpy(&v, &bits, sizeof v);
        m_data += 8;
        return true;
    }

    bool atEnd() const { return m_data == m_end; }

private:
    const char* m_data;
    const char* m_end;
};

// One value as the column keeps it: missing, whole, or an integer at the column's resolution.
struct Quantized {
    enum Kind { missing, whole, integer } kind = missing;
    qint64 q = 0;
    double v = 0;
};

// A cell at 3.3214 V with scale 10000 becomes the integer 33214. Infinities, and values whose
// scaled size reaches 2^53, keep their original double instead, so llround() never gets a number
// it cannot represent.
Quantized quantize(double v, double scale) {
    if (std::isnan(v))
        return {};
    const double scaled = v * scale;
    if (!std::isfinite(scaled) || std::abs(scaled) >= kLargest)
        return {Quantized::whole, 0, v};
    return {Quantized::integer, qint64(std::llround(scaled)), 0};
}

// Writes one column's values (rows that have the column only) in the cheaper of the two modes.
void putColumn(QByteArray& out, const std::vector<Quantized>& values) {
    // Run with a null sink it only adds up the bytes, so both modes can be priced before one is
    // written. Values 1000, 2000, 3000 and 4000 cost 8 bytes as differences (2 each) but 5 as
    // differences of differences (1000, then zeros).
    auto tokens = [&](Mode mode, QByteArray* sink) {
        qint64 cost = 0;
        qint64 previous = 0, previousDelta = 0;
        for (const Quantized& x : values) {
            if (x.kind == Quantized::missing) {
                cost += 1;
                if (sink)
                    putVarint(*sink, kTokenMissing);
                continue;
            }
            if (x.kind == Quantized::whole) {
                cost += 9;
                if (sink) {
                    putVarint(*sink, kTokenWhole);
                    quint64 bits = 0;
                    std::memcpy(&bits, &x.v, sizeof bits);
                    char le[8];
                    qToLittleEndian<quint64>(bits, le);
                    sink->append(le, 8);
                }
                continue;
            }
            const qint64 delta = x.q - previous;
            const qint64 written = mode == Mode::delta ? delta : delta - previousDelta;
            // Missing and whole values skip this step here and in readColumn(), so the next
            // integer is measured from the last integer before them.
            previous = x.q;
            previousDelta = delta;
            const quint64 token = zigzag(written) + kTokenFirst;
            cost += varintSize(token);
            if (sink)
                putVarint(*sink, token);
        }
        return cost;
    };
    const Mode mode =
        tokens(Mode::deltaOfDelta, nullptr) < tokens(Mode::delta, nullptr) ? Mode::deltaOfDelta : Mode::delta;
    out.append(char(mode));
    tokens(mode, &out);
}

// Undoes putColumn() for exactly `count` values, writing each through its target pointer. Tokens 0
// and 1 are dealt with first, so subtracting kTokenFirst cannot go below zero.
bool readColumn(Reader& in, double scale, size_t count, std::vector<double*>& targets) {
    quint8 modeByte = 0;
    if (!in.byte(modeByte) || modeByte > quint8(Mode::deltaOfDelta))
        return false;
    const Mode mode = Mode(modeByte);
    qint64 previous = 0, previousDelta = 0;
    for (size_t i = 0; i < count; ++i) {
        quint64 token = 0;
        if (!in.varint(token))
            return false;
        if (token == kTokenMissing) {
            *targets[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (token == kTokenWhole) {
            if (!in.wholeDouble(*targets[i]))
                return false;
            continue;
        }
        const qint64 written = unzigzag(token - kTokenFirst);
        // Wrapping arithmetic: a damaged blob gives nonsense values, never undefined behaviour.
        const qint64 delta =
            mode == Mode::delta ? written : qint64(quint64(written) + quint64(previousDelta));
        previous = qint64(quint64(previous) + quint64(delta));
        previousDelta = delta;
        *targets[i] = double(previous) / scale;
    }
    return true;
}

} // namespace

// The scale is not part of a blob, so changing one would make existing blobs decode to wrong
// values.
double columnScale(int index) {
    switch (index) {
    case int(Figure::soc):
    case int(Figure::voltage):
    case int(Figure::current):
        return 1000;
    case int(Figure::power):
    case int(Figure::temperature1):
    case int(Figure::temperature2):
    case int(Figure::mosTemperature):
        return 100;
    default:
        return 10000; // cells
    }
}

// Times need not be sorted, since the differences carry a sign. With base 1000, times 1000, 1060
// and 1120 are written as the differences 0, 60 and 60, one byte each.
QByteArray packRows(const std::vector<Aggregate>& rows, qint64 base, bool aggregates) {
    QByteArray body;
    putVarint(body, rows.size());
    qint64 previousTime = base;
    size_t widest = 0;
    for (const Aggregate& r : rows) {
        // Wrapping, as the reader adds: any two times round-trip.
        putVarint(body, zigzag(qint64(quint64(r.time) - quint64(previousTime))));
        previousTime = r.time;
        widest = std::max(widest, r.mean.size());
    }
    if (aggregates)
        for (const Aggregate& r : rows)
            putVarint(body, quint64(std::max<qint64>(r.count, 0)));
    for (const Aggregate& r : rows)
        putVarint(body, r.mean.size());

    std::vector<Quantized> column;
    column.reserve(rows.size());
    for (size_t c = 0; c < widest; ++c) {
        const double scale = columnScale(int(c));
        for (int stream = 0; stream < (aggregates ? 3 : 1); ++stream) {
            column.clear();
            for (const Aggregate& r : rows) {
                // A row too narrow for this column is left out instead of being marked missing;
                // the widths written above tell the reader which rows to skip.
                if (c >= r.mean.size())
                    continue;
                const std::vector<double>& from = !aggregates   ? r.mean
                                                  : stream == 0 ? r.min
                                                  : stream == 1 ? r.mean
                                                                : r.max;
                // A minimum or maximum vector shorter than the mean is filled up with missing
                // values, as one width is stored for all three.
                column.push_back(quantize(c < from.size() ? from[c] : std::nan(""), scale));
            }
            putColumn(body, column);
        }
    }

    QByteArray out;
    quint8 flags = aggregates ? kFlagAggregates : 0;
    if (rows.size() > 1 && body.size() > kDeflateAbove) { // one sample gains nothing
        // qCompress() puts the uncompressed length in front as four big-endian bytes, which
        // unpackRows() checks before inflating.
        const QByteArray deflated = qCompress(body, 6);
        if (deflated.size() < body.size()) {
            body = deflated;
            flags |= kFlagDeflated;
        }
    }
    out.reserve(body.size() + 2);
    out.append(char(kFormat));
    out.append(char(flags));
    out.append(body);
    return out;
}

Result<std::vector<Aggregate>> unpackRows(const QByteArray& blob, qint64 base) {
    const QString damaged = QStringLiteral("A history block is damaged");
    if (blob.size() < 2 || quint8(blob[0]) != kFormat)
        return failure(damaged);
    const quint8 flags = quint8(blob[1]);
    // An unknown flag means a layout this code cannot read, so the blob is refused rather than
    // misread.
    if (flags & ~(kFlagDeflated | kFlagAggregates))
        return failure(damaged);
    const bool aggregates = flags & kFlagAggregates;
    QByteArray body = blob.mid(2);
    if (flags & kFlagDeflated) {
        // qUncompress trusts the length in front; refuse one no block could have.
        if (body.size() < 4 || qFromBigEndian<quint32>(body.constData()) > kMaxBody)
            return failure(damaged);
        body = qUncompress(body);
        if (body.isEmpty())
            return failure(damaged);
    }
    Reader in(body);
    quint64 rowCount = 0;
    // Each row takes at least one byte for its time, so a count above the body's size cannot be
    // true; checking it before the vector is made bounds the allocation.
    if (!in.varint(rowCount) || rowCount > kMaxRows || rowCount > quint64(body.size()))
        return failure(damaged);
    std::vector<Aggregate> rows(rowCount);
    qint64 time = base;
    for (Aggregate& r : rows) {
        quint64 delta = 0;
        if (!in.varint(delta))
            return failure(damaged);
        time = qint64(quint64(time) + quint64(unzigzag(delta)));
        r.time = time;
        r.count = 1;
    }
    if (aggregates) {
        for (Aggregate& r : rows) {
            quint64 count = 0;
            if (!in.varint(count) || count > quint64(std::numeric_limits<qint64>::max()))
                return failure(damaged);
            r.count = qint64(count);
        }
    }
    size_t widest = 0;
    for (Aggregate& r : rows) {
        quint64 values = 0;
        if (!in.varint(values) || values > kMaxValues)
            return failure(damaged);
        r.mean.resize(values);
        if (aggregates) {
            r.min.resize(values);
            r.max.resize(values);
        }
        widest = std::max(widest, size_t(values));
    }
    // The pointers lead into the rows' vectors, which have their final size by now; a later resize
    // could leave them dangling.
    std::vector<double*> targets;
    targets.reserve(rows.size());
    for (size_t c = 0; c < widest; ++c) {
        const double scale = columnScale(int(c));
        for (int stream = 0; stream < (aggregates ? 3 : 1); ++stream) {
            targets.clear();
            for (Aggregate& r : rows) {
                if (c >= r.mean.size())
                    continue;
                std::vector<double>& to = !aggregates   ? r.mean
                                          : stream == 0 ? r.min
                                          : stream == 1 ? r.mean
                                                        : r.max;
                targets.push_back(&to[c]);
            }
            if (!readColumn(in, scale, targets.size(), targets))
                return failure(damaged);
        }
    }
    // Bytes left over mean that the counts and the columns do not agree.
    if (!in.atEnd())
        return failure(damaged);
    if (!aggregates)
        for (Aggregate& r : rows)
            r.min = r.max = r.mean;
    return rows;
}

} // namespace history
