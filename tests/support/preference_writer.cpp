// A second process on the preference store, as the next start of the app is.
//
// "preference_writer <path>" writes the store over and over, as the settings screen does when it
// saves, until it is killed. Each round stores a battery list of 1 to 40 entries and the
// matching overview selection, then syncs; "ready" goes to standard output after the first
// round. The kill-while-saving test reads the file after every kill.
//
// "preference_writer --read <path>" prints, one line each, how a fresh process reads the keys
// whose type the file's text does not keep (a list, the booleans): "key=value", with a list as
// compact JSON, or "key absent".
#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>
#include <optional>

namespace {
void print(const QString& name, const std::optional<QString>& value) {
    const QString line = value ? name + QLatin1Char('=') + *value : name + QLatin1String(" absent");
    std::puts(line.toUtf8().constData());
}

void print(const PrefKey<bool>& key, const Preferences& prefs) {
    const std::optional<bool> v = prefs.find(key);
    print(key.name,
          v ? std::optional<QString>(*v ? QStringLiteral("true") : QStringLiteral("false")) : std::nullopt);
}

int readKeys(const QString& path) {
    const Preferences prefs(path);
    const std::optional<QStringList> ids = prefs.find(prefKeys::summaryBatteryIds);
    print(prefKeys::summaryBatteryIds.name,
          ids ? std::optional<QString>(QString::fromUtf8(
                    QJsonDocument(QJsonArray::fromStringList(*ids)).toJson(QJsonDocument::Compact)))
              : std::nullopt);
    print(prefKeys::openOverviewOnStartup, prefs);
    print(prefKeys::useSystemTheme, prefs);
    print(prefKeys::isDarkMode, prefs);
    return 0;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    if (argc == 3 && QByteArrayView(argv[1]) == "--read")
        return readKeys(QString::fromLocal8Bit(argv[2]));
    Preferences prefs(QString::fromLocal8Bit(argv[1]));
    for (int round = 0;; ++round) {
        QList<BatteryConfig> list;
        QStringList ids;
        for (int i = 0; i <= round % 40; ++i) {
            BatteryConfig c;
            c.uniqueCode = QString::number(20231187 + i);
            c.batteryId = QStringLiteral("Bank %1 of round %2").arg(i).arg(round);
            c.isSaved = true;
            list << c;
            ids << c.id;
        }
        prefs.setValue(prefKeys::batteryConfigs, QString::fromUtf8(encodeBatteryConfigs(list)));
        prefs.setValue(prefKeys::summaryBatteryIds, ids);
        prefs.sync();
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
