#pragma once

#include "dsp/DynamicsCore.h"
#include "dsp/PhantomDelay.h"
#include "effects/dynamics/GainCurveStages.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

struct MaximizerParameterIds
{
    std::uint32_t threshold, attack, lookahead, release, ceiling, knee, releaseBlend, slewRate;
};

/** The values as set (any thread) and, in the shared state and each voice copy, the gain path
    (slew limiter, smoother, sliding maximum, two moving averages) and one delay line per
    channel, sized for the longest look-ahead. The shared state's Prepare makes its own and those
    of the voice copies; a voice copy borrows one, started from rest when its voice starts. */
class MaximizerState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kMaxChannels = DynamicsCore::kMaxChannels;
    static constexpr std::uint32_t kMaxChunk = 2048;

    explicit MaximizerState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~MaximizerState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** The gain path built anew for the rate, the delay lines sized (their audio kept). */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The gain path as Prepare leaves it and the delay lines silent, without new memory. */
    void Reset() noexcept override;

    struct Dsp
    {
        SlidingMaximum maximum;
        std::array<MovingAverage, 2> averages;
        std::array<PhantomDelay, kMaxChannels> lines;
        std::vector<float> gains; // one chunk
        std::uint32_t chunk = 1;
        std::int32_t lookaheadFrames = 0;
        // Smoother.
        float y1 = 0.0f, y2 = 0.0f, y = 0.0f;
        // Slew limiter.
        float slewValue = 0.0f;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** The maximum, averages, lines and gains for the longest look-ahead at the rate. Allocates. */
    static void SizeMaximizer(Dsp& d, std::uint16_t blockSize, float sampleRate);

    /** L = 2 trunc(fs 0.0005 lookahead) for the look-ahead in ms, held to 1 .. 20 ms. */
    [[nodiscard]] static std::int32_t LookaheadFrames(float rate, float lookaheadMs) noexcept;
    /** A new L: the window and the averages (of L / 2, their means kept) follow. Audio thread. */
    void UpdateLookahead(float rate, bool force) noexcept;

    RelaxedValue<float> threshold{-6.0f};
    RelaxedValue<float> attack{0.0f};
    RelaxedValue<float> release{10.0f};
    RelaxedValue<float> ceiling{-0.1f};
    RelaxedValue<float> knee{0.0f};
    RelaxedValue<float> releaseBlend{0.1f};
    RelaxedValue<float> slewRate{20.0f};
    RelaxedValue<float> lookahead{2.0f};

protected:
    friend class ElementState;
    MaximizerState(const MaximizerState& other) noexcept;

private:
    void ResetGainPath() noexcept;

    VoiceDsp<Dsp> dsp;
};

/** "Maximizer": a look-ahead limiter on the level in dB. Below the threshold it raises the signal
    by ceiling - threshold dB, above it it holds the level at the ceiling; the gain curve goes
    through a soft knee, a slew limit on recovery, an attack and a blend of two releases, a
    sliding maximum over the look-ahead and two moving averages, and is applied to the audio
    delayed by the look-ahead. One second of tail. Audio thread: no allocation. */
class Maximizer : public BasicProcessingElement
{
public:
    using State = MaximizerState;

    explicit Maximizer(const String& instanceName = String());

    [[nodiscard]] static const MaximizerParameterIds& Ids();

    /** The look-ahead delay L in frames at the element's rate (88 at 2 ms and 44.1 kHz). */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept;

    /** "Param0" .. "Param3": Threshold, Ceiling, Lookahead, Release. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** One second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    template <RelaxedValue<float> MaximizerState::*Field> void Set(MaximizerState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> MaximizerState::*Field> [[nodiscard]] float Get(const MaximizerState& state) const noexcept
    {
        return (state.*Field).Load();
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
