#include "app/preference_keys.h"

#include "platform/preferences.h"

QString readGridVoltageText(const Preferences& prefs) {
    if (const auto text = prefs.getString(PrefKeys::gridVoltage))
        return *text;
    if (const auto number = prefs.getDouble(PrefKeys::gridVoltage)) {
        QString s = QString::number(*number, 'g', 17);
        // Shortest text that reads back to the same double.
        for (int precision = 1; precision <= 17; ++precision) {
            const QString candidate = QString::number(*number, 'g', precision);
            if (candidate.toDouble() == *number) {
                s = candidate;
                break;
            }
        }
        if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) &&
            !s.contains(QLatin1String("nan")))
            s += QStringLiteral(".0");
        return s;
    }
    return {};
}
