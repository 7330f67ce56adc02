#pragma once

namespace qel
{

/** The band-limited step generator's correction tables, 64 points per output sample over 33
    samples, written at build time by tools/blepgen.cpp.
    - impulse: minimum-phase band-limited impulse (Hamming-windowed sinc, cutoff 0.8 of Nyquist),
      peak 1 at point 160; points 2048-2111 are 0.
    - step: inclusive running sum of impulse over its total; the ideal step it replaces lies at
      point 128 (two samples).
    - ramp: inclusive running sum of step, in table points; the ideal ramp starts at point 127.
    Constant data, any thread. */
struct BlepTables
{
    static constexpr int pointsPerSample = 64;
    static constexpr int correctedSamples = 32;
    static constexpr int size = 2112;

    static const double impulse[size];
    static const double step[size];
    static const double ramp[size];
};

} // namespace qel
