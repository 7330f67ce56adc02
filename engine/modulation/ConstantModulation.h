#pragma once

#include <cstdint>

#include "engine/element/ControlSignalSource.h"

namespace qel
{

class ConstantModulation;

/** The macro's render state: the glided value and its target, both 0..1. */
class ConstantModulationState : public ControlSignalSourceState
{
public:
    explicit ConstantModulationState(ConstantModulation& owner) noexcept;
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float current = 0.0f;
    float target = 0.0f;
    /** The next render takes the target without a glide. */
    bool jumpPending = true;

protected:
    ConstantModulationState(const ConstantModulationState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** The macro: one user-set "Value" (0..1) routed to any number of parameters. A change glides
    there with a one-pole of half-life 1/159.9462 s; "Style" 1 turns it into an on/off switch at
    0.5; "Bipolar" maps the output to -1..1. A settled macro reports one constant value.

    Registered as "ConstantModulation" (display "Macro").

    Thread safety: parameters on the thread that changes the tree (or as pending values applied at
    a block start); ComputeSignal on the audio thread.
*/
class ConstantModulation : public ControlSignalSource
{
public:
    struct ParameterIds
    {
        std::uint32_t bipolar = 0, style = 0, value = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit ConstantModulation(const String& instanceName);

    void SetValue(ConstantModulationState& state, float value) noexcept { state.target = value; }
    [[nodiscard]] float GetValue(const ConstantModulationState& state) const noexcept;
    void SetStyle(int value) noexcept { style = value; }
    [[nodiscard]] int GetStyle() const noexcept { return style; }
    void SetBipolar(bool on);
    [[nodiscard]] bool GetBipolar() const noexcept { return IsBipolar(); }

    [[nodiscard]] float GetSampleCoefficient() const noexcept { return sampleCoefficient; }
    [[nodiscard]] float GetSubBlockCoefficient() const noexcept { return subBlockCoefficient; }

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

protected:
    void DoInit() override;

private:
    [[nodiscard]] float Quantise(float x) const noexcept { return style == 1 ? (x > 0.5f ? 1.0f : 0.0f) : x; }

    float sampleCoefficient = 0.0f;
    float subBlockCoefficient = 0.0f;
    std::int32_t style = 0;
};

} // namespace qel
