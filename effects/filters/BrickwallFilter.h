#pragma once

#include "dsp/BiquadCoeffs.h"
#include "dsp/LinearRamp.h"
#include "dsp/SvfSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

/** Values, Butterworth sections (up to eight, with each channel's states inline, so a voice's clone
    is one arena copy) and soft-bypass crossfade of the brickwall filter. */
class BrickwallFilterState : public FilterEffectState
{
public:
    explicit BrickwallFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner, 20000.0f) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Redesigns at once for the new rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears the sections of the output's channels; coefficients, ramp and flags stay. */
    void Reset() noexcept override;
    /** Clears one channel's sections (after a non-finite sample reached them). */
    void ResetChannel(std::uint32_t channel) noexcept;

    static constexpr std::uint32_t maxSections = 8;
    using Cascade = std::array<SvfState, maxSections>;

    RelaxedValue<int> slope { 2 };
    RelaxedValue<int> type { 0 };
    RelaxedValue<bool> softBypass { false };
    DirtyFlag bypassChanged { false };
    std::uint32_t sectionCount = 0;
    int designedType = -1; // the type the sections hold; -1 none yet
    std::array<SvfCoeffs, maxSections> sections {}; // the same for every channel
    std::array<Cascade, maxChannels> cascades {};   // each channel's section states
    LinearRamp ramp { 1.0f }; // 1 filtered, 0 dry
    bool processed = false;

protected:
    friend class ElementState;
    BrickwallFilterState(const BrickwallFilterState&) = default;
};

/** A Butterworth low-pass ("Type" 0) or high-pass (any other type) of order 4, 8 or 16 ("Slope"
    0, 1, anything else) at "Freq", kept below half the sample rate. "SoftBypass" crossfades to the
    dry signal over 100 ms once the filter runs (before its first block it switches at once), the
    same ramp on every channel; the cascades keep running while bypassed. Tail one second. Audio
    thread: no allocation (scratch from the render context's block arena). */
class BrickwallFilter : public FilterEffect
{
public:
    explicit BrickwallFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t type, slope, softBypass;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetType(BrickwallFilterState& state, int value) noexcept;
    [[nodiscard]] int GetType(const BrickwallFilterState& state) const noexcept { return state.type.Load(); }
    void SetSlope(BrickwallFilterState& state, int value) noexcept;
    [[nodiscard]] int GetSlope(const BrickwallFilterState& state) const noexcept { return state.slope.Load(); }
    /** Stores the flag; the crossfade starts at the next processing call. */
    void SetSoftBypass(BrickwallFilterState& state, bool value) noexcept;
    [[nodiscard]] bool GetSoftBypass(const BrickwallFilterState& state) const noexcept
    {
        return state.softBypass.Load();
    }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The Butterworth design when the state is dirty. Audio thread (or Prepare). */
    void UpdateCoefficients(BrickwallFilterState& state) noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    void ApplySoftBypass(BrickwallFilterState& state) const noexcept;

    // The last design; room for eight sections is reserved, so designing never allocates. Used
    // by the thread that designs (the audio thread, or the message thread before audio runs).
    std::vector<BiquadCoeffs> design;
};

} // namespace qel
