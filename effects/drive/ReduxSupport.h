#pragma once

#include "dsp/BiquadCoeffs.h"
#include "dsp/SvfSection.h"
#include "engine/element/BlockArena.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The parameter ids of one of the two reducers ("Redux", "Redux2"); bandLimitFreq only for the
    second. */
struct ReduxIds
{
    std::uint32_t frequency, bits, jitter, type, quantizeLaw, dither, filterFreq, filterRes, filterMode,
        filterPosition, antialiasing, mix, bandLimitFreq;
};

/** Registers a reducer's table: the first one's "Bits" is an int 1..32 and its "Dither" 0..1; the
    second's "Bits" is a float on a log scale, its "Dither" 0..2, and it adds "BandLimitFreq".
    Static initialisation. */
[[nodiscard]] ReduxIds RegisterReduxParameters(bool second);

/** The range "Frequency" is used in, and the fixed seeds of the two generators. */
inline constexpr float kReduxMinFrequency = 200.0f;
inline constexpr float kReduxMaxFrequency = 44100.0f;
inline constexpr std::uint64_t kReduxJitterSeed = 0x5265647578ull;
inline constexpr std::uint64_t kReduxDitherSeed = 0x446974686572ull;

/** The reducers' random numbers: x := 1664525 x + 1013904223 on 64 bits, drawn as x 2^-64. Each
    state owns its generators and seeds them from a fixed number at every Prepare, so every
    prepared render replays exactly, in any run and on any instance. Plain data. */
struct ReduxRandom
{
    std::uint64_t state = 0;

    void Seed(std::uint64_t seed) noexcept { state = seed * 0x9E3779B97F4A7C15ull; }
    /** The next value in 0..1 (single precision, as the product is rounded). */
    [[nodiscard]] float NextUnit() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state) * 5.42101086e-20f;
    }
};

/** The "Filter Mode" biquad: 1 band-pass, 2 high-pass, anything else low-pass, at filter freq
    (held below half the rate) with the quality 0.5 + 9.5 x res (res held to 0..1). Any thread. */
[[nodiscard]] BiquadCoeffs ReduxFilterCoefficients(int mode, float frequency, float resonance, float rate) noexcept;
/** The same filter as the state-variable section the reducers run: its states keep their meaning
    when a new design (or another mode) meets them, where the direct form's memories under a new
    setting every 16 frames rang 25 times the loudest held. Any thread. */
[[nodiscard]] SvfCoeffs ReduxFilterSvf(int mode, float frequency, float resonance, float rate) noexcept;

/** The dry input of one call, copied into the scratch arena when the mix needs it and given back
    when the call ends; Blend then crossfades the processed channels with it. Audio thread. */
class ReduxDryCopy
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    /** Copies the channels when 1 - mix > 0 (mix held to 0..1). */
    ReduxDryCopy(BlockArena& arena, float mix, float* const* channels, std::uint32_t count,
                 std::uint32_t frames) noexcept;
    ReduxDryCopy(const ReduxDryCopy&) = delete;
    ReduxDryCopy& operator=(const ReduxDryCopy&) = delete;

    /** x = x mix + dry (1 - mix) on the copied channels. */
    void Blend(float* const* channels) const noexcept;

private:
    ScopedArenaPosition keep;
    std::array<float*, maxChannels> dry{};
    std::uint32_t count = 0;
    std::uint32_t frames = 0;
    float wet = 1.0f;
};

/** Non-finite input samples become 0, so no filter or quantiser memory latches them. */
void ReduxClearNonFinite(float* const* channels, std::uint32_t count, std::uint32_t frames) noexcept;

} // namespace qel
