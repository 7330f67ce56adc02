#pragma once

#include "effects/filters/FilterEffect.h"
#include "effects/filters/MS20Circuit.h"
#include "foundation/String.h"

#include <array>
#include <cstdint>

namespace qel
{

class Element;

/** What the states of both VCF-20 filters hold besides their circuits: "Resonance Trim",
    "Reference Voltage" and the count of circuits started afresh. */
class MS20CircuitState : public FilterEffectState
{
public:
    using FilterEffectState::FilterEffectState;

    /** The base Prepare, then Reset: circuits at rest, designed at the next block. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> trim { 0.5f };
    RelaxedValue<float> referenceVoltage { 1.0f };
    /** Circuits that went non-finite and were started afresh. Audio thread. */
    std::uint32_t nonFiniteResets = 0;

protected:
    friend class ElementState;
    MS20CircuitState(const MS20CircuitState&) = default;
};

/** Values and one circuit per channel of the VCF-20 (inline, so a voice's clone takes nothing but
    its own arena bytes). */
class MS20FilterState : public MS20CircuitState
{
public:
    explicit MS20FilterState(ProcessingElement& owner) noexcept : MS20CircuitState(owner) {}

    /** A copy of the values with circuits at rest; it designs at its first block. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Circuits at rest; the design stays. */
    void Reset() noexcept override;

    RelaxedValue<float> morph { 1.0f }; // pure low-pass until set
    std::array<MS20Circuit, maxChannels> circuits {};

protected:
    friend class ElementState;
    MS20FilterState(const MS20FilterState&) = default;
};

/** The frame of both VCF-20 filters: the "Resonance Trim" and "Reference Voltage" setters, the
    endless tail and the fresh start of a circuit a non-finite sample reached. */
class MS20CircuitFilter : public FilterEffect
{
public:
    void SetTrim(MS20CircuitState& state, float value) noexcept;
    [[nodiscard]] float GetTrim(const MS20CircuitState& state) const noexcept { return state.trim.Load(); }
    void SetReferenceVoltage(MS20CircuitState& state, float value) noexcept;
    [[nodiscard]] float GetReferenceVoltage(const MS20CircuitState& state) const noexcept
    {
        return state.referenceVoltage.Load();
    }

    /** Endless: a self-oscillating circuit sounds on without input. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }

protected:
    using FilterEffect::FilterEffect;

    /** A non-finite sample must not stay in a circuit: with the endless tail it would sound NaN
        for ever. Such a circuit starts afresh and is counted. Audio thread. */
    static void RestartIfNonFinite(MS20Circuit& circuit, MS20CircuitState& state) noexcept;
};

/** "VCF-20": the circuit-modelled two-pole filter, one `MS20Circuit` per channel. "Morph" (shown
    "HP/LP") sends m x to the low-pass input and (m - 1) x to the high-pass input; "Reference
    Voltage" scales samples to volts and back, so it sets how hard the curve is driven; "Resonance
    Trim" picks the curve and with it the resonance at which the filter oscillates by itself. The
    tail is endless. A circuit that a non-finite sample reaches starts afresh after the block.
    Audio thread: no allocation. */
class MS20Filter : public MS20CircuitFilter
{
public:
    explicit MS20Filter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t trim, referenceVoltage, morph;
    };
    /** The own parameters' ids, registered once per process. */
    [[nodiscard]] static const ParameterIds& Ids();

    void SetMorph(MS20FilterState& state, float value) noexcept { state.morph.Store(value); }
    [[nodiscard]] float GetMorph(const MS20FilterState& state) const noexcept { return state.morph.Load(); }
    /** Every circuit designed from the state's values at the element's rate. Audio thread. */
    void UpdateCoefficients(MS20FilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

/** The "ResonanceTrim" and "ReferenceVoltage" descriptions of the VCF-20 filters; each call
    registers a new pair. Message thread, at static initialisation. */
std::uint32_t RegisterResonanceTrimParameter();
std::uint32_t RegisterReferenceVoltageParameter();

/** "1.00 V" from 1 volt up, "500 mV" below; the parser reads "mV", "V" or a bare number (above 5
    taken as millivolts). Any thread. */
[[nodiscard]] String ReferenceVoltageToText(const Element* element, float volts);
bool ReferenceVoltageFromText(const Element* element, const String& text, float& volts);
/** "0% (HP)", "37%", "100% (LP)". Any thread. */
[[nodiscard]] String MorphToText(const Element* element, float morph);

} // namespace qel
