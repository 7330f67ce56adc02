#pragma once

#include "dsp/LinearRamp.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, the input-gain ramp and the resonator memories of the wah, one pair per channel
    (inline: a voice's clone is one arena copy). */
class CryBabyState : public FilterEffectState
{
public:
    explicit CryBabyState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    /** The values; the clone fades in from an input gain of 0 with its memories at rest. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Memories to 0; the input gain stays where it is. */
    void Reset() noexcept override { memories.fill({}); }

    struct Memory
    {
        float u = 0.0f, v = 0.0f;
    };

    RelaxedValue<float> wah { 0.5f };
    RelaxedValue<float> drive { 0.0f };
    RelaxedValue<float> master { 3.1622777f };
    RelaxedValue<int> model { 0 };
    LinearRamp inputGain { 0.0f };
    std::array<Memory, maxChannels> memories {};

protected:
    friend class ElementState;
    CryBabyState(const CryBabyState&) = default;
};

/** "WahWah": a pedal wah. One band-pass resonator per channel (zeros at 0 Hz and half the rate)
    with a tanh saturator inside its feedback loop; its centre and Q sweep exponentially between a
    pedal model's end points as "Wah" moves from 0 to 1. The input is scaled by the drive gain
    10^(2 "Drive" - 1) and by (1 - r^2) / 2, which puts the linear resonator's peak at unity, and
    ramped to a new value over 5 ms (a fresh state fades in from 0); the output is scaled by
    "Master" / tanh(drive gain), so it never exceeds that. The pole radius is held at 0..0.9999 (a
    centre over Q beyond a third of the rate would give none). The tail lasts until the
    resonator's ring has fallen 120 dB (at most one second); an idle wah clears its memories.
    Audio thread: no allocation. */
class CryBaby : public FilterEffect
{
public:
    explicit CryBaby(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t wah, drive, master, model;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    /** A pedal: its name and its centre and Q at the heel (wah 0) and at the toe (wah 1). */
    struct Model
    {
        const char* name;
        float lowest, highest, qLowest, qHighest;
    };
    static const std::array<Model, 7> Models;

    /** The resonator of one setting at a rate. Any thread. */
    struct Resonator
    {
        float centre, q, radius, k, m;
    };
    [[nodiscard]] static Resonator Design(const CryBabyState& state, float rate) noexcept;

    void SetWah(CryBabyState& s, float v) noexcept { Store(s.wah, v); }
    void SetDrive(CryBabyState& s, float v) noexcept { s.drive.Store(v); }
    void SetMaster(CryBabyState& s, float v) noexcept { s.master.Store(v); }
    void SetModel(CryBabyState& s, int v) noexcept { Store(s.model, v); }
    [[nodiscard]] float GetWah(const CryBabyState& s) const noexcept { return s.wah.Load(); }
    [[nodiscard]] float GetDrive(const CryBabyState& s) const noexcept { return s.drive.Load(); }
    [[nodiscard]] float GetMaster(const CryBabyState& s) const noexcept { return s.master.Load(); }
    [[nodiscard]] int GetModel(const CryBabyState& s) const noexcept { return s.model.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    /** Stores a value the tail depends on and has the tail asked for again. */
    template <typename T>
    void Store(RelaxedValue<T>& field, T value) noexcept
    {
        field.Store(value);
        ResetTail();
    }
};

} // namespace qel
