// maintenance::checkFirmwareImage on whatever a downloaded or picked firmware file holds: it passes
// only an image that may be written to a module (not empty, the ESP32 magic byte first, no larger
// than the module's flash, every segment the header announces inside the file), refuses anything
// else with a message the user can read, and a digest changes only whether the bytes match it.
#include "core/maintenance/firmware.h"
#include "fuzz_support.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

// Whether the segments the image header announces lie inside the file. ESP32 layout: a 24-byte
// header whose second byte counts the segments (at most 16 are looked at), then each segment as
// an 8-byte header (load address, little-endian length) and its bytes.
bool segmentsInside(const QByteArray& image) {
    constexpr qint64 kHeader = 24;
    constexpr qint64 kSegmentHeader = 8;
    if (image.size() < kHeader)
        return false;
    qint64 at = kHeader;
    const int segments = std::min(int(static_cast<unsigned char>(image.at(1))), 16);
    for (int i = 0; i < segments; ++i) {
        if (at + kSegmentHeader > image.size())
            return false;
        at += kSegmentHeader + qFromLittleEndian<quint32>(image.constData() + at + 4);
        if (at > image.size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    const QByteArray image = fuzz::bytes(data, size);
    const Result<void> checked = maintenance::checkFirmwareImage(image);
    const bool writable = !image.isEmpty() &&
                          static_cast<unsigned char>(image.at(0)) == maintenance::kEsp32ImageMagic &&
                          image.size() <= maintenance::kModuleFlashBytes && segmentsInside(image);
    FUZZ_CHECK(bool(checked) == writable, checked ? QStringLiteral("passed") : checked.error());
    if (!checked) {
        FUZZ_CHECK(checked.error().endsWith(QLatin1String(" Nothing was sent to the module.")),
                   checked.error());
        return 0;
    }

    // With a published digest: its own passes, another does not.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    FUZZ_CHECK(bool(maintenance::checkFirmwareImage(image, digest)), digest);
    QString other = digest;
    other[0] = other.at(0) == u'0' ? u'1' : u'0';
    const Result<void> mismatch = maintenance::checkFirmwareImage(image, other);
    FUZZ_CHECK(!mismatch && mismatch.error().startsWith(QLatin1String("The firmware file does not match")),
               mismatch ? QStringLiteral("passed") : mismatch.error());
    return 0;
}
