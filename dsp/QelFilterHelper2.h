#pragma once

#include "dsp/BiquadCoeffs.h"
#include "dsp/SvfSection.h"

#include <array>
#include <cstdint>

namespace qel
{

/** How QelFilterHelper2 maps its knob to a cut-off (the filter effect's "MappingMode" values). */
enum class KnobMapping : int
{
    Standard = 0, ///< 20 Hz .. 22050 Hz exponential on each half
    Legacy1 = 1,
    Legacy2 = 2   ///< the shared knob curve, as QelFilterHelper
};

/** One bipolar filter knob over a block of up to 12 channels: a resonant low-pass below the
    centre, a high-pass above it, no filter at the centre. A change that crosses from one filter
    type to another fades to the dry signal over 128 samples and in to the new filter over 128
    more, so the switch never clicks; a change within one type glides the coefficients there over
    a few milliseconds (switched at once, the old memories under a new resonant design ring up to
    hundreds of times louder than the signal), while the first design after Prepare or a fade
    takes them at once. The sections run as trapezoidal state-variable filters of the cookbook
    design's response, whose states never grow however the coefficients move (gliding the direct
    form between two resonant designs every block pumped it up without bound).

    Setters store and mark the design dirty; Process designs when needed. Prepare, the setters and
    Process belong to one owner thread; nothing allocates. */
class QelFilterHelper2
{
public:
    static constexpr std::uint32_t kMaxChannels = 12;
    static constexpr int kFadeLength = 128;

    QelFilterHelper2() noexcept;

    void SetMode(int mode) noexcept;
    /** Knob position -1..1. */
    void SetFrequency(float position) noexcept;
    /** Resonance 0..1. */
    void SetQ(float resonance) noexcept;

    /** Stores channel count (clamped to 12) and rate, zeroes the sections' state; the first design
        after it never fades. */
    void Prepare(std::uint32_t channels, float sampleRate) noexcept;

    /** Channel i in place through section i. */
    void Process(float* const* buffers, std::uint32_t frames) noexcept;

    /** The coefficients a knob position designs, for a mode, resonance and rate. Any thread. */
    [[nodiscard]] static BiquadCoeffs Design(int mode, float position, float resonance, float sampleRate) noexcept;
    /** The same design as a state-variable section. Any thread. */
    [[nodiscard]] static SvfCoeffs DesignSvf(int mode, float position, float resonance, float sampleRate) noexcept;

    [[nodiscard]] int GetFadeState() const noexcept { return fadeState; }
    [[nodiscard]] const SvfSection& GetSection(std::uint32_t i) const noexcept { return sections[i]; }

private:
    /** Glide: to the new design over a few milliseconds, else at once. */
    void Redesign(bool glide) noexcept;
    void Fade(float* const* buffers, std::uint32_t m, bool toDry) noexcept;

    std::array<SvfSection, kMaxChannels> sections;
    int fadeState = 0; // 0 none, 1 fading out to dry, 2 fading in from dry
    int fadeRemaining = 0;
    std::uint32_t channelCount = 0;
    int mappingMode = 0;
    float sampleRate = 0.0f;
    float position = 0.0f;
    float appliedPosition = 0.0f;
    float resonance = 0.0f;
    bool dirty = false;
    bool skipFade = false;
    bool designed = false; // the sections hold a design of the running signal
};

} // namespace qel
