#pragma once

#include "dsp/QelFilterHelper.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The crusher's values as set, its own one-knob filter and the held samples with their
    decimation phases, all inline: a voice's copy has its own filter and allocates nothing. */
class BitCrusherState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = QelFilterHelper::kMaxChannels;

    explicit BitCrusherState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The filter takes the rate. Held samples, phases and the filter's history stay. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> effectiveRate{22050.0f};
    RelaxedValue<float> bitSize{16.0f};
    RelaxedValue<float> drive{0.0f};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> cutoff{0.0f};
    /** Raised by the "Cutoff" setter; the filter moves at the start of the next call. */
    DirtyFlag cutoffDirty{false};

    // Audio thread.
    QelFilterHelper filter{static_cast<int>(maxChannels)};
    std::array<float, maxChannels> held{};
    /** Frames rendered so far, and per channel the frame (counted the same way) of its next
        fresh sample: whole-signal positions, so any split of the calls rounds alike. */
    double framesDone = 0.0;
    std::array<double, maxChannels> nextSample{};

protected:
    friend class ElementState;
    BitCrusherState(const BitCrusherState&) = default;
};

/** "QEL Destructor": sample-and-hold at "EffectiveSampleRate", quantisation to steps of
    2^-"BitSize", a soft saturator that keeps +-0.5 fixed ("Drive"), the one-knob low-pass /
    high-pass ("Cutoff") and a crossfade with the dry signal ("Mix"). The hold period runs on
    across calls. Audio thread: no allocation. */
class BitCrusher : public DriveEffect
{
public:
    explicit BitCrusher(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t effectiveRate, bitSize, drive, cutoff, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> BitCrusherState::*Field> void Set(BitCrusherState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> BitCrusherState::*Field>
    [[nodiscard]] float Get(const BitCrusherState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetCutoff(BitCrusherState& state, float value) noexcept;

    /** 10 ms, or the filter's 120 dB decay when that is longer (at most 1 s). */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base read; for version -1 "WetMix" (a percentage above 1, 1 when absent), "CutOff" and
        "EffectSampleRate" after it. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
