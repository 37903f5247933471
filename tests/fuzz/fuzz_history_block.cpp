// history::unpackRows on whatever a history file's block may hold (a damaged disk, a file edited by
// hand): it refuses or reads rows, and rows it reads pack and read back the same.
#include "core/history/sample_codec.h"
#include "fuzz_support.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    const QByteArray input = fuzz::bytes(data, size);
    constexpr qint64 base = 1'800'000'000;
    const Result<std::vector<history::Aggregate>> rows = history::unpackRows(input, base);
    if (!rows)
        return 0;
    const bool aggregates = input.size() > 1 && (input[1] & 0x02);
    const Result<std::vector<history::Aggregate>> again =
        history::unpackRows(history::packRows(*rows, base, aggregates), base);
    FUZZ_CHECK(again && again->size() == rows->size(), QStringLiteral("%1 rows").arg(rows->size()));
    for (size_t i = 0; i < rows->size(); ++i) {
        FUZZ_CHECK((*again)[i].time == (*rows)[i].time && (*again)[i].mean.size() == (*rows)[i].mean.size(),
                   QStringLiteral("row %1").arg(i));
    }
    return 0;
}
