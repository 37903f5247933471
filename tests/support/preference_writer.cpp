// Writes the preference store at the path given on the command line over and over, as the
// settings screen does when it saves, until it is killed. Each round stores a battery list of
// 1 to 40 entries and the matching overview selection, then syncs; "ready" goes to standard
// output after the first round. The kill-while-saving test reads the file after every kill.
#include "core/app/battery_config.h"
#include "core/app/preference_keys.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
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
