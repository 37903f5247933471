#include "core/platform/preferences.h"

#include <QFile>
#include <QSettings>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// UTF-8, the file's encoding, has no form for half of a surrogate pair, so QSettings leaves one out
// when it writes; a hand edit ("\xd800") can still put one in. Such halves become U+FFFD on the way
// in and on the way out, so that the running app and the next start read the same text.
QString wellFormed(QString text) {
    if (QStringView(text).isValidUtf16())
        return text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QStringList wellFormed(QStringList list) {
    for (QString& text : list)
        text = wellFormed(std::move(text));
    return list;
}

// QSettings guards each save with "<file>.lock" (QLockFile), which names its owner's process. A
// process killed between making that file and writing into it leaves it empty: QLockFile can
// then tell neither whose it is nor whether its owner still runs, and waits until the file is
// 30 s old, the next save (and the event loop with it) held up as long. The maker of a lock
// file holds an flock() on it from the moment it is made (the next call after making it), so an
// empty lock file that nobody holds and that is a millisecond old is abandoned: it goes. A lock
// file with an owner in it is QLockFile's to judge. Checked as a value is set or removed and on sync().
void removeAbandonedLock(const QString& settingsFile) {
    if (settingsFile.isEmpty())
        return;
    const QByteArray path = QFile::encodeName(settingsFile + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat made {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto ageMs = [&now](const struct stat& st) {
        return (now.tv_sec - st.st_mtim.tv_sec) * 1000 + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000;
    };
    if (::fstat(fd, &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0 && ageMs(made) >= 1 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat still {};
        // Still the same empty file under that name (not one made since by a new owner).
        if (::stat(path.constData(), &still) == 0 && still.st_ino == made.st_ino &&
            still.st_dev == made.st_dev && still.st_size == 0)
            ::unlink(path.constData());
    }
    ::close(fd);
}
} // namespace

Preferences::Preferences()
    : m_settings(std::make_unique<QSettings>(kStoreFormat, QSettings::UserScope, QStringLiteral("Zelvion"),
                                             QStringLiteral("zelvion-bms-monitor"))) {
    removeAbandonedLock(m_settings->fileName());
}

Preferences::Preferences(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {
    m_settings->setFallbacksEnabled(false);
    removeAbandonedLock(m_settings->fileName());
}

Preferences::~Preferences() = default;

bool Preferences::containsName(const QString& name) const {
    return m_settings->contains(name);
}

std::optional<QString> Preferences::find(const PrefKey<QString>& key) const {
    if (!containsName(key.name))
        return std::nullopt;
    // A text holding ", " is quoted on disk, so only a real list reads back as a list.
    const QVariant v = m_settings->value(key.name);
    if (v.typeId() == QMetaType::QString)
        return wellFormed(v.toString());
    return std::nullopt;
}

std::optional<bool> Preferences::find(const PrefKey<bool>& key) const {
    if (!containsName(key.name))
        return std::nullopt;
    const QVariant v = m_settings->value(key.name);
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

std::optional<QStringList> Preferences::find(const PrefKey<QStringList>& key) const {
    if (!containsName(key.name))
        return std::nullopt;
    const QVariant v = m_settings->value(key.name);
    if (!v.isValid())
        return QStringList{}; // an empty list is stored as "@Invalid()"
    if (v.typeId() == QMetaType::QStringList)
        return wellFormed(v.toStringList());
    if (v.typeId() == QMetaType::QString)
        return QStringList{wellFormed(v.toString())}; // a one-element list is stored as its element
    if (v.typeId() == QMetaType::QVariantList) {
        // A text holding a null character is stored as "@String(...)", and a list with one of
        // them reads back as a list of variants.
        const QVariantList items = v.toList();
        QStringList list;
        list.reserve(items.size());
        for (const QVariant& item : items) {
            if (item.typeId() != QMetaType::QString)
                return std::nullopt;
            list.append(wellFormed(item.toString()));
        }
        return list;
    }
    return std::nullopt;
}

std::optional<double> Preferences::findNumber(const PrefKey<QString>& key) const {
    if (!containsName(key.name))
        return std::nullopt;
    const QVariant v = m_settings->value(key.name);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
        return v.toDouble();
    return std::nullopt;
}

void Preferences::setValue(const PrefKey<QString>& key, const QString& value) {
    removeAbandonedLock(m_settings->fileName());
    m_settings->setValue(key.name, wellFormed(value));
}

void Preferences::setValue(const PrefKey<bool>& key, bool value) {
    removeAbandonedLock(m_settings->fileName());
    m_settings->setValue(key.name, value);
}

void Preferences::setValue(const PrefKey<QStringList>& key, const QStringList& value) {
    removeAbandonedLock(m_settings->fileName());
    m_settings->setValue(key.name, wellFormed(value));
}

void Preferences::removeName(const QString& name) {
    removeAbandonedLock(m_settings->fileName());
    m_settings->remove(name);
}

std::optional<QString> Preferences::deploymentValue(const QString& name) const {
    const QVariant v = m_settings->value(QStringLiteral("deployment/") + name);
    if (!v.isValid())
        return std::nullopt;
    // A value with commas reads back as a list; join it again.
    if (v.typeId() == QMetaType::QStringList)
        return wellFormed(v.toStringList().join(QLatin1Char(',')));
    return wellFormed(v.toString());
}

void Preferences::sync() {
    removeAbandonedLock(m_settings->fileName());
    m_settings->sync();
}

QString Preferences::fileName() const {
    return m_settings->fileName();
}
