#pragma once

#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>
#include <memory>

namespace qel
{

namespace ChorusFlangerModel
{
class ChorusFlangerModel;
}

/** The five model values the four user parameters give, through the type's breakpoint tables. */
struct AnalogModulationMapping
{
    float feedback = 0.0f;
    float rate = 0.1f;      // Hz
    float time = 2.0f;      // ms
    float depth = 0.0f;
    float wetEnhancement = 0.0f;
};

/** Four values as set and, in the shared state and each voice copy, the model they drive. The
    shared state builds its own where it is prepared, with those of the voice copies (one per
    voice the element may play through); a voice copy borrows one, set to its values and cleared
    when its voice starts. The voice template carries values only. */
class ChorusFlangerState : public ProcessingElementState
{
public:
    explicit ChorusFlangerState(ProcessingElement& owner) noexcept;
    ~ChorusFlangerState() override;

    /** The values, with a model borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** The shared state: a model for the bus's channel count and rate (a new one only when they
        change), its preset and mapping, cleared; then the voice copies' models
        (ReserveVoiceCopies). Message thread, allocates. A voice copy gives its borrowed model its
        mapping and clears it, without allocating. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The shared state makes the models of GetVoiceCopyCount voice copies for the bus's channel
        count and the element's rate, or drops them while there are none. Message thread:
        allocates. */
    void ReserveVoiceCopies();
    /** Clears the model's delay line, buffers, envelopes and filters. Allocates nothing. */
    void Reset() noexcept override;

    [[nodiscard]] ChorusFlangerModel::ChorusFlangerModel* GetModel() const noexcept { return model.Get(); }
    /** Voice copies the shared state holds models for. */
    [[nodiscard]] std::size_t GetReservedVoiceCopies() const noexcept { return model.GetReservedCount(); }

    RelaxedValue<float> speed{2.0f};
    RelaxedValue<float> width{4.0f};
    RelaxedValue<float> intensity{3.0f};
    RelaxedValue<float> enhancement{2.0f};
    DirtyFlag dirty;

protected:
    friend class ElementState;
    /** Values only: CloneInto lends the copy its model. */
    ChorusFlangerState(const ChorusFlangerState& other) noexcept;

private:
    VoiceDsp<ChorusFlangerModel::ChorusFlangerModel> model;
};

/** "AnalogChorus" and "AnalogFlanger": Speed, Width, Intensity and Transient Enhancement mapped
    onto the analog chorus and flanger model over a preset of the type; per voice, each voice
    drives a model of its own. Setters store and raise the dirty flag (any thread); the next block hands
    the mapping to the model (audio thread, no allocation). */
class ChorusFlanger : public BasicProcessingElement
{
public:
    enum class Type
    {
        chorus = 0,
        flanger = 1
    };

    ChorusFlanger(Type type, const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, width, intensity, transientEnhancement;
    };
    [[nodiscard]] static const Ids& GetIds();

    [[nodiscard]] Type GetType() const noexcept { return type; }

    /** The type's mapping of the four values (Speed, Width, Intensity, Transient Enhancement). */
    [[nodiscard]] static AnalogModulationMapping Map(Type type, float speed, float width, float intensity,
                                                     float enhancement) noexcept;

    /** The preset's 21 model values and the mapping, then the switches. Audio or message thread. */
    static void ApplyPreset(Type type, ChorusFlangerModel::ChorusFlangerModel& model) noexcept;
    static void ApplyMapping(const AnalogModulationMapping& mapping, ChorusFlangerModel::ChorusFlangerModel& model) noexcept;

    template <RelaxedValue<float> ChorusFlangerState::*Field> void Set(ChorusFlangerState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        state.dirty.Raise();
        ResetTail();
    }
    template <RelaxedValue<float> ChorusFlangerState::*Field>
    [[nodiscard]] float Get(const ChorusFlangerState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** "Param0" to "Param3": Speed, Width, Intensity, TransientEnhancement. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the "ChorusFlanger..." attributes after it. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** The longest delay times the passes the feedback takes to fall 120 dB, plus 10 ms for the
        envelopes, at most 1 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    Type type;
};

} // namespace qel
