// telemetry::readDataTime on what a reply may hold: the input read as a JSON object, the input as
// the text of `ts`, and its first eight bytes as a number in `ts`.
#include "core/platform/json.h"
#include "core/telemetry/protocol.h"
#include "fuzz_support.h"

#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

void check(const QJsonObject& reply) {
    const Result<std::optional<QDateTime>> time = telemetry::readDataTime(reply);
    if (!time) {
        // Only an integer beyond the times a date can hold is refused.
        const QJsonValue ts = reply.value(QLatin1String("ts"));
        FUZZ_CHECK(ts.isDouble() && !time.error().isEmpty(), time.error());
        return;
    }
    if (!*time)
        return;
    const QDateTime& value = **time;
    FUZZ_CHECK(value.isValid(), QStringLiteral("an invalid time"));
    FUZZ_CHECK(value.timeSpec() == Qt::LocalTime, value.toString(Qt::ISODateWithMs));
    // A time read once reads the same again (no hidden state).
    const Result<std::optional<QDateTime>> again = telemetry::readDataTime(reply);
    FUZZ_CHECK(again && *again == *time, value.toString(Qt::ISODateWithMs));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    const QByteArray input = fuzz::bytes(data, size);

    const Result<nlohmann::json> json = parseJson(input);
    if (json && json->is_object())
        check(toQJsonValue(*json).toObject());

    const QString text = QString::fromUtf8(input);
    check(QJsonObject{{QStringLiteral("ts"), text}});
    check(QJsonObject{{QStringLiteral("ts"), text.trimmed()}});

    if (size >= sizeof(double)) {
        double seconds = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        check(QJsonObject{{QStringLiteral("ts"), seconds}});
        if (std::isfinite(seconds))
            check(QJsonObject{{QStringLiteral("ts"), std::trunc(seconds)}});
    }
    return 0;
}
