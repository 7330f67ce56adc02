#pragma once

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

struct LimiterParameterIds
{
    std::uint32_t gain, threshold, release, ceiling, mix;
};

/** The values as set (any thread) and, in the shared state and each voice copy, the two
    look-ahead rings of about 1 ms and the gain ramp (gain, signed step, target). The shared
    state's Prepare makes its own and those of the voice copies; a voice copy borrows one,
    started from rest when its voice starts. */
class LimiterState : public ProcessingElementState
{
public:
    explicit LimiterState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~LimiterState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** Frames per millisecond, the rings sized to ceil of it (entries kept), the ring position
        wrapped into the new length; the ramp runs on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Rings cleared, gain and target 1, no ramp. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::array<std::vector<float>, 2> rings;
        float framesPerMs = 0.0f;
        float gain = 1.0f;
        float step = 1.0f;
        float target = 1.0f;
        std::uint64_t index = 0;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** The rings of 1 ms at the rate. Allocates. */
    static void SizeLimiterRings(Dsp& d, float sampleRate);

    RelaxedValue<float> gain{1.0f};
    RelaxedValue<float> threshold{0.5f};
    RelaxedValue<float> release{0.01f};
    RelaxedValue<float> ceiling{1.0f};
    RelaxedValue<float> mix{1.0f};

protected:
    friend class ElementState;
    LimiterState(const LimiterState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "Limiter": a stereo peak limiter with about 1 ms of look-ahead. The input gain drives the
    signal into the threshold; a peak over it starts a linear fall of 1 ms to threshold / peak,
    then a linear rise of the Release time back to 1; Ceiling / Threshold places limited peaks at
    the ceiling. Any bus but a stereo one passes untouched. One second of tail. Audio thread: no
    allocation. */
class Limiter : public BasicProcessingElement
{
public:
    explicit Limiter(const String& instanceName = String());

    [[nodiscard]] static const LimiterParameterIds& Ids();

    /** The look-ahead delay in frames: floor(fs / 1000) - 1 (43 at 44.1 kHz). */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept;

    /** "Param0" .. "Param4": Gain, Threshold, Release, Ceiling, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "LimiterGain", "...Threshold", "...Release", "...Ceiling". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** One second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    template <RelaxedValue<float> LimiterState::*Field> void Set(LimiterState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> LimiterState::*Field> [[nodiscard]] float Get(const LimiterState& state) const noexcept
    {
        return (state.*Field).Load();
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
