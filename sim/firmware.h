#pragma once

#include <QByteArray>
#include <QString>

namespace zsim {

// ESP32 application images start with this byte.
inline constexpr unsigned char kEsp32ImageMagic = 0xE9;

// A deterministic ESP32-style application image of `size` bytes: the image header (first
// byte 0xE9), one segment header, an application description that carries `version` and
// the project name, then filler bytes.
QByteArray makeFirmwareImage(const QString& version, int size = 48 * 1024);

// The version text from an image's application description (magic word 0xABCD5432 right
// after the image and segment headers), or empty when the image has none.
QString versionInImage(const QByteArray& image);

// "1.4.2" -> "1.4.3"; a version whose last dot-separated part is not a number gets ".1".
QString bumpPatch(const QString& version);

// The file name under /ota/ for a published version.
QString firmwareFileName(const QString& version);

// Two broken files the cloud server also serves under /ota/, for trying the app's image check:
// the published image with its first byte changed ("MZ" instead of 0xE9), and its first half.
inline constexpr char kBadMagicFile[] = "zelvion-esp32-bad-magic.bin";
inline constexpr char kTruncatedFile[] = "zelvion-esp32-truncated.bin";

} // namespace zsim
