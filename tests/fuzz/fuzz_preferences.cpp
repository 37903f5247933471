// The preference store as a hand edit, another program or a damaged disk may leave it: the input
// is the store's INI file, read through Preferences with every typed read of every application
// key, the grid voltage rule, the deployment settings and the global settings and configuration
// list as start-up loads them. Every value read must then read back alike once written.
#include "core/app/app_globals.h"
#include "core/app/preference_keys.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/preferences.h"
#include "fuzz_support.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// One folder per process; a new file name per input, because QSettings keeps what it read of a
// file by its name and takes an unchanged size and time for unchanged content.
QString nextStoreFile() {
    static QTemporaryDir dir;
    static quint64 counter = 0;
    FUZZ_CHECK(dir.isValid(), dir.errorString());
    return dir.filePath(QStringLiteral("store-%1.conf").arg(++counter));
}

template <typename T> QString show(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
        return value ? QStringLiteral("true") : QStringLiteral("false");
    else if constexpr (std::is_same_v<T, QStringList>)
        return u'[' + value.join(QStringLiteral("][")) + u']';
    else
        return value;
}

// Every typed read of one key; what it finds is written to `copy`.
template <typename T> void readKey(const Preferences& prefs, const PrefKey<T>& key, Preferences& copy) {
    const std::optional<T> found = prefs.find(key);
    const T value = prefs.value(key);
    FUZZ_CHECK(value == found.value_or(key.absent), key.name);
    if (found)
        FUZZ_CHECK(prefs.contains(key), key.name);
    if constexpr (std::is_same_v<T, QString>) {
        const std::optional<double> number = prefs.findNumber(key);
        FUZZ_CHECK(!(found && number), key.name);
    }
    if (found)
        copy.setValue(key, *found);
}

// The value written from `found` reads back as it was.
template <typename T>
void checkReadBack(const Preferences& prefs, const PrefKey<T>& key, const Preferences& copy) {
    const std::optional<T> found = prefs.find(key);
    if (!found)
        return;
    const std::optional<T> back = copy.find(key);
    FUZZ_CHECK(back && *back == *found, key.name + QLatin1String(": ") + show(*found) +
                                            QLatin1String(" read back as ") +
                                            (back ? show(*back) : QStringLiteral("nothing")));
}

template <typename F> void forEachKey(F&& visit) {
    visit(prefKeys::batteryConfigs);
    visit(prefKeys::connectionMethod);
    visit(prefKeys::customDns);
    visit(prefKeys::baseUrl);
    visit(prefKeys::gridVoltage);
    visit(prefKeys::openOverviewOnStartup);
    visit(prefKeys::summaryBatteryIds);
    visit(prefKeys::notificationRules);
    visit(prefKeys::useSystemTheme);
    visit(prefKeys::isDarkMode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    const QString path = nextStoreFile();
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly), file.errorString());
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QString copyPath = nextStoreFile();
    const QString reopenedPath = nextStoreFile();
    {
        const Preferences prefs(path);
        Preferences copy(copyPath);
        forEachKey([&](const auto& key) { readKey(prefs, key, copy); });

        const QString gridVoltage = readGridVoltageText(prefs);
        if (prefs.find(prefKeys::gridVoltage))
            FUZZ_CHECK(gridVoltage == *prefs.find(prefKeys::gridVoltage), gridVoltage);

        const DeploymentSettings deployment = DeploymentSettings::load(prefs);
        FUZZ_CHECK(!deployment.cloudUrl.endsWith(u'/'), deployment.cloudUrl);
        for (const QString& code : deployment.demoCodeList())
            FUZZ_CHECK(!code.isEmpty() && code == code.trimmed(), code);

        // Start-up reads the same store through AppGlobals, which takes no const store.
        Preferences startup(path);
        AppGlobals globals(startup, DeploymentSettings::kDefaultCloudUrl);
        globals.loadGlobalSettings();
        globals.loadBatteryConfigs();

        // Read back from a file of another name, since QSettings would answer from what it
        // wrote. Nothing found, nothing written: no file.
        copy.sync();
        FUZZ_CHECK(!QFile::exists(copyPath) || QFile::copy(copyPath, reopenedPath), reopenedPath);
        const Preferences reopened(reopenedPath);
        forEachKey([&](const auto& key) { checkReadBack(prefs, key, reopened); });
    }
    for (const QString& file : {path, copyPath, reopenedPath})
        QFile::remove(file);
    return 0;
}
