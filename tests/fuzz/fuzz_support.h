#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Shared by the fuzz targets. Each target defines LLVMFuzzerTestOneInput; built with ZELVION_FUZZ
// it is driven by libFuzzer, otherwise replay_main.cpp feeds it every file of its corpus.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// The parsers log every outcome; millions of lines a minute would slow the fuzzer down to the
// speed of the terminal. Called first by every target; installs the silencing handler once.
// The Content-Type headers a reply target picks from (its selector's low three bits; 7: one of
// its own).
inline const std::array<QByteArray, 7> kContentTypes = {
    QByteArray(), // absent: ISO-8859-1
    QByteArrayLiteral("application/json; charset=utf-8"),
    QByteArrayLiteral("text/plain; charset=us-ascii"),
    QByteArrayLiteral("text/html; charset=ISO-8859-1"),
    QByteArrayLiteral("application/json;charset=\"UTF-8\""),
    QByteArrayLiteral("application/json; charset=x-garbage"),
    QByteArrayLiteral("application/json"),
};

inline void silenceLogs() {
    static const bool installed = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    Q_UNUSED(installed);
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken invariant: says which, then aborts so that libFuzzer keeps the input as a crash and
// the replay test fails.
[[noreturn]] inline void fail(const char* what, const QString& detail, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, what, qUtf8Printable(detail));
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fuzz::fail(#condition, (detail), __FILE__, __LINE__);                                            \
    } while (false)
