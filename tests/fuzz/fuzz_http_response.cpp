// The HTTP client's reply framing on whatever a server sends: the input split into pieces at
// points chosen by its first byte, fed as a connection delivers them, then the end of the
// connection. A reply never holds more than its cap, a failure hands nothing on, and feeding
// the same bytes whole gives the same outcome.
#include "core/platform/http_response_parser.h"
#include "fuzz_support.h"

namespace {
constexpr qint64 kMaxBody = 4096;
constexpr qsizetype kMaxHeader = 1024;

struct Outcome {
    HttpResponseParser::State state;
    HttpResponseParser::Error error;
    int status;
    QByteArray body;
    bool operator==(const Outcome&) const = default;
};

Outcome run(QByteArrayView stream, int piece) {
    HttpResponseParser parser(kMaxBody, kMaxHeader);
    for (qsizetype at = 0; at < stream.size(); at += piece)
        if (parser.feed(stream.sliced(at, std::min<qsizetype>(piece, stream.size() - at))) !=
            HttpResponseParser::State::needMore)
            break;
    parser.finish();
    return {parser.state(), parser.error(), parser.status(), parser.body()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    if (size == 0)
        return 0;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);
    const int piece = 1 + data[0] % 17;
    const Outcome pieces = run(input, piece);
    const Outcome whole = run(input, int(std::max<qsizetype>(1, input.size())));
    FUZZ_CHECK(pieces == whole, QStringLiteral("split into pieces of %1 the outcome differs").arg(piece));
    FUZZ_CHECK(pieces.state != HttpResponseParser::State::needMore,
               QStringLiteral("undecided after the end"));
    FUZZ_CHECK(pieces.body.size() <= kMaxBody, QStringLiteral("body above the cap"));
    if (pieces.state == HttpResponseParser::State::failed)
        FUZZ_CHECK(pieces.body.isEmpty(), QStringLiteral("a failure handed a body on"));
    else
        FUZZ_CHECK(pieces.status >= 200 && pieces.status <= 999, QString::number(pieces.status));
    return 0;
}
