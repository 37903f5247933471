#include "core/app/app_locale.h"

#include <QLocale>
#include <clocale>

void useSupportedLocale() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The C library's number and time formats follow too (the application object set them from
    // the environment), so no library reads or writes "53,2" for 53.2. Texts stay UTF-8.
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
}
