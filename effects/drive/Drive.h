#pragma once

#include "dsp/LinearRamp.h"
#include "effects/drive/DriveEffect.h"
#include "effects/drive/DriveOversampling.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** "DriveAmount" and "Mode" as set, the amount glide and the curve coefficients, and the
    channels' samplers. A voice's copy takes the values; its Prepare designs its own samplers. */
class DriveState : public ProcessingElementState
{
public:
    explicit DriveState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Samplers designed, the glide at rest on the amount, coefficients computed. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The samplers' histories only. */
    void Reset() noexcept override { samplers.Reset(); }

    RelaxedValue<float> amount{0.0f};
    RelaxedValue<int> mode{0};
    DirtyFlag dirty;

    // Audio thread.
    LinearRamp amountRamp;
    float analogFactor = 0.0f;
    float strongGain = 1.0f;
    DriveOversampling samplers;

protected:
    friend class ElementState;
    DriveState(const DriveState&) = default;
};

/** The basic drive: a memoryless curve, "Analog" (1 + k) x / (1 + k |x|) with
    k = 1.9 a / (1 - 0.95 a), "Mild" x (1 + 2a - 4a x^2), a cubic that is not clipped, or "Strong", a
    gain of 1 + 32 a and a hard clip at 1, with "DriveAmount" a gliding over 10 ms, optionally
    oversampled 2x to 16x. The amount is used as 0..1. Old type names "AnalogDrive", "MildDrive"
    and "StrongDrive" create it with their mode. Audio thread: no allocation. */
class Drive : public DriveEffect
{
public:
    explicit Drive(const String& instanceName = String());

    /** The factory's creator: an old type name sets its mode. */
    static std::shared_ptr<Element> Create(const String& requestedName);

    [[nodiscard]] static std::uint32_t AmountId();
    [[nodiscard]] static std::uint32_t ModeId();
    [[nodiscard]] static std::uint32_t OversamplingId();

    void SetAmount(DriveState& state, float value) noexcept;
    [[nodiscard]] float GetAmount(const DriveState& state) const noexcept { return state.amount.Load(); }
    void SetMode(DriveState& state, int value) noexcept;
    [[nodiscard]] int GetMode(const DriveState& state) const noexcept { return state.mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    /** The base save; with the flat layout the element is named by its mode ("AnalogDrive"...). */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Coefficients from the stored amount and mode; the glide retargeted when the amount moved.
        Audio thread (Prepare). */
    void UpdateCoefficients(DriveState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
