#pragma once

// The application speaks one locale, English (United States), whatever the system's: numbers,
// dates and times are written and read the same way on every desktop. Call it once, right
// after the application object exists (which takes the system's C locale) and before any
// screen is made.
void useSupportedLocale();
