#pragma once

#include "core/platform/preferences.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

// A preference store on a file in a fresh temporary folder.
struct TempStore {
    QTemporaryDir dir;
    std::unique_ptr<Preferences> prefs = std::make_unique<Preferences>(path());

    QString path() const { return dir.filePath(QStringLiteral("zelvion-bms-monitor.conf")); }
    // Reopens the file, as a new process would see it.
    std::unique_ptr<Preferences> reopen() {
        prefs->sync();
        return std::make_unique<Preferences>(path());
    }
    // Writes a value straight into the file, as a hand edit or another program would, and
    // reopens the store so that it reads the file afresh.
    void writeRaw(const QString& key, const QVariant& value) {
        prefs->sync();
        {
            QSettings raw(path(), QSettings::IniFormat);
            raw.setValue(key, value);
        }
        prefs = std::make_unique<Preferences>(path());
    }
};
