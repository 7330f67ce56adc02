#pragma once

#include "effects/filters/FilterEffect.h"
#include "effects/filters/MS20Circuit.h"
#include "effects/filters/MS20Filter.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values and the two circuits per channel of the dual VCF-20 (inline, so a voice's clone takes
    nothing but its own arena bytes). */
class MS20DualFilterState : public MS20CircuitState
{
public:
    explicit MS20DualFilterState(ProcessingElement& owner) noexcept : MS20CircuitState(owner, 3000.0f) {}

    /** A copy of the values with circuits at rest; it designs at its first block. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Circuits at rest; the design stays. */
    void Reset() noexcept override;

    RelaxedValue<float> freqHighPass { 20.0f };
    RelaxedValue<float> qHighPass { 0.0f };
    std::array<MS20Circuit, maxChannels> lowPass {};
    std::array<MS20Circuit, maxChannels> highPass {};

protected:
    friend class ElementState;
    MS20DualFilterState(const MS20DualFilterState&) = default;
};

/** "VCF-20 Dual": per channel a VCF-20 circuit fed at its high-pass input ("FreqHP", "Q_HP")
    followed by one fed at its low-pass input ("Freq", "Q"), the whole block through the first
    before the second; key tracking, "Resonance Trim" and "Reference Voltage" are common to both.
    The polarity is kept. The tail is endless; a circuit that a non-finite sample reaches starts
    afresh after the block. Audio thread: no allocation. */
class MS20DualFilter : public MS20CircuitFilter
{
public:
    explicit MS20DualFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t freqHighPass, qHighPass, trim, referenceVoltage;
    };
    /** The own parameters' ids, registered once per process. */
    [[nodiscard]] static const ParameterIds& Ids();

    void SetFreqHighPass(MS20DualFilterState& state, float value) noexcept;
    [[nodiscard]] float GetFreqHighPass(const MS20DualFilterState& state) const noexcept
    {
        return state.freqHighPass.Load();
    }
    void SetQHighPass(MS20DualFilterState& state, float value) noexcept;
    [[nodiscard]] float GetQHighPass(const MS20DualFilterState& state) const noexcept { return state.qHighPass.Load(); }
    /** Both circuits of every channel designed from the state's values. Audio thread. */
    void UpdateCoefficients(MS20DualFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
