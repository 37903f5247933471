#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace maintenance {

// Time limits of one upload; tests make them shorter.
struct UploadLimits {
    std::chrono::milliseconds connect{60'000};
    // From the end of the last chunk until the module has closed the connection.
    std::chrono::milliseconds reply{30'000};
    // For one chunk to leave: a module that stops reading must not hold the screen for ever.
    std::chrono::milliseconds flush{30'000};
};

struct UploadOutcome {
    enum class Kind {
        succeeded,       // "Upgrade succeeded!"
        moduleRefused,   // "Module responded: {line}"
        connectionError, // "Connection error: {error}"
        imageRefused,    // the image check failed: nothing was sent, not even a connection opened
        stopped,         // the progress receiver asked to stop: no message
    } kind = Kind::connectionError;
    QString message; // what the screen shows; empty for `stopped`
};

// Progress after every chunk, 30 + 70 × sent / length; returning false stops the upload (the
// connection is closed at once and the outcome is `stopped`).
using UploadProgress = std::function<bool(double percent)>;

inline constexpr qsizetype kUploadChunkBytes = 1024;

// Writes `image` to a module: checks the image first (checkFirmwareImage with `sha256`), then
// "POST /ota HTTP/1.1" over a plain TCP connection to host:port with Nagle's algorithm off,
// the body in 1024-byte chunks each awaited until flushed, and reads the reply until the module
// closes the connection. The connection is closed in every case.
QCoro::Task<UploadOutcome> uploadFirmware(QString host, qint64 port, QByteArray image,
                                          std::optional<QString> sha256, UploadProgress progress,
                                          UploadLimits limits = {});

// The request head, byte for byte.
QByteArray uploadRequestHead(const QString& host, int port, qsizetype length);

} // namespace maintenance
