/*
 * Records the first failure, of opening or of a look-up, so callers can resolve everything and
 * then check error() once.
 */
#include "core/platform/library_loader.h"

#include <dlfcn.h>

// Only the pointer file is kept, for later error texts, so its characters must outlive this
// object.
LibraryLoader::LibraryLoader(const char* file, const QString& what) : m_file(file), m_what(what) {
    m_handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_error = QStringLiteral("%1 cannot be loaded: %2")
                      .arg(m_what, why ? QString::fromLocal8Bit(why) : QString::fromLocal8Bit(file));
    }
}

void* LibraryLoader::symbol(const char* name) {
    // With glibc a null handle means RTLD_DEFAULT, so dlsym() could return another library's
    // function of that name.
    if (!m_handle)
        return nullptr;
    void* found = dlsym(m_handle, name);
    if (!found && m_error.isEmpty())
        m_error = QStringLiteral("%1 cannot be used: %2 has no %3")
                      .arg(m_what, QString::fromLocal8Bit(m_file), QString::fromLatin1(name));
    return found;
}
