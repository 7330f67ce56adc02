#pragma once

#include "effects/drive/DriveEffect.h"
#include "effects/drive/DriveOversampling.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The exciter's values as set, the gains derived from them (audio thread, after the dirty
    flag), the Tube envelopes and the samplers, all per channel inline: a voice's copy takes the
    values, its Prepare clears the rest. */
class ExciterState : public ProcessingElementState
{
public:
    explicit ExciterState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Envelope coefficients for each oversampling factor, samplers designed, Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Envelopes to 1, sampler histories cleared. */
    void Reset() noexcept override;

    RelaxedValue<float> inputGainDb{0.0f};
    RelaxedValue<float> amount{0.0f};
    RelaxedValue<float> mix{100.0f};
    RelaxedValue<int> mode{1};
    RelaxedValue<float> outputGainDb{0.0f};
    DirtyFlag dirty;

    // Audio thread.
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float tapeDrive = 1.0f;
    float tubeDrive = 1.0f;
    /** The envelope coefficient for 2^i times the rate, with the base rate's time constant. */
    std::array<float, DriveOversampling::maxStages + 1> envelopeCoefficients{};
    std::array<float, DriveOversampling::maxChannels> envelopes{};
    DriveOversampling samplers;

protected:
    friend class ElementState;
    ExciterState(const ExciterState&) = default;
};

/** Adds harmonics by "Mode": "Tape", a sine saturator normalised to 1 at full scale and
    crossfaded by "Mix", or "Tube", second- and third-order terms of the input over a fast envelope
    of itself, added to the dry signal. Input and output gains frame the shaper, which can run at
    2x to 16x; the envelope's time constant is the same at every factor. 10 ms tail. Audio thread:
    no allocation. */
class Exciter : public DriveEffect
{
public:
    explicit Exciter(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t inputGain, amount, mix, mode, outputGain, oversampling;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** The envelope coefficient 1 - exp(-40 (0.0025 fs)^0.7 / (0.5 fs)) at the rate fs. */
    [[nodiscard]] static float EnvelopeCoefficient(double rate) noexcept;

    template <RelaxedValue<float> ExciterState::*Field> void Set(ExciterState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        state.dirty.Raise();
    }
    template <RelaxedValue<float> ExciterState::*Field>
    [[nodiscard]] float Get(const ExciterState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetMode(ExciterState& state, int value) noexcept { state.mode.Store(value); }
    [[nodiscard]] int GetMode(const ExciterState& state) const noexcept { return state.mode.Load(); }

    /** The rate x 0.01, truncated. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base read; for version -1 "ExciterAmount", "ExciterMix" and "ExciterMode" after it. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The gains from the stored values, when the dirty flag is raised. Audio thread. */
    void UpdateGains(ExciterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    float amountMin = 0.0f;
    float amountMax = 15.0f;
};

} // namespace qel
