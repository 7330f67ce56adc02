#pragma once

#include <cstdint>
#include <memory>

namespace qel
{

class SampleRef;

/** The metronome's two click sounds, synthesised when asked for: mono, 96 kHz, held in memory.
    The bar click (11,291 frames) is brighter and louder than the beat click (14,451 frames), so
    the first beat of a bar stands out. Both start at once (a few-sample attack) and end in silence.

    Message or loading thread, allocates. */
struct ClickSounds
{
    static constexpr float sampleRate = 96000.0f;
    static constexpr std::uint32_t barFrames = 11291;
    static constexpr std::uint32_t beatFrames = 14451;

    enum Kind
    {
        bar = 0,
        beat = 1
    };

    /** A new reference holding the click; its file path is "*bar" or "*beat" (temporary, not a
        file). */
    [[nodiscard]] static std::shared_ptr<SampleRef> Make(Kind kind);
};

} // namespace qel
