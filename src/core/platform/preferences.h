#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

// One key of the preference store: its name, the type of its value and the value a reader gets
// when the key is absent or holds another type. The application's keys are in
// core/app/preference_keys.h.
template <typename T> struct PrefKey {
    QString name;
    T absent;
};

// The user's key-value preference store. Keys live outside any group, exactly as the
// application names them (core/app/preference_keys.h). Reads come from memory; a write
// changes the value in memory at once and reaches the disk shortly after, on the event loop.
//
// QSettings' INI format loses value types on disk (a bool comes back as the text "true", a
// one-element list as a plain text, an empty list as an invalid value). The typed readers
// here undo that, so every value reads back as it was written. Texts are UTF-8 on disk: half of
// a surrogate pair, which UTF-8 cannot hold, is written and read as U+FFFD.
class Preferences final {
public:
    // The user's store: organisation "Zelvion", application "zelvion-bms-monitor".
    Preferences();
    // A store on one file (tests, tools), without a system-wide fallback.
    explicit Preferences(const QString& iniFilePath);
    ~Preferences();
    Q_DISABLE_COPY_MOVE(Preferences)

    // The stored value, or the key's value for "absent" when the key is missing or holds
    // another type.
    template <typename T> T value(const PrefKey<T>& key) const { return find(key).value_or(key.absent); }
    // The stored value when the key is present and holds a value of its type.
    std::optional<QString> find(const PrefKey<QString>& key) const;
    std::optional<bool> find(const PrefKey<bool>& key) const;
    std::optional<QStringList> find(const PrefKey<QStringList>& key) const;
    // A text key that holds a real number instead (the grid voltage rule).
    std::optional<double> findNumber(const PrefKey<QString>& key) const;
    template <typename T> bool contains(const PrefKey<T>& key) const { return containsName(key.name); }

    void setValue(const PrefKey<QString>& key, const QString& value);
    void setValue(const PrefKey<bool>& key, bool value);
    void setValue(const PrefKey<QStringList>& key, const QStringList& value);
    template <typename T> void remove(const PrefKey<T>& key) { removeName(key.name); }

    // A value of the read-only group "deployment" (user file first, then the system-wide
    // one); a value with commas comes back joined as written.
    std::optional<QString> deploymentValue(const QString& name) const;

    // Writes pending changes to disk now (normally done by the event loop).
    void sync();
    QString fileName() const;

private:
    bool containsName(const QString& name) const;
    void removeName(const QString& name);

    std::unique_ptr<QSettings> m_settings;
};
