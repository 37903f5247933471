#pragma once

#include "core/platform/preferences.h"

#include <QTemporaryDir>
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
};
