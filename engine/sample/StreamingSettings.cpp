/*
 * Turns stored preferences into a clamped preset and cache budget, from which the getters derive
 * bytes and whole block counts without range checks of their own.
 */
#include "engine/sample/StreamingSettings.h"

#include "foundation/Preferences.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
constexpr double fallbackSampleRate = 44100.0;

std::uint64_t BlocksCovering(double seconds, double sampleRate, std::uint64_t blockFrames) noexcept
{
    // The negated comparison also catches NaN, which must not reach the integer cast below.
    if (! (sampleRate > 0.0) || ! std::isfinite(sampleRate))
        sampleRate = fallbackSampleRate;
    // A zero length would make the quotient infinite, which no integer can hold.
    blockFrames = std::max<std::uint64_t>(blockFrames, 1);
    // Rounds up to cover a partial block: 0.125 s at 44,100 Hz is 5512.5 frames, so 1024-frame
    // blocks give 5.38, hence 6.
    const double blocks = std::ceil(seconds * sampleRate / static_cast<double>(blockFrames));
    return std::max(StreamingSettings::minPreloadBlocks, static_cast<std::uint64_t>(blocks));
}
} // namespace

// The finite test comes first because std::clamp would let NaN through; infinity thus gives 64 MB,
// not the maximum.
StreamingSettings::StreamingSettings(std::int32_t presetIndex, float cacheMB) noexcept
    : preset(std::clamp(presetIndex, 0, static_cast<std::int32_t>(preloadSecondsTable.size()) - 1)),
      cacheSizeMB(std::isfinite(cacheMB) && cacheMB > 0.0f ? std::clamp(cacheMB, minCacheSizeMB, maxCacheSizeMB)
                                                          : defaultCacheSizeMB)
{
}

StreamingSettings StreamingSettings::FromPreferences(const Preferences* store)
{
    if (store == nullptr)
        return {};
    return StreamingSettings(store->GetInt("Streaming.preset", defaultPreset),
                             store->GetFloat("Streaming.cacheSize", defaultCacheSizeMB));
}

StreamingSettings StreamingSettings::FromPreferences()
{
    return FromPreferences(Preferences::Instance());
}

std::size_t StreamingSettings::GetCacheSizeBytes() const noexcept
{
    // Fractions of a megabyte count: 64.5 gives 67,633,152 bytes.
    return static_cast<std::size_t>(static_cast<double>(cacheSizeMB) * 1024.0 * 1024.0);
}

std::uint64_t StreamingSettings::GetPreloadBlocks(double sampleRate, std::uint64_t blockFrames) const noexcept
{
    return BlocksCovering(GetPreloadSeconds(), sampleRate, blockFrames);
}

std::uint64_t StreamingSettings::GetReadAheadBlocks(double sampleRate, std::uint64_t blockFrames) const noexcept
{
    return BlocksCovering(GetReadAheadSeconds(), sampleRate, blockFrames);
}

} // namespace qel
