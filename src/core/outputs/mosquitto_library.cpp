/*
 * Binds libmosquitto's functions at run time through LibraryLoader. load() fills a fresh table of
 * function pointers, and instance() keeps one such table for the process and runs the library's
 * global set-up on it. Both leave a failure as text in `error`, so isLoaded() has to be asked
 * before a pointer is called.
 */
#include "core/outputs/mosquitto_library.h"

#include "core/platform/library_loader.h"

namespace outputs {

MosquittoLibrary MosquittoLibrary::load(const char* file) {
    MosquittoLibrary lib;
    LibraryLoader loader(file, QStringLiteral("The MQTT library"));
    loader.resolve("mosquitto_lib_init", lib.lib_init);
    loader.resolve("mosquitto_new", lib.create);
    loader.resolve("mosquitto_destroy", lib.destroy);
    loader.resolve("mosquitto_int_option", lib.int_option);
    loader.resolve("mosquitto_threaded_set", lib.threaded_set);
    loader.resolve("mosquitto_connect_callback_set", lib.connect_callback_set);
    loader.resolve("mosquitto_publish_callback_set", lib.publish_callback_set);
    loader.resolve("mosquitto_username_pw_set", lib.username_pw_set);
    loader.resolve("mosquitto_will_set", lib.will_set);
    loader.resolve("mosquitto_tls_set", lib.tls_set);
    loader.resolve("mosquitto_connect_async", lib.connect_async);
    loader.resolve("mosquitto_loop", lib.loop);
    loader.resolve("mosquitto_publish", lib.publish);
    loader.resolve("mosquitto_disconnect", lib.disconnect);
    loader.resolve("mosquitto_strerror", lib.strerror);
    loader.resolve("mosquitto_connack_string", lib.connack_string);
    // isLoaded() looks at this text alone, so it is taken over after the last resolve().
    lib.error = loader.error();
    return lib;
}

const MosquittoLibrary& MosquittoLibrary::instance() {
    // A function-local static is initialised once, even when threads arrive together. A failed
    // load is kept too: later calls get the same error, with no second attempt.
    static const MosquittoLibrary lib = [] {
        MosquittoLibrary loaded = load("libmosquitto.so.1");
        if (loaded.isLoaded()) {
            // When set-up fails the pointers stay filled in, but the error text makes isLoaded()
            // false.
            if (const int rc = loaded.lib_init(); rc != MOSQ_ERR_SUCCESS)
                loaded.error = QStringLiteral("The MQTT library cannot be set up: %1")
                                   .arg(QString::fromUtf8(loaded.strerror(rc)));
        }
        return loaded;
    }();
    return lib;
}

} // namespace outputs
