#pragma once

#include "dsp/QelFilterHelper.h"
#include "effects/delay-reverb/ReverbNetwork.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{

/** The four algorithmic reverbs around the one comb/all-pass network. */
enum class ReverbType : std::int32_t
{
    Plain = 0,    // "PlainReverb": the network alone
    Filtered = 1, // "FilteredReverb": a bipolar filter on the mono input
    Delayed = 2,  // "DelayedReverb": the wet pair pre-delayed
    Gate = 3,     // "GateReverb": channel 0 pre-delayed, a gate on the wet pair
};

/** Ids of the reverb parameters, shared by the four types, registered once per process. */
struct ReverbParameterIds
{
    std::uint32_t decayTime, cutoff, highDamp, gateTime, preDelay, mix;
};
[[nodiscard]] const ReverbParameterIds& GetReverbParameterIds();

/** The render state of the algorithmic reverbs: the parameter values (stored by setters on any
    thread, a dirty flag raised for the coefficients) and, in the shared state and each voice
    copy, the network, the input filter and the gate. The shared state makes its own by Prepare,
    with those of the voice copies (one per voice the element may play through, made at the same
    time); a voice copy borrows one of them, cleared when its voice starts. The voice template
    holds the values only. */
class ReverbState : public ProcessingElementState
{
public:
    explicit ReverbState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~ReverbState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state sizes its network for the rate (every position at 0), clears it and makes
        the voice copies' (ReserveVoiceCopies); a voice copy clears what it borrowed, without
        allocating. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies at the element's
        rate, or drops it while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** Clears the comb, all-pass and filter history. */
    void Reset() noexcept override;

    struct Dsp
    {
        ReverbNetwork network;
        QelFilterHelper filter { QelFilterHelper::kMaxChannels };
        ReverbGate gate;
    };

    /** The network and its companions; null in the voice template, before Prepare and in a copy
        that got none. */
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** Voice copies the shared state holds processing for. */
    [[nodiscard]] std::size_t GetReservedVoiceCopies() const noexcept { return dsp.GetReservedCount(); }

    RelaxedValue<float> mix { 0.5f };
    RelaxedValue<float> highDamp { 0.0f };
    RelaxedValue<float> preDelay { 0.05f }; // seconds, or beats while synced
    RelaxedValue<float> gateTime { 0.4f };  // seconds, or beats while synced
    RelaxedValue<float> decayTime { 2.0f };
    RelaxedValue<float> cutoff { 0.0f };
    DirtyFlag coefficientsDirty { true };
    /** The pre-delay lines of the voice copies' networks: only the types that read them keep
        them. Set by the element's constructor. */
    ReverbNetwork::PreDelayLines voicePreDelay = ReverbNetwork::PreDelayLines::two;

protected:
    friend class ElementState;
    /** Values only: the copy's network is borrowed by CloneInto. */
    ReverbState(const ReverbState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** The largest entry of the tempo grid (beats, 128 down to 1/16) not above beats; below 1/16
    it is 1/24. */
[[nodiscard]] float SnapToBeatGrid(float beats) noexcept;

/** One algorithmic reverb type: a mono sum of the bus through the network, the wet pair mixed
    back as x (1 - Mix) + w Mix. Per voice, each voice runs a network of its own. Setters store
    values (any thread); coefficients are computed at the start of the next block. */
template <ReverbType Type>
class Reverb : public BasicProcessingElement
{
public:
    explicit Reverb(const String& instanceName = String());

    /** Delayed and gate types: converts PreDelay and GateTime between seconds and beats at the
        last tempo, for both states, then reports both changed (the delayed type's GateTime is
        a state value it does not bind). */
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.load(); }

    /** DecayTime x 1.5 s, or longer while the echoes have not fallen 120 dB; DecayTime held
        within 0 .. 10 s, at most 15 s. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version -1 documents: "WetMix", "ReverbDecayTime", "ReverbFilter", "ReverbHighDamp",
        "ReverbPreDelay", "ReverbGateTime" as the type has them. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** State accessors; the decay, damping and cut-off setters raise the coefficient flag. */
    template <RelaxedValue<float> ReverbState::*Field, bool Coefficients>
    void SetState(ReverbState& state, float value)
    {
        (state.*Field).Store(value);
        if constexpr (Coefficients)
            state.coefficientsDirty.Raise();
    }
    template <RelaxedValue<float> ReverbState::*Field>
    float GetState(const ReverbState& state) const
    {
        return (state.*Field).Load();
    }

    /** The tempo the last block ran at. */
    [[nodiscard]] float GetLastTempo() const noexcept { return lastTempo.load(); }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;

private:
    std::atomic<bool> sync { false };
    std::atomic<float> lastTempo { 120.0f };
};

using PlainReverb = Reverb<ReverbType::Plain>;
using FilteredReverb = Reverb<ReverbType::Filtered>;
using DelayedReverb = Reverb<ReverbType::Delayed>;
using GateReverb = Reverb<ReverbType::Gate>;

extern template class Reverb<ReverbType::Plain>;
extern template class Reverb<ReverbType::Filtered>;
extern template class Reverb<ReverbType::Delayed>;
extern template class Reverb<ReverbType::Gate>;

} // namespace qel
