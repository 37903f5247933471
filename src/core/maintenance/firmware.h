#pragma once

#include "core/platform/http_client.h"
#include "core/platform/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

struct DeploymentSettings;

namespace maintenance {

// ESP32 application images start with this byte.
inline constexpr unsigned char kEsp32ImageMagic = 0xE9;
// The modules carry 4 MiB of flash: no image larger than that can be written to one.
inline constexpr qint64 kModuleFlashBytes = 4 * 1024 * 1024;

inline constexpr std::chrono::milliseconds kManifestTimeout{10'000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{60'000};

// The firmware published on the cloud server: /ota/manifest.json.
struct FirmwareManifest {
    QString version;
    QString bin;                   // file name inside /ota/
    std::optional<QString> sha256; // the image's SHA-256 in lower-case hex, when the server publishes one
};

// Why the manifest could not be had; the settings screen shows a message for the first two.
struct ManifestFailure {
    enum class Kind {
        unreachable, // no reply within the limit: "Cannot reach OTA server"
        status,      // a reply other than 200: "Error {status} fetching manifest"
        malformed,   // not a JSON object, `version` or `bin` missing or not text: no message
    } kind = Kind::unreachable;
    int status = 0;
    QString detail;
};

// The manifest out of a 200 reply.
Result<FirmwareManifest> parseManifest(const HttpReply& reply);

// GET /ota/manifest.json on the built-in cloud address.
QCoro::Task<Result<FirmwareManifest, ManifestFailure>>
fetchManifest(HttpClient& http, QString cloudUrl, std::chrono::milliseconds timeout = kManifestTimeout);

// The address of a firmware file under /ota/ on the built-in cloud address. The name may lead
// through subfolders ("esp32/fw-1.5.0.bin"): each segment between slashes is percent-encoded on
// its own, so a name from the server cannot add a query. A name with an empty, "." or ".."
// segment is refused (the error is the message the user sees): the file stays inside /ota/.
Result<QString> firmwareFileUrl(const QString& cloudUrl, const QString& fileName);

// GET of that file, its body capped at the module's flash size. A refused name fails with
// HttpError::other and the refusal as its text, without a request.
QCoro::Task<Result<HttpReply, HttpFailure>>
downloadFirmwareFile(HttpClient& http, QString cloudUrl, QString fileName,
                     std::chrono::milliseconds timeout = kDownloadTimeout);

// Whether `image` may be written to a module: not empty, starting with the ESP32 image magic,
// its segments all inside the file (not cut short), no larger than the module's flash and,
// when `sha256` is given, with that digest. The error is the message the user sees.
// The refusal of an image larger than the module's flash (also when the download passes that size).
QString tooLargeMessage();

Result<void> checkFirmwareImage(const QByteArray& image, const std::optional<QString>& sha256 = std::nullopt);

} // namespace maintenance
