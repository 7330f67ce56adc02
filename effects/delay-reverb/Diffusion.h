#pragma once

#include "dsp/DiffusionChains.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** Ids of the diffusion effect's parameters, registered once per process. */
struct DiffusionParameterIds
{
    std::uint32_t diffusion, diffusionStart, mix;
};

/** The render state of the diffusion effect: the values (stored by setters on any thread, dirty
    flags raised) and, in the shared state and each voice copy, the diffuser chains, sized at
    Prepare for the longest start delay (20 ms) so that a new start delay only moves lengths. The
    shared state's Prepare makes the voice copies' chains too; a voice copy borrows one set,
    cleared when its voice starts. The voice template carries the values only. */
class DiffusionState : public ProcessingElementState
{
public:
    explicit DiffusionState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~DiffusionState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void Reset() noexcept override;

    struct Dsp
    {
        DiffusionChains chains;
        std::vector<float> dry;         // channels x block size
        std::vector<float*> pointers;   // the channel buffers of the block
        std::uint32_t channels = 0;
        std::uint32_t blockSize = 0;
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }

    RelaxedValue<float> diffusion { 0.618f };
    RelaxedValue<float> start { 5.0f }; // ms
    RelaxedValue<float> mix { 1.0f };
    DirtyFlag lengthsDirty { true }; // a new start delay: new lengths, history cleared
    DirtyFlag gainDirty { true };

protected:
    friend class ElementState;
    DiffusionState(const DiffusionState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** "Diffusion": each channel (up to four, the surround centre and LFE skipped) through four
    all-pass diffusers, mixed with the input at equal power: sqrt(Mix) wet, sqrt(1 - Mix) dry. */
class Diffusion : public BasicProcessingElement
{
public:
    explicit Diffusion(const String& instanceName = String());

    [[nodiscard]] static const DiffusionParameterIds& Ids();

    /** The all-pass gain used: Diffusion held within 0 .. 0.99 so every diffuser decays. */
    [[nodiscard]] static float GainFor(float diffusion) noexcept;

    /** The -100 dB decay of the first chain, at most 10 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    /** "Param0" .. "Param2": Diffusion, DiffusionStart, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    template <RelaxedValue<float> DiffusionState::*Field, int Flag>
    void SetState(DiffusionState& state, float value)
    {
        (state.*Field).Store(value);
        if constexpr (Flag == 1)
            state.gainDirty.Raise();
        if constexpr (Flag == 2)
            state.lengthsDirty.Raise();
        if constexpr (Flag != 0)
            ResetTail();
    }
    template <RelaxedValue<float> DiffusionState::*Field>
    float GetState(const DiffusionState& state) const
    {
        return (state.*Field).Load();
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
