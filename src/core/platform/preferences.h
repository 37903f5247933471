#pragma once

#include <QSettings>
#include <QStringList>
#include <memory>
#include <optional>

// The user's key-value preference store. Keys live outside any group, exactly as the
// application names them. Reads come from memory; a write changes the value in memory at
// once and reaches the disk shortly after, on the event loop.
//
// QSettings' INI format loses value types on disk (a bool comes back as the text "true", a
// one-element list as a plain text, an empty list as an invalid value). The typed readers
// here undo that, so every value reads back as it was written.
class Preferences {
public:
    // The user's store: organisation "Zelvion", application "zelvion-bms-monitor".
    Preferences();
    // A store on one file (tests, tools).
    explicit Preferences(const QString& iniFilePath);

    bool contains(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setBool(const QString& key, bool value);
    void setStringList(const QString& key, const QStringList& value);
    void remove(const QString& key);

    // Writes pending changes to disk now (normally done by the event loop).
    void sync();
    QString fileName() const;
    QSettings& settings() { return *m_settings; }
    const QSettings& settings() const { return *m_settings; }

private:
    std::unique_ptr<QSettings> m_settings;
};
