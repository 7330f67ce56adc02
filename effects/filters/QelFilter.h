#pragma once

#include "dsp/QelFilterHelper2.h"
#include "effects/filters/FilterEffect.h"

#include <cstdint>

namespace qel
{

/** The knob values, stored by the setters from any thread, and the filter core they reach at the
    start of the next processing call. */
class QelFilterState : public FilterEffectState
{
public:
    explicit QelFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    /** A copy of the core: coefficients, filter states, fade and flags. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The core sized to the channels and rate; the first design after it never fades. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> cutoff { 0.0f };
    RelaxedValue<float> resonance { 0.0f };
    RelaxedValue<int> mappingMode { 0 };
    QelFilterHelper2 core;
    /** The channel count the core was last prepared for: a bus of another width restarts it. */
    std::uint32_t coreChannels = 0;

    /** Restarts the core for a channel count at the owner's rate. Audio thread or under the lock. */
    void RestartCore(std::uint32_t channels) noexcept;

protected:
    friend class ElementState;
    QelFilterState(const QelFilterState&) = default;
};

/** "QEL Filter": one bipolar knob ("Cutoff" -1..1): below 0 a resonant low-pass whose cut-off rises
    toward 0, above it a resonant high-pass rising toward 1, off at 0. "Q" sets the resonance and
    "MappingMode" the knob curve ("Standard" 20 Hz to 22,050 Hz, or the two older curves). Crossing
    between off, low-pass and high-pass fades out over 128 samples and the new filter in over 128
    more. Documents without a version attribute take "Legacy 2". The tail lasts until the
    resonance has fallen 120 dB (at most three seconds); an idle or non-finite filter restarts
    its sections. Audio thread: no allocation. */
class QelFilter : public FilterEffect
{
public:
    explicit QelFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t cutoff, q, mappingMode;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetCutoff(QelFilterState& state, float value) noexcept;
    [[nodiscard]] float GetCutoff(const QelFilterState& state) const noexcept { return state.cutoff.Load(); }
    void SetResonance(QelFilterState& state, float value) noexcept;
    [[nodiscard]] float GetResonance(const QelFilterState& state) const noexcept { return state.resonance.Load(); }
    void SetMappingMode(QelFilterState& state, int value) noexcept;
    [[nodiscard]] int GetMappingMode(const QelFilterState& state) const noexcept { return state.mappingMode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Version 1, then the base. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The base; older documents (version -1) read "QelFreq" as "Cutoff", and those without a
        version (-1 and 0) take "MappingMode" "Legacy 2". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
