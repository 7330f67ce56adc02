#pragma once

#include "effects/drive/DriveEffect.h"
#include "effects/drive/DriveOversampling.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The six parameter ids of one member of the fuzz and overdrive family: each member registers
    its own descriptions of the same names. */
struct FuzzFamilyIds
{
    std::uint32_t inputGain = 0;
    std::uint32_t overdrive = 0;
    std::uint32_t trash = 0;
    std::uint32_t mix = 0;
    std::uint32_t outputGain = 0;
    std::uint32_t oversampling = 0;
};

/** Registers a member's "InputGain", "Overdrive", "Trash", "Mix", "OutputGain" and
    "Oversampling". Static initialisation. */
[[nodiscard]] FuzzFamilyIds RegisterFuzzFamilyParameters();

/** The values as set, the gains derived from them (on the audio thread, after the dirty flag)
    and the channels' samplers. trashValue is the member's Trash law: the Analog Crunch trash
    factor, the Overdrive trash gain or the Fuzz clip threshold; makeupGain is the Fuzz's. */
class FuzzFamilyState : public ProcessingElementState
{
public:
    explicit FuzzFamilyState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    /** Every member's state is this one: the copy carries the values, gains and samplers. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Samplers designed and cleared; the gains derived again at the next call. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void Reset() noexcept override { samplers.Reset(); }

    RelaxedValue<float> inputGainDb{0.0f};
    RelaxedValue<float> overdrive{0.0f};
    RelaxedValue<float> trash{0.0f};
    RelaxedValue<float> mix{100.0f};
    RelaxedValue<float> outputGainDb{0.0f};
    DirtyFlag dirty;

    // Audio thread.
    float inputGain = 1.0f;
    float driveGain = 1.0f;
    float trashValue = 1.0f;
    float makeupGain = 1.0f;
    float dryGain = 0.0f;
    float wetGain = 1.0f;
    float outputGain = 1.0f;
    DriveOversampling samplers;

protected:
    friend class ElementState;
    FuzzFamilyState(const FuzzFamilyState&) = default;
};

/** The frame of "Analog Crunch", "Overdrive" and "Fuzz": input gain, a drive gain of 0 to 40 dB
    in front of the member's shaper, a crossfading "Mix" with the member's wet trim, output gain,
    2x to 16x oversampling around the shaper, a 1 ms tail, and the old "<Type><Parameter>"
    attributes of version -1 documents. Setters store and raise the dirty flag; the gains are
    derived at the start of the next call. Audio thread: no allocation. */
class FuzzFamilyEffect : public DriveEffect
{
public:
    void SetInputGain(FuzzFamilyState& state, float value) noexcept { Store(state.inputGainDb, state, value); }
    [[nodiscard]] float GetInputGain(const FuzzFamilyState& state) const noexcept { return state.inputGainDb.Load(); }
    void SetOverdrive(FuzzFamilyState& state, float value) noexcept { Store(state.overdrive, state, value); }
    [[nodiscard]] float GetOverdrive(const FuzzFamilyState& state) const noexcept { return state.overdrive.Load(); }
    void SetTrash(FuzzFamilyState& state, float value) noexcept { Store(state.trash, state, value); }
    [[nodiscard]] float GetTrash(const FuzzFamilyState& state) const noexcept { return state.trash.Load(); }
    void SetMix(FuzzFamilyState& state, float value) noexcept { Store(state.mix, state, value); }
    [[nodiscard]] float GetMix(const FuzzFamilyState& state) const noexcept { return state.mix.Load(); }
    void SetOutputGain(FuzzFamilyState& state, float value) noexcept { Store(state.outputGainDb, state, value); }
    [[nodiscard]] float GetOutputGain(const FuzzFamilyState& state) const noexcept { return state.outputGainDb.Load(); }

    /** The rate x 0.001, truncated. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base read; for version -1 the old attributes, set unchanged, after it. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The gains from the stored values, when the dirty flag is raised. Audio thread. */
    void UpdateGains(FuzzFamilyState& state) const noexcept;

    [[nodiscard]] const FuzzFamilyIds& GetIds() const noexcept { return ids; }

protected:
    /** The member's states and its six parameters bound. */
    FuzzFamilyEffect(const char* typeName, const String& instanceName, const FuzzFamilyIds& ids, float wetTrimDb);

    /** The member's Trash law into trashValue (and makeupGain); t is Trash over its range. */
    virtual void ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept = 0;

    /** The member's shaper over n samples of count channels, in place. */
    virtual void Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
                       std::uint32_t n) const noexcept = 0;

    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    /** Binds the six parameters. Constructor. */
    void AddFamilyParameters();

    void Store(RelaxedValue<float>& field, FuzzFamilyState& state, float value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
    }

    const char* typeName;
    FuzzFamilyIds ids;
    float wetTrim;
    float overdriveMin = 0.0f;
    float overdriveMax = 10.0f;
    float trashMin = 0.0f;
    float trashMax = 1.0f;
};

} // namespace qel
