#pragma once

#include <cstdint>

namespace qel
{

/** One built-in vinyl recording: signed 16-bit samples at 44.1 kHz (a stereo one interleaved
    left, right) and the count of 16-bit values, both channels counted. Program data. */
struct VinylNoiseSource
{
    const std::int16_t* data;
    std::int32_t sampleCount;
};

/** The roles of the recordings, in their order in kVinylRecordings. */
inline constexpr int kVinylDustCount = 13;
inline constexpr int kVinylScratchCount = 3;
inline constexpr int kVinylFirstScratch = kVinylDustCount;
inline constexpr int kVinylMechanical = kVinylFirstScratch + kVinylScratchCount;
inline constexpr int kVinylElectrical = kVinylMechanical + 1;
inline constexpr int kVinylRecordingCount = kVinylElectrical + 1;

/** Thirteen mono dust crackles, three stereo scratches, the mechanical and the electrical noise
    loops (mono). Written by tools/vinylgen.cpp at build time. */
extern const VinylNoiseSource kVinylRecordings[kVinylRecordingCount];

} // namespace qel
