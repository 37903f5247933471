#pragma once

#include <QString>

// Opens a C library at run time instead of at start (RTLD_NOW | RTLD_LOCAL: its own dependencies
// stay out of the look-ups of everything loaded after it) and looks its entry points up. For
// libraries that are large to load and needed late or only when the user turns a feature on
// (core/platform/curl_library.h, core/outputs/mosquitto_library.h). What it opens stays loaded
// for the life of the process.
class LibraryLoader {
public:
    // what: the library's purpose in the error texts ("The HTTP library").
    LibraryLoader(const char* file, const QString& what);

    // Looks one entry point up; the first that is missing is named in the error.
    template <typename Function> void resolve(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(symbol(name));
    }

    // Empty when the library is open and every entry point looked up so far was found.
    const QString& error() const { return m_error; }

private:
    void* symbol(const char* name);

    void* m_handle = nullptr;
    const char* m_file;
    QString m_what;
    QString m_error;
};
