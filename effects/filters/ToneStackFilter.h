#pragma once

#include "dsp/ToneStack.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Controls, model and one tone-stack record per channel (inline: a voice's clone is one arena
    copy). */
class ToneStackFilterState : public FilterEffectState
{
public:
    explicit ToneStackFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Every record takes the rate, the model and the controls. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears the records' histories only: the effect keeps filtering after a reset. */
    void Reset() noexcept override;

    /** Redesigns every record when dirty. Audio thread (or Prepare). */
    void Update() noexcept;

    RelaxedValue<float> bass { 0.5f }, middle { 0.5f }, treble { 0.5f };
    RelaxedValue<float> gainExponent { 0.3f };
    RelaxedValue<int> model { 0 };
    std::array<ToneStack, maxChannels> records {};

protected:
    friend class ElementState;
    ToneStackFilterState(const ToneStackFilterState&) = default;
};

/** An amplifier's passive bass/mid/treble network (one of the 26 models of ToneStackModels) as a
    third-order filter per channel, the output scaled by 10^"Gain" (1 to 10). A change of a
    control or the model starts at the next processing call and glides there over 10 ms (at once
    from rest); the gain applies from it. The
    tail lasts until the network's response has fallen 120 dB (at most one second), found from its
    slowest poles; an idle element clears its histories. Audio thread: no allocation. */
class ToneStackFilter : public FilterEffect
{
public:
    explicit ToneStackFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t bass, mid, treble, gain, model;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetBass(ToneStackFilterState& s, float v) noexcept { Store(s, s.bass, v); }
    void SetMid(ToneStackFilterState& s, float v) noexcept { Store(s, s.middle, v); }
    void SetTreble(ToneStackFilterState& s, float v) noexcept { Store(s, s.treble, v); }
    void SetGain(ToneStackFilterState& s, float v) noexcept { s.gainExponent.Store(v); }
    void SetModel(ToneStackFilterState& state, int value) noexcept;
    [[nodiscard]] float GetBass(const ToneStackFilterState& s) const noexcept { return s.bass.Load(); }
    [[nodiscard]] float GetMid(const ToneStackFilterState& s) const noexcept { return s.middle.Load(); }
    [[nodiscard]] float GetTreble(const ToneStackFilterState& s) const noexcept { return s.treble.Load(); }
    [[nodiscard]] float GetGain(const ToneStackFilterState& s) const noexcept { return s.gainExponent.Load(); }
    [[nodiscard]] int GetModel(const ToneStackFilterState& s) const noexcept { return s.model.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void Store(ToneStackFilterState& state, RelaxedValue<float>& field, float value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
        ResetTail();
    }
};

} // namespace qel
