/*
 * Finds, fetches and vets module firmware. fetchManifest() gets the manifest and has
 * parseManifest() pull out version, file name and optional digest; downloadFirmwareFile() turns
 * the name into an address through firmwareFileUrl() and gets the bytes. The download does not
 * inspect the image: checkFirmwareImage() does, from the bytes and digest alone, so it has to run
 * before an image is written. The functions share no mutable state, and failures travel back as
 * values with their text.
 */
#include "core/maintenance/firmware.h"

#include "core/platform/json.h"
#include "core/telemetry/protocol.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QtEndian>
#include <nlohmann/json.hpp>

namespace maintenance {

namespace {

// A manifest is a few hundred bytes.
constexpr qint64 kMaxManifestBytes = 64 * 1024;
// ESP32 image layout: a 24-byte image header whose second byte counts the segments, then each
// segment as an 8-byte header (load address, length) followed by its bytes.
constexpr qsizetype kImageHeaderBytes = 24;
constexpr qsizetype kSegmentHeaderBytes = 8;
constexpr int kMaxSegments = 16;

const QString kNothingSent = QStringLiteral(" Nothing was sent to the module.");

// The pointer leads into `object` and is valid only as long as that lives. Null stands for an
// absent member as well as for one that is not a string.
const nlohmann::json* textMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || !it->is_string() ? nullptr : &*it;
}

// Needs a string value: get_ref() throws on another type, so callers test is_string() first.
QString text(const nlohmann::json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// The length the segments claim the image has, or none when the header is malformed.
qint64 claimedLength(const QByteArray& image) {
    // A file shorter than the header claims 24 bytes, more than it has, so checkFirmwareImage()
    // refuses it as incomplete and at(1) is not read out of range.
    if (image.size() < kImageHeaderBytes)
        return kImageHeaderBytes;
    const int segments = static_cast<unsigned char>(image.at(1));
    qint64 end = kImageHeaderBytes;
    // Walks from one segment header to the next and stops at the first end past the file, before
    // reading there. With two segments of 100 and 50 bytes the end moves from 24 to 132 to 190; a
    // file of 150 bytes returns 190 and is refused.
    for (int i = 0; i < std::min(segments, kMaxSegments); ++i) {
        if (end + kSegmentHeaderBytes > image.size())
            return end + kSegmentHeaderBytes;
        const quint32 length = qFromLittleEndian<quint32>(image.constData() + end + 4);
        end += kSegmentHeaderBytes + length;
        if (end > image.size())
            return end;
    }
    return end;
}

} // namespace

Result<FirmwareManifest> parseManifest(const HttpReply& reply) {
    const Result<QString> decoded = telemetry::decodeReplyText(reply.body, reply.contentType);
    if (!decoded)
        return failure(decoded.error());
    const Result<nlohmann::json> json = parseJson(decoded->toUtf8());
    if (!json)
        return failure(json.error());
    if (!json->is_object())
        return failure(QStringLiteral("the manifest is not a JSON object"));
    const nlohmann::json* version = textMember(*json, "version");
    const nlohmann::json* bin = textMember(*json, "bin");
    if (!version || !bin)
        return failure(QStringLiteral("the manifest has no text `version` and `bin`"));
    // The digest is trimmed and lower-cased below because checkFirmwareImage() compares it as text
    // with the output of toHex(), which is lower case.
    FirmwareManifest manifest{text(*version), text(*bin), std::nullopt};
    // A digest member that is there but not text still promises a digest: it can never match.
    if (const auto it = json->find("sha256"); it != json->end() && !it->is_null())
        manifest.sha256 = it->is_string() ? text(*it).trimmed().toLower() : QStringLiteral("invalid");
    return manifest;
}

QCoro::Task<Result<FirmwareManifest, ManifestFailure>> fetchManifest(HttpClient& http, QString cloudUrl,
                                                                     std::chrono::milliseconds timeout) {
    using Kind = ManifestFailure::Kind;
    const Result<HttpReply, HttpFailure> reply =
        co_await http.get(QUrl(cloudUrl + QLatin1String("/ota/manifest.json")), timeout, kMaxManifestBytes);
    if (!reply)
        co_return failure(ManifestFailure{Kind::unreachable, 0, reply.error().text});
    if (reply->status != 200)
        co_return failure(ManifestFailure{Kind::status, reply->status, {}});
    Result<FirmwareManifest> manifest = parseManifest(*reply);
    if (!manifest)
        co_return failure(ManifestFailure{Kind::malformed, 200, manifest.error()});
    co_return *std::move(manifest);
}

Result<QString> firmwareFileUrl(const QString& cloudUrl, const QString& fileName) {
    QString path;
    // Split before encoding, or the slashes would become %2F. "esp32/fw 1.bin" gives
    // "/esp32/fw%201.bin"; an empty name splits into one empty segment and is refused, as is a
    // name with a leading or doubled slash.
    for (const QString& segment : fileName.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return failure(QStringLiteral("The firmware file name \"%1\" does not name a file inside /ota/.")
                               .arg(fileName));
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    return cloudUrl + QLatin1String("/ota") + path;
}

QCoro::Task<Result<HttpReply, HttpFailure>> downloadFirmwareFile(HttpClient& http, QString cloudUrl,
                                                                 QString fileName,
                                                                 std::chrono::milliseconds timeout) {
    const Result<QString> url = firmwareFileUrl(cloudUrl, fileName);
    if (!url)
        co_return failure(HttpFailure{HttpError::other, url.error()});
    co_return co_await http.get(QUrl(*url), timeout, kModuleFlashBytes);
}

QString tooLargeMessage() {
    return QStringLiteral(
               "The firmware file is too large for the module (more than %1 bytes, the size of its "
               "flash).")
               .arg(kModuleFlashBytes) +
           kNothingSent;
}

Result<void> checkFirmwareImage(const QByteArray& image, const std::optional<QString>& sha256) {
    // Has to come first, since at(0) below needs at least one byte.
    if (image.isEmpty())
        return failure(QStringLiteral("The firmware file is empty.") + kNothingSent);
    const auto first = static_cast<unsigned char>(image.at(0));
    if (first != kEsp32ImageMagic)
        return failure(QStringLiteral("This is not an ESP32 firmware image (it starts with 0x%1, not 0xE9).")
                           .arg(QString::number(first, 16).rightJustified(2, QLatin1Char('0')).toUpper()) +
                       kNothingSent);
    if (image.size() > kModuleFlashBytes)
        return failure(tooLargeMessage());
    // The claimed length is a lower bound: bytes after the last segment are not counted, so a file
    // longer than its segments passes.
    if (const qint64 claimed = claimedLength(image); claimed > image.size())
        return failure(QStringLiteral("The firmware file is incomplete (%1 of at least %2 bytes).")
                           .arg(image.size())
                           .arg(claimed) +
                       kNothingSent);
    // Hashing the whole image comes last, after the cheap tests. The comparison is case-sensitive,
    // so a digest in upper-case hex does not match.
    if (sha256 &&
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()) != *sha256)
        return failure(QStringLiteral("The firmware file does not match the published checksum.") +
                       kNothingSent);
    return {};
}

} // namespace maintenance
