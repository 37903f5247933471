// The firmware manifest (/ota/manifest.json) as a 200 reply: maintenance::parseManifest, the file
// address firmwareFileUrl makes of its `bin`, and what its digest lets checkFirmwareImage pass.
//
// The first byte chooses the Content-Type header as in the reply_decoder target (bits 0-2; 7: the
// header is the text up to the first line break, the body what follows); the rest is the body.
// Seeds stay readable: 'A' is a manifest in UTF-8, 'G' one whose header line comes first.
#include "core/maintenance/firmware.h"
#include "core/telemetry/protocol.h"
#include "fuzz_support.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QUrl>
#include <array>

namespace {

const QString kCloudUrl = QStringLiteral("http://127.0.0.1:8086");

// A small image that passes every check but the digest: one segment of four bytes.
QByteArray sampleImage() {
    QByteArray image(24, '\0');
    image[0] = char(maintenance::kEsp32ImageMagic);
    image[1] = 1;
    image += QByteArray::fromHex("0000004004000000") + QByteArrayLiteral("ZLVN");
    return image;
}

// The address of `bin` under /ota/ on the cloud server: refused exactly when a segment is empty,
// "." or ".."; otherwise the same server, no query or fragment, and a path that decodes to the name
// inside /ota/ with no segment a server would resolve.
void checkFileAddress(const QString& bin) {
    const Result<QString> address = maintenance::firmwareFileUrl(kCloudUrl, bin);
    bool refused = false;
    for (const QString& segment : bin.split(u'/'))
        refused =
            refused || segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    FUZZ_CHECK(bool(address) == !refused, address ? *address : address.error());
    if (!address) {
        FUZZ_CHECK(address.error().contains(bin), address.error());
        return;
    }
    const QUrl url(*address, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid(), *address + QLatin1String(": ") + url.errorString());
    FUZZ_CHECK(url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
                   url.port() == 8086,
               *address);
    FUZZ_CHECK(!url.hasQuery() && !url.hasFragment(), *address);
    FUZZ_CHECK(url.path(QUrl::FullyDecoded) == QLatin1String("/ota/") + bin, url.path(QUrl::FullyDecoded));
    // No segment a server resolves (RFC 3986 dot segments) nor an empty one: the request target
    // is the encoded path as it stands. (Not QUrl::NormalizePathSegments: Qt 6.4's drops a segment
    // such as ".n" as if it were ".".)
    const QStringList segments = url.path(QUrl::FullyEncoded).split(u'/');
    FUZZ_CHECK(segments.size() >= 3 && segments.at(0).isEmpty() && segments.at(1) == QLatin1String("ota"),
               *address);
    for (qsizetype i = 2; i < segments.size(); ++i) {
        const QString decoded = QUrl::fromPercentEncoding(segments.at(i).toLatin1());
        FUZZ_CHECK(!decoded.isEmpty() && decoded != QLatin1String(".") && decoded != QLatin1String(".."),
                   *address);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    HttpReply reply{200, fuzz::bytes(data + 1, size - 1), {}};
    if ((selector & 0x07) == 7) {
        const qsizetype lineEnd = reply.body.indexOf('\n');
        reply.contentType = lineEnd < 0 ? reply.body : reply.body.left(lineEnd);
        reply.body = lineEnd < 0 ? QByteArray() : reply.body.mid(lineEnd + 1);
    } else {
        reply.contentType = fuzz::kContentTypes[selector & 0x07];
    }

    const Result<maintenance::FirmwareManifest> manifest = maintenance::parseManifest(reply);
    // The same body decoded as every reply is (charset, then JSON; bare nan words stay).
    const Result<telemetry::DecodedReply> decoded =
        telemetry::decodeReply(reply.body, reply.contentType, false);
    const QJsonObject object = decoded ? decoded->value.toObject() : QJsonObject();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue bin = object.value(QLatin1String("bin"));
    // A manifest is an object with `version` and `bin` as texts.
    FUZZ_CHECK(bool(manifest) ==
                   (decoded && decoded->value.isObject() && version.isString() && bin.isString()),
               manifest ? manifest->version : manifest.error());
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().isEmpty(), QStringLiteral("failure without a reason"));
        return 0;
    }
    FUZZ_CHECK(manifest->version == version.toString() && manifest->bin == bin.toString(),
               manifest->version + u' ' + manifest->bin);

    // A digest that is there and not null promises one: a text trimmed and in lower case, anything
    // else one that never matches.
    const QJsonValue digest = object.value(QLatin1String("sha256"));
    if (digest.isUndefined() || digest.isNull())
        FUZZ_CHECK(!manifest->sha256, *manifest->sha256);
    else if (digest.isString())
        FUZZ_CHECK(manifest->sha256 == digest.toString().trimmed().toLower(),
                   manifest->sha256.value_or(QStringLiteral("none")));
    else
        FUZZ_CHECK(manifest->sha256 && !manifest->sha256->isEmpty(), QStringLiteral("no digest"));

    const QByteArray image = sampleImage();
    const QString actual =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const Result<void> checked = maintenance::checkFirmwareImage(image, manifest->sha256);
    FUZZ_CHECK(bool(checked) == (!manifest->sha256 || *manifest->sha256 == actual),
               checked ? manifest->sha256.value_or(QStringLiteral("none")) : checked.error());

    checkFileAddress(manifest->bin);
    return 0;
}
