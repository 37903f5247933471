#pragma once

#include <QtGlobal>
#include <cmath>

namespace zsim {

// Stateless, deterministic noise. Every random-looking figure of the simulator is a pure
// function of (seed, stream, time bucket), so a reading at a given simulated second is the
// same however often or in whatever order it is asked for.

// SplitMix64 finaliser: a well-mixed 64-bit hash of one word.
inline quint64 mix64(quint64 x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

inline quint64 hashOf(quint64 seed, quint64 stream, qint64 bucket) {
    return mix64(mix64(mix64(seed) ^ stream) ^ static_cast<quint64>(bucket));
}

// Uniform in [0, 1).
inline double unitNoise(quint64 seed, quint64 stream, qint64 bucket) {
    return static_cast<double>(hashOf(seed, stream, bucket) >> 11) * (1.0 / 9007199254740992.0);
}

// Uniform in [-1, 1).
inline double signedNoise(quint64 seed, quint64 stream, qint64 bucket) {
    return unitNoise(seed, stream, bucket) * 2.0 - 1.0;
}

// Smooth value noise in [-1, 1]: random values on a lattice of `period` seconds, joined by a
// smoothstep, so the result drifts instead of jumping.
inline double smoothNoise(quint64 seed, quint64 stream, double seconds, double period) {
    const double x = seconds / period;
    const double cell = std::floor(x);
    const double f = x - cell;
    const double w = f * f * (3.0 - 2.0 * f);
    const auto k = static_cast<qint64>(cell);
    const double a = signedNoise(seed, stream, k);
    const double b = signedNoise(seed, stream, k + 1);
    return a + (b - a) * w;
}

// Streams: one number per independent source of noise.
enum NoiseStream : quint64 {
    streamProfile = 1,
    streamLoad = 2,
    streamLoadSpike = 3,
    streamCloud = 4,
    streamDaySky = 5,
    streamCell = 100,        // + cell number
    streamCellProfile = 300, // + cell number
    streamCellOffset = 500,  // + cell number
    streamCurrent = 6,
    streamTemperature = 7,
    streamErrors = 8,
    streamErrorBit = 9,
    streamResistance = 700, // + cell number
};

} // namespace zsim
