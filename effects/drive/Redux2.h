#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/SvfSection.h"
#include "effects/drive/ButterworthPoleBank.h"
#include "effects/drive/DriveEffect.h"
#include "effects/drive/ReduxSupport.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The second reducer's values as set and its per-channel banks, all inline: a voice's copy is a
    plain copy and allocates nothing. */
class Redux2State : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit Redux2State(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Both banks of every channel designed at 16 kHz and cleared, the band limit applied, the
        generators seeded afresh; then Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Banks, filters, held values and inputs cleared; the next frame is an instant. */
    void Reset() noexcept override;

    RelaxedValue<float> frequency{44100.0f};
    RelaxedValue<float> jitter{0.0f};
    RelaxedValue<float> dither{0.0f};
    RelaxedValue<float> bits{32.0f};
    RelaxedValue<int> quantizeLaw{0};
    RelaxedValue<int> type{1};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<bool> antialiasing{true};
    RelaxedValue<int> filterPosition{0};
    RelaxedValue<int> filterMode{0};
    RelaxedValue<float> filterFreq{10000.0f};
    RelaxedValue<float> filterRes{0.0f};
    RelaxedValue<float> bandLimitFreq{20000.0f};
    /** Raised by the "BandLimitFreq" setter; the reconstruction banks are redesigned at the
        start of the next call. */
    DirtyFlag bandLimitDirty;

    // Audio thread.
    float phase = 0.0f; // samples from this frame to the next instant
    float designedFrequency = -1.0f; // the "Frequency" the anti-aliasing banks were designed for
    std::array<float, maxChannels> held{};
    std::array<float, maxChannels> previousInput{};
    std::array<SvfSection, maxChannels> filters{};
    std::array<ButterworthPoleBank, maxChannels> antialias{};
    std::array<ButterworthPoleBank, maxChannels> reconstruction{};
    ReduxRandom jitterRandom;
    ReduxRandom ditherRandom;

protected:
    friend class ElementState;
    Redux2State(const Redux2State&) = default;
};

/** The second sample-rate and bit-depth reducer (shown as "Redux"): per channel an eighth-order
    Butterworth bank in continuous time follows the input and is read at the exact instant of
    each sample, whose period wanders anew with "Jitter"; the sample is quantised sign and
    magnitude to 2^(Bits - 1) levels (linear or mu-law, triangular dither), and a second bank
    rebuilds the output from it as a held step ("Blocker") or an impulse ("Decimate"), band-limited
    at "BandLimitFreq" (at most 16 kHz). The resonant filter and the mix are the first reducer's.
    Audio thread: no allocation. */
class Redux2 : public DriveEffect
{
public:
    explicit Redux2(const String& instanceName = String());

    [[nodiscard]] static const ReduxIds& GetIds();

    template <typename T, RelaxedValue<T> Redux2State::*Field> void Set(Redux2State& state, T value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <typename T, RelaxedValue<T> Redux2State::*Field>
    [[nodiscard]] T Get(const Redux2State& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetBandLimit(Redux2State& state, float value) noexcept;

    /** The reconstruction banks take min(16 kHz, "BandLimitFreq") when the element is prepared.
        Audio thread. */
    void RecomputeBandLimit(Redux2State& state) const noexcept;

    /** 20 frames plus the slowest decay of the banks and the biquad in use, at most one second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
