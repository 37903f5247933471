/*
 * Reads the grid voltage as text whichever type the preference holds, trying the text first and
 * then the number.
 */
#include "core/app/preference_keys.h"

#include <QLocale>

QString readGridVoltageText(const Preferences& prefs) {
    if (const auto text = prefs.find(prefKeys::gridVoltage))
        return *text;
    if (const auto number = prefs.findNumber(prefKeys::gridVoltage)) {
        QString s = QString::number(*number, 'g', QLocale::FloatingPointShortest);
        // Exponent forms such as 1e+20, infinities and NaN get no suffix.
        if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) &&
            !s.contains(QLatin1String("inf")) && !s.contains(QLatin1String("nan")))
            s += QStringLiteral(".0");
        return s;
    }
    return {};
}
