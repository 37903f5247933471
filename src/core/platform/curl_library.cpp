/*
 * Loads libcurl at run time into one table of function pointers and lets callers wait for it.
 * instance() does the work once, in a function-local static; whenLoaded() and startLoading() reach
 * it through a Loader whose mutex guards the hold flag. Its promise finishes when the attempt is
 * over, successful or not, so a waiter still has to ask isLoaded(). prepareProcess() has to run
 * before the first instance() call, which takes the environment variable away again.
 */
#include "core/platform/curl_library.h"

#include "core/platform/library_loader.h"

#include <QPromise>
#include <cstdlib>
#include <mutex>

namespace {

constexpr const char* kLibcurl = "libcurl.so.4";
constexpr const char* kNoGnutlsSetUp = "GNUTLS_NO_IMPLICIT_INIT";
// Whether prepareProcess() set kNoGnutlsSetUp, for the load to remove.
bool setNoGnutlsSetUp = false;

// Whether the library is loaded yet, for the requests that wait for it.
struct Loader {
    std::mutex mutex;
    QPromise<void> promise;
    // Declared after promise because its initialiser reads it: members are initialised in
    // declaration order.
    QFuture<void> loaded = promise.future();
    bool held = false;
    bool started = false;

    // Under the mutex.
    void start() {
        if (started)
            return;
        started = true;
        promise.start();
        (void)CurlLibrary::instance();
        promise.finish();
    }
};

Loader& loader() {
    static Loader instance;
    return instance;
}

} // namespace

CurlLibrary CurlLibrary::load(const char* file) {
    CurlLibrary lib;
    LibraryLoader loader(file, QStringLiteral("The HTTP library"));
    loader.resolve("curl_global_init", lib.global_init);
    loader.resolve("curl_easy_init", lib.easy_init);
    loader.resolve("curl_easy_setopt", lib.easy_setopt);
    loader.resolve("curl_easy_getinfo", lib.easy_getinfo);
    loader.resolve("curl_easy_cleanup", lib.easy_cleanup);
    loader.resolve("curl_easy_strerror", lib.easy_strerror);
    loader.resolve("curl_multi_init", lib.multi_init);
    loader.resolve("curl_multi_setopt", lib.multi_setopt);
    loader.resolve("curl_multi_add_handle", lib.multi_add_handle);
    loader.resolve("curl_multi_remove_handle", lib.multi_remove_handle);
    loader.resolve("curl_multi_socket_action", lib.multi_socket_action);
    loader.resolve("curl_multi_info_read", lib.multi_info_read);
    loader.resolve("curl_multi_strerror", lib.multi_strerror);
    loader.resolve("curl_multi_cleanup", lib.multi_cleanup);
    loader.resolve("curl_share_init", lib.share_init);
    loader.resolve("curl_share_setopt", lib.share_setopt);
    loader.resolve("curl_share_cleanup", lib.share_cleanup);
    loader.resolve("curl_slist_append", lib.slist_append);
    loader.resolve("curl_slist_free_all", lib.slist_free_all);
    lib.error = loader.error();
    return lib;
}

const CurlLibrary& CurlLibrary::instance() {
    static const CurlLibrary lib = [] {
        CurlLibrary loaded = load(kLibcurl);
        // Comes before the isLoaded() check, so the variable goes even when the load failed.
        if (setNoGnutlsSetUp) {
            // Removed in place (no memory is freed that another thread's getenv() could read).
            unsetenv(kNoGnutlsSetUp);
            setNoGnutlsSetUp = false;
        }
        if (loaded.isLoaded()) {
            if (const CURLcode code = loaded.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
                loaded.error = QStringLiteral("The HTTP library cannot be set up: %1")
                                   .arg(QString::fromUtf8(loaded.easy_strerror(code)));
        }
        return loaded;
    }();
    return lib;
}

void CurlLibrary::prepareProcess() {
    // A variable that is already set, even to an empty value, leaves the flag false and so stays
    // in place after loading.
    if (std::getenv(kNoGnutlsSetUp) == nullptr)
        setNoGnutlsSetUp = setenv(kNoGnutlsSetUp, "1", 0) == 0;
}

QFuture<void> CurlLibrary::whenLoaded() {
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    // While held, the future goes out unfinished and startLoading() finishes it later. Otherwise
    // the load runs here under the mutex, and callers on other threads block until it ends.
    if (!l.held)
        l.start();
    return l.loaded;
}

void CurlLibrary::holdLoading() {
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    // Only whenLoaded() looks at this flag: a direct instance() call loads regardless, and a
    // future already finished stays so.
    l.held = true;
}

void CurlLibrary::startLoading() {
    Loader& l = loader();
    const std::lock_guard lock(l.mutex);
    l.held = false;
    l.start();
}
