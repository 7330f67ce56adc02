#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel
{

class Preferences;

/** The user's streaming choices: the preload preset and the memory budget of the block pool.

    "Streaming.preset" picks two times from tables of four entries (index 1 by default; values
    out of 0..3 are clamped): how far ahead each playing voice reads (0.25, 0.5, 1 and 2 seconds),
    and how much of the start of every streamed sample is held in memory (a quarter of that:
    0.0625, 0.125, 0.25 and 0.5 seconds). The preload only has to last until the streaming thread
    delivers a new voice's first block of its own, which it asks for as it starts; the read-ahead
    covers the disk's delays while the voice plays.
    "Streaming.cacheSize" is the block pool's budget in megabytes: every block of streamed audio
    held by a preload or a voice, and every block kept for reuse, counts against it. A missing,
    non-finite or non-positive value gives 64 MB; others are clamped to 64..65,536 MB.
    docs/streaming.md explains the choices.

    Thread safety: a value; any thread.
*/
class StreamingSettings
{
public:
    static constexpr std::array<double, 4> readAheadSecondsTable { 0.25, 0.5, 1.0, 2.0 };
    static constexpr std::array<double, 4> preloadSecondsTable { 0.0625, 0.125, 0.25, 0.5 };
    static constexpr std::int32_t defaultPreset = 1;
    static constexpr float defaultCacheSizeMB = 64.0f;
    static constexpr float minCacheSizeMB = 64.0f;
    static constexpr float maxCacheSizeMB = 65536.0f;
    /** Fewest blocks a preload or a voice's read-ahead holds. */
    static constexpr std::uint64_t minPreloadBlocks = 2;

    /** The defaults: preset 1 (0.5 s read ahead, 0.125 s preloaded), 64 MB. */
    StreamingSettings() noexcept = default;

    /** The preset clamped to 0..3; the cache size as described above. */
    StreamingSettings(std::int32_t preset, float cacheSizeMB) noexcept;

    /** Reads "Streaming.preset" and "Streaming.cacheSize" from the store; defaults for a null
        store. Any thread, does I/O. */
    [[nodiscard]] static StreamingSettings FromPreferences(const Preferences* store);

    /** The settings of the process-wide preferences store (Preferences::Instance). */
    [[nodiscard]] static StreamingSettings FromPreferences();

    [[nodiscard]] std::int32_t GetPreset() const noexcept { return preset; }
    [[nodiscard]] double GetPreloadSeconds() const noexcept { return preloadSecondsTable[static_cast<std::size_t>(preset)]; }
    [[nodiscard]] double GetReadAheadSeconds() const noexcept
    {
        return readAheadSecondsTable[static_cast<std::size_t>(preset)];
    }
    [[nodiscard]] float GetCacheSizeMB() const noexcept { return cacheSizeMB; }
    [[nodiscard]] std::size_t GetCacheSizeBytes() const noexcept;

    /** Blocks that cover the preload time: ceil(seconds x sample rate / block frames), at least
        2. A sample rate that is not positive counts as 44,100 Hz. */
    [[nodiscard]] std::uint64_t GetPreloadBlocks(double sampleRate, std::uint64_t blockFrames) const noexcept;
    /** Blocks that cover the read-ahead time, counted the same way. */
    [[nodiscard]] std::uint64_t GetReadAheadBlocks(double sampleRate, std::uint64_t blockFrames) const noexcept;

    [[nodiscard]] bool operator==(const StreamingSettings& other) const noexcept = default;

private:
    std::int32_t preset = defaultPreset;
    float cacheSizeMB = defaultCacheSizeMB;
};

} // namespace qel
