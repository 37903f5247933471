#pragma once

#include <QFuture>
#include <QString>
#include <curl/curl.h>

// libcurl's entry points, loaded from libcurl.so.4 when the first request needs them rather than
// when the program starts. As Debian builds it, libcurl brings some thirty libraries (OpenSSL,
// GnuTLS, Kerberos, LDAP, ...) whose loading, symbol binding and set-up cost more than a third of
// the dynamic loader's work at start; loaded here, with RTLD_LOCAL, they stay out of the
// program's start and out of the symbol look-ups of every library loaded after them.
//
// Written by hand because the loading itself is the point: a library linked at build time is
// loaded before main(). The names are libcurl's own, without the "curl_" prefix. Only the
// headers of libcurl are used at build time.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_share_init) share_init = nullptr;
    decltype(&::curl_share_setopt) share_setopt = nullptr;
    decltype(&::curl_share_cleanup) share_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;

    // Why the library could not be used; empty once it is loaded and set up.
    QString error;

    bool isLoaded() const { return error.isEmpty(); }

    // The process's libcurl, loaded and set up (curl_global_init) on the first call from any
    // thread; a call while another thread loads it waits for that load.
    static const CurlLibrary& instance();
    // Finished once instance() is ready. Unless held, the first call loads the library (some
    // milliseconds) and returns it finished. A window calls holdLoading() before its first
    // screen and startLoading() once its first frame is drawn, so that loading does not delay
    // that frame: the first requests wait for it meanwhile.
    static QFuture<void> whenLoaded();
    static void holdLoading();
    static void startLoading();
    // Loads the library file named (a test's way to see a library that is missing); not set up.
    static CurlLibrary load(const char* file);

    // Called at the start of main(), before any thread exists. libcurl's LDAP and RTMP support
    // (neither used: requests are http and https only, through OpenSSL) link GnuTLS, which sets
    // itself up as it is loaded: some 0.9 MB of memory for nothing. This asks it not to
    // (GNUTLS_NO_IMPLICIT_INIT, GnuTLS's own switch; LDAP and RTMP set it up themselves when
    // used) unless the variable is set already. Loading removes the variable again, so that no
    // program started later inherits it.
    static void prepareProcess();
};
