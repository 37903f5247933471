#pragma once

#include <QString>
#include <mosquitto.h>

namespace outputs {

// libmosquitto's entry points, loaded from libmosquitto.so.1 when the first MQTT connection is
// opened: a process whose outputs are off (most) never loads it, nor the OpenSSL libraries it
// links, at start. Written by hand for the same reason as CurlLibrary
// (core/platform/curl_library.h); the names are the library's own without "mosquitto_".
struct MosquittoLibrary {
    decltype(&::mosquitto_lib_init) lib_init = nullptr;
    decltype(&::mosquitto_new) create = nullptr; // mosquitto_new
    decltype(&::mosquitto_destroy) destroy = nullptr;
    decltype(&::mosquitto_int_option) int_option = nullptr;
    decltype(&::mosquitto_threaded_set) threaded_set = nullptr;
    decltype(&::mosquitto_connect_callback_set) connect_callback_set = nullptr;
    decltype(&::mosquitto_publish_callback_set) publish_callback_set = nullptr;
    decltype(&::mosquitto_username_pw_set) username_pw_set = nullptr;
    decltype(&::mosquitto_will_set) will_set = nullptr;
    decltype(&::mosquitto_tls_set) tls_set = nullptr;
    decltype(&::mosquitto_connect_async) connect_async = nullptr;
    decltype(&::mosquitto_loop) loop = nullptr;
    decltype(&::mosquitto_publish) publish = nullptr;
    decltype(&::mosquitto_disconnect) disconnect = nullptr;
    decltype(&::mosquitto_strerror) strerror = nullptr;
    decltype(&::mosquitto_connack_string) connack_string = nullptr;

    // Why the library could not be used; empty once it is loaded and set up.
    QString error;

    bool isLoaded() const { return error.isEmpty(); }

    // The process's libmosquitto, loaded and set up (mosquitto_lib_init) on the first call.
    static const MosquittoLibrary& instance();
    // Loads the library file named (a test's way to see one that is missing); not set up.
    static MosquittoLibrary load(const char* file);
};

} // namespace outputs
