#pragma once

#include "dsp/PolePairLowpass.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, pole pair and channel memories of the 12 dB low-pass. */
class IIRLFOFilterState : public FilterEffectState
{
public:
    explicit IIRLFOFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The channels' memories to rest. */
    void Reset() noexcept override
    {
        for (PolePairLowpass::Channel& channel : channels)
            channel.Clear();
    }

    float w = 0.0f, r = 0.0f, r2 = 0.0f, g = 1.0f;
    PolePairLowpass::Coefficients block = PolePairLowpass::Design(1.0f, 0.0f);
    std::array<PolePairLowpass::Channel, maxChannels> channels {};

protected:
    friend class ElementState;
    IIRLFOFilterState(const IIRLFOFilterState&) = default;
};

/** "LowPass 12": a resonant two-pole low-pass with unity gain at 0 Hz, poles at radius
    r = 1 - w / (w + 24 q + 1 / (1 + w)) and angle w = 2 pi f / rate, f the key-tracked "Freq" kept
    below half the sample rate. The tail lasts until the poles' ring has fallen by 120 dB (at most
    three seconds); an idle filter clears its memories. The recursion v += g (x - y); y += v;
    v *= r2 runs eight frames a step in its look-ahead form (PolePairLowpass). Audio thread: no
    allocation. */
class IIRLFOFilter : public FilterEffect
{
public:
    explicit IIRLFOFilter(const String& instanceName = String());

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The pole pair from the state's values at the element's rate. Audio thread. */
    void UpdateCoefficients(IIRLFOFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
