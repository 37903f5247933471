#pragma once

#include "core/platform/preferences.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

// A preference store on a file in a fresh temporary folder.
struct TempStore {
    QTemporaryDir dir;
    std::unique_ptr<Preferences> prefs = std::make_unique<Preferences>(path());

    QString path() const { return dir.filePath(QStringLiteral("zelvion-bms-monitor.conf")); }
    // Reopens the file, as a new process would see it. QSettings answers a file it wrote from
    // its in-process cache, so the store is read from a copy of the file under a new name.
    std::unique_ptr<Preferences> reopen() {
        prefs->sync();
        const QString copy = dir.filePath(QStringLiteral("reopened-%1.conf").arg(++m_reopened));
        QFile::remove(copy);
        QFile::copy(path(), copy);
        return std::make_unique<Preferences>(copy);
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

private:
    int m_reopened = 0;
};
