#pragma once

#include "dsp/DynamicsCore.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>
#include <memory>

namespace qel
{

/** Ids of the compressor-expander's parameters, registered once per process, in table order. */
struct CompExpParameterIds
{
    std::uint32_t autoMakeUp, makeUpGain, compThreshold, compRatio, compAttack, compRelease, gateThreshold,
        gateRatio, gateAttack, gateRelease, mix;
};

/** The compressor-expander's values as set (any thread; the dirty flag follows them) and, in the
    shared state and each voice copy, the dynamics core with its look-ahead rings. The shared
    state's Prepare makes its own and those of the voice copies; a voice copy borrows one,
    started from rest with its own values when its voice starts. */
class CompExpState : public ProcessingElementState
{
public:
    explicit CompExpState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~CompExpState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** The shared state's core prepared for the output bus, the values handed to it. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Detector, gains and look-ahead cleared. */
    void Reset() noexcept override;

    [[nodiscard]] DynamicsCore* GetCore() const noexcept { return core.Get(); }
    /** The values handed to the core when the dirty flag is raised. Audio thread. */
    void UpdateCore() noexcept;

    RelaxedValue<bool> autoMakeUp{false};
    RelaxedValue<float> makeUpGain{0.0f};
    RelaxedValue<float> compThreshold{0.0f};
    RelaxedValue<float> compRatio{10.0f};
    RelaxedValue<float> compAttack{10.0f};
    RelaxedValue<float> compRelease{100.0f};
    RelaxedValue<float> gateThreshold{-130.0f};
    RelaxedValue<float> gateRatio{1.0f};
    RelaxedValue<float> gateAttack{10.0f};
    RelaxedValue<float> gateRelease{100.0f};
    RelaxedValue<float> mix{1.0f};
    DirtyFlag dirty;

protected:
    friend class ElementState;
    CompExpState(const CompExpState& other) noexcept;

private:
    void ApplyValues() noexcept;

    VoiceDsp<DynamicsCore> core;
};

/** "CompExp": a hard-knee compressor and a downward expander on one RMS detector over every
    channel, with make-up gain and a dry/wet mix, through a look-ahead of about 1 ms (dry and wet
    both delayed). One second of tail. Audio thread: no allocation. */
class CompExp : public BasicProcessingElement
{
public:
    explicit CompExp(const String& instanceName = String());

    [[nodiscard]] static const CompExpParameterIds& Ids();

    /** The look-ahead delay in frames at the element's rate: round(fs / 1000) - 1 (43 at 44.1 kHz). */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept;

    /** "Param0" .. "Param10" in table order, AutoMakeUp first, Mix last. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 the "CompExp..." names after it ("CompExpGateThreshold"
        absent sets GateThreshold to 0 dB). */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** One second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    template <RelaxedValue<float> CompExpState::*Field> void Set(CompExpState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        state.dirty.Raise();
    }
    template <RelaxedValue<float> CompExpState::*Field> [[nodiscard]] float Get(const CompExpState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetAutoMakeUp(CompExpState& state, bool on) noexcept
    {
        state.autoMakeUp.Store(on);
        state.dirty.Raise();
    }
    [[nodiscard]] bool GetAutoMakeUp(const CompExpState& state) const noexcept { return state.autoMakeUp.Load(); }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
