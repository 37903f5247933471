/*
 * Lays out a small ESP32-style image at fixed byte offsets and reads the version back through the
 * same offsets, so writer and reader agree only while both use the constants below. The other
 * functions are plain text work on version strings.
 */
#include "sim/firmware.h"

#include "sim/sim_noise.h"

#include <QStringList>
#include <QtEndian>

namespace zsim {

namespace {
constexpr int kImageHeaderSize = 24;
constexpr int kSegmentHeaderSize = 8;
constexpr int kAppDescOffset = kImageHeaderSize + kSegmentHeaderSize;
constexpr quint32 kAppDescMagic = 0xABCD5432;
// 24 + 8 + 16 = 48: the version takes bytes 48 to 79, and the texts after it start at 80, 112 and
// 128.
constexpr int kVersionOffset = kAppDescOffset + 16; // magic, secure version, two reserved words
constexpr int kFieldSize = 32;

void putText(QByteArray& image, int offset, const QByteArray& text) {
    // At most 31 bytes are copied into an image that is still zero there, so a nul always ends the
    // text.
    const QByteArray field = text.left(kFieldSize - 1);
    for (int i = 0; i < field.size(); ++i)
        image[offset + i] = field[i];
}
} // namespace

QByteArray makeFirmwareImage(const QString& version, int size) {
    // 512 bytes leave room for the headers and the description, which end before the filler starts
    // at byte 288.
    size = std::max(size, 512);
    QByteArray image(size, '\0');
    for (int i = kAppDescOffset + 256; i < size; i += 8) {
        // The filler depends on the position alone, so equal arguments give equal images.
        const quint64 word = mix64(static_cast<quint64>(i) ^ 0x5a454c56494f4eULL);
        for (int b = 0; b < 8 && i + b < size; ++b)
            image[i + b] = static_cast<char>((word >> (8 * b)) & 0xFF);
    }
    // Image header: magic, segment count, flash mode (DIO), flash size and frequency, entry point.
    image[0] = static_cast<char>(kEsp32ImageMagic);
    image[1] = 1;
    image[2] = 2;
    image[3] = 0x20;
    qToLittleEndian<quint32>(0x40081000, image.data() + 4);
    // Segment header: load address and length.
    qToLittleEndian<quint32>(0x3f400020, image.data() + kImageHeaderSize);
    qToLittleEndian<quint32>(static_cast<quint32>(size - kAppDescOffset),
                             image.data() + kImageHeaderSize + 4);
    // Application description.
    qToLittleEndian<quint32>(kAppDescMagic, image.data() + kAppDescOffset);
    putText(image, kVersionOffset, version.toLatin1());
    putText(image, kVersionOffset + kFieldSize, "zelvion-bms-module");
    putText(image, kVersionOffset + 2 * kFieldSize, "12:00:00");
    putText(image, kVersionOffset + 2 * kFieldSize + 16, "May  1 2024");
    return image;
}

QString versionInImage(const QByteArray& image) {
    if (image.size() < kVersionOffset + kFieldSize)
        return {};
    if (qFromLittleEndian<quint32>(image.constData() + kAppDescOffset) != kAppDescMagic)
        return {};
    QByteArray field = image.mid(kVersionOffset, kFieldSize);
    const qsizetype nul = field.indexOf('\0');
    if (nul >= 0)
        field.truncate(nul);
    // A blank, a control character or a byte above 0x7e makes the whole version count as absent.
    for (char c : field)
        if (c < 0x21 || c > 0x7e)
            return {};
    return QString::fromLatin1(field);
}

QString bumpPatch(const QString& version) {
    QStringList parts = version.split(QLatin1Char('.'));
    bool ok = false;
    const int last = parts.isEmpty() ? 0 : parts.last().toInt(&ok);
    // Splitting an empty text gives one empty part, which is not a number; without this case the
    // result would be ".1".
    if (version.isEmpty())
        return QStringLiteral("0.0.1");
    // "1.4.2-rc" has the last part "2-rc", so it becomes "1.4.2-rc.1".
    if (!ok || last < 0)
        return version + QStringLiteral(".1");
    parts.last() = QString::number(last + 1);
    return parts.join(QLatin1Char('.'));
}

QString firmwareFileName(const QString& version) {
    return QStringLiteral("zelvion-esp32-%1.bin").arg(version);
}

} // namespace zsim
