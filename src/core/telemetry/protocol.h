#pragma once

#include "core/platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

// Request addresses and reply decoding shared by every poller and address lookup that talks to the
// cloud server or to a battery module.
namespace telemetry {

// A figure holding this value was not provided by the BMS; every reader takes it as 0.
constexpr qint64 kMissingFigure = 2147483647;

// The dashboard's module address: the battery's own dnsUrl when it holds more than white space (it
// is then used as stored, spaces included), otherwise the global customDns.
QString chooseDashboardDnsAddress(const QString& dnsUrl, const QString& globalCustomDns);

// Puts "http://" in front unless the address already starts with "http://" or "https://" (exact
// letters) and removes one trailing "/".
QString normalizeDnsAddress(const QString& address);

// Request addresses. Values are joined as plain text; refreshMs is the wall-clock time in
// milliseconds since the Unix epoch when the address is built.
QString cloudDataUrl(const QString& baseUrl, const QString& token, const QString& uniqueCode,
                     qint64 refreshMs);
QString moduleSummaryDataUrl(const QString& normalizedDns, const QString& uniqueCode, qint64 refreshMs);
QString moduleDetailDataUrl(const QString& normalizedDns, qint64 refreshMs);
QString cloudParametersUrl(const QString& baseUrl, const QString& token, const QString& uniqueCode,
                           qint64 refreshMs);
QString moduleDataUrl(const QString& normalizedDns, qint64 refreshMs);

// The address with the value of every `token` query parameter replaced by "***". Use it for every
// address that goes to a log line.
QString redactToken(const QString& url);

struct DecodedReply {
    QJsonValue value; // any JSON value, also a bare scalar or an array: callers check the shape
    // Every member written as the integer kMissingFigure (2147483647, not 2147483647.0), which
    // `value` cannot show: the member names leading to it through objects from the top-level
    // object, {"sensor", "power"} for a cloud reply's figure, {"power"} for a module's.
    QList<QStringList> missingFigures;
    // The top-level `ts` was written as a real number (1714564800.0, 1.7e9): no time stamp,
    // though `value` may hold it as the integer it equals.
    bool realTimeStamp = false;
};

// Replaces every whole word "nan", in any letter case, by "0" (also inside JSON strings) in UTF-8
// text. A word is bounded by anything but an ASCII letter, digit or underscore, so a letter
// outside ASCII ("énan") bounds it too. Returns the same bytes, not a copy, when there is none.
QByteArray replaceNanWords(const QByteArray& utf8);

// A reply body as UTF-8 bytes, by the charset of the Content-Type header: utf-8 (checked, kept),
// us-ascii (checked, kept), otherwise (another name, none, no header) ISO-8859-1 (transcoded when
// a byte is above ASCII). Fails with the reason when the bytes do not fit the charset.
Result<QByteArray> decodeReplyUtf8(const QByteArray& body, const QByteArray& contentTypeHeader);
// The same as text, without a leading byte order mark.
Result<QString> decodeReplyText(const QByteArray& body, const QByteArray& contentTypeHeader);

// A 200 reply body read into JSON in one pass over its bytes: UTF-8 by the charset of the
// Content-Type header (see decodeReplyUtf8), bare nan words replaced when replaceNanWords is set,
// then parsed. Fails with the reason when the bytes do not fit the charset or are no JSON.
Result<nlohmann::json> parseReply(const QByteArray& body, const QByteArray& contentTypeHeader,
                                  bool replaceNanWords);

// Decodes a 200 reply body in one pass over its bytes: UTF-8 by the charset of the Content-Type
// header (see decodeReplyUtf8), bare nan words replaced when replaceNanWords is set (pollers),
// then JSON, read once. Fails with the reason when the bytes do not fit the charset or are no JSON.
Result<DecodedReply> decodeReply(const QByteArray& body, const QByteArray& contentTypeHeader,
                                 bool replaceNanWords);

// The time of a reply's data from its `ts` member, in local time: an integer counts seconds since
// the Unix epoch; a text is read as UTC ("2024-05-01 12:00:00"), else as any ISO 8601 text. No
// time when `ts` is absent or holds anything else (a real number, an unreadable text); fails when
// an integer lies beyond the times a date can hold. A QJsonObject holds a whole-number real
// below 2^53 as an integer: read a reply from the wire through the DecodedReply form, which knows.
Result<std::optional<QDateTime>> readDataTime(const QJsonObject& reply);
Result<std::optional<QDateTime>> readDataTime(const DecodedReply& reply);

} // namespace telemetry
