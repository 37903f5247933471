#include "core/platform/preferences.h"

namespace {
// On Linux the native format is the INI format in "<config>/Zelvion/zelvion-bms-monitor.conf",
// with "/etc/xdg/Zelvion/zelvion-bms-monitor.conf" as the system-wide fallback. Elsewhere use
// INI files explicitly rather than a registry or property list.
constexpr QSettings::Format kStoreFormat =
#ifdef Q_OS_LINUX
    QSettings::NativeFormat;
#else
    QSettings::IniFormat;
#endif
} // namespace

Preferences::Preferences()
    : m_settings(std::make_unique<QSettings>(kStoreFormat, QSettings::UserScope, QStringLiteral("Zelvion"),
                                             QStringLiteral("zelvion-bms-monitor"))) {}

Preferences::Preferences(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {
    // A store on a given file has no system-wide fallback.
    m_settings->setFallbacksEnabled(false);
}

bool Preferences::contains(const QString& key) const {
    return m_settings->contains(key);
}

std::optional<QString> Preferences::getString(const QString& key) const {
    if (!contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QStringList: {
        // A text holding ", " is quoted on disk, so only a real list reads back as a list.
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<bool> Preferences::getBool(const QString& key) const {
    if (!contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString& key) const {
    if (!contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
    if (!contains(key))
        return std::nullopt;
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return QStringList{}; // an empty list is stored as "@Invalid()"
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()}; // a one-element list is stored as its element
    return std::nullopt;
}

void Preferences::setString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
}

void Preferences::setBool(const QString& key, bool value) {
    m_settings->setValue(key, value);
}

void Preferences::setStringList(const QString& key, const QStringList& value) {
    m_settings->setValue(key, value);
}

void Preferences::remove(const QString& key) {
    m_settings->remove(key);
}

void Preferences::sync() {
    m_settings->sync();
}

QString Preferences::fileName() const {
    return m_settings->fileName();
}
