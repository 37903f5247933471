#pragma once

#include "core/platform/result.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <functional>
#include <nlohmann/json_fwd.hpp>

// The glue between nlohmann-json and Qt's JSON values. nlohmann-json reads and writes every JSON
// text of the application because it keeps what Qt's reader throws away: a number written as an
// integer (1, 2147483647) is an integer, one written as a real (1.0, 2147483647.0) is a real.
// The rest of the application passes Qt's values around; these functions turn one into the other.

// The deepest nesting parseJson accepts; the replies and stored lists this application reads
// are two or three levels deep.
constexpr int kMaxJsonDepth = 256;

// Reads one JSON value, also a bare scalar, from UTF-8 text. Never throws: malformed text, bytes
// that are not UTF-8, a number beyond the range of a double or nesting deeper than kMaxJsonDepth
// give the reason as text for a log line.
//
// `mask`, when given, is applied to the whole reason before it is shortened for a log line. A
// caller whose text may hold a secret masks it there: the reason quotes the text, and masking the
// shortened reason could leave a piece of the secret at the cut.
Result<nlohmann::json> parseJson(QByteArrayView utf8, const std::function<QString(QString)>& mask = {});

// The same value as Qt's. Integers keep every digit up to 64 bits (beyond, they are reals); Qt
// holds every real with an integral value as an integer, so 1.0 and 1 are the same value there.
QJsonValue toQJsonValue(const nlohmann::json& value);

// The same value as nlohmann-json's. A number Qt holds as an integer becomes an integer (which
// is also what becomes of a real with an integral value); an undefined value becomes null.
nlohmann::json fromQJsonValue(const QJsonValue& value);

// A text member of an object; empty when absent or not a text.
QString textMember(const QJsonObject& object, QLatin1String key);

// Compact text of a value, for log lines: no exception, whatever the strings hold.
QString jsonTextForLog(const nlohmann::json& value);
