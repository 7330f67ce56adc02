#pragma once

// A minimal keygroup oscillator for synth-tree tests: every voice writes a constant level (DC) into
// every channel of output 0, so gains, fades and pans read straight off the output. Its answers to
// the keygroup's questions are settable, and it counts the voice calls it receives.

#include <algorithm>
#include <cstdint>

#include "engine/element/ElementState.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/KeygroupOscillator.h"
#include "plugin/bus/Bus.h"

namespace qel::test
{

class OscillatorStandIn : public KeygroupOscillator
{
public:
    /** Per voice: frames rendered, released and finished flags. */
    class State : public ProcessingElementState
    {
    public:
        explicit State(OscillatorStandIn& owner) noexcept : ProcessingElementState(owner) {}

        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

        float pitch = 0.0f;
        std::uint64_t framesRendered = 0;
        std::int32_t key = -1;
        bool released = false;
        bool finished = false;

    protected:
        friend class ElementState;
        State(const State&) = default;
    };

    explicit OscillatorStandIn(const String& instanceName = {}, float dcLevel = 1.0f)
        : KeygroupOscillator("OscillatorStandIn", instanceName), level(dcLevel)
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));

        // "Pitch" (per voice, modulatable) and "DisplayName", as every oscillator has them.
        const ParameterRegistry& registry = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*registry.FindFloat(GetIds().pitch), *this, &OscillatorStandIn::SetPitch,
                                           &OscillatorStandIn::GetPitch));
        ParameterInfoList<String> strings;
        strings.push_back(MakeParameterInfo(*registry.FindString(GetIds().displayName), *this,
                                            &OscillatorStandIn::SetDisplayName, &OscillatorStandIn::GetDisplayName));
        AddParameters("OscillatorStandIn", std::move(floats), {}, {}, std::move(strings));
    }

    struct Ids
    {
        std::uint32_t pitch = 0;
        std::uint32_t displayName = 0;
    };

    static const Ids& GetIds()
    {
        static const Ids ids = [] {
            Ids made;
            ParameterDescription<float> pitch("Pitch", 1.0f, 0.0f, ParameterUnit::SemiTones, 0,
                                              std::make_shared<LinearParameterMapper>(-48.0f, 48.0f),
                                              ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
            made.pitch = ParameterRegistry::GetInstance().RegisterFloat(pitch);
            ParameterDescription<String> name("DisplayName", String(), ParameterAccess::ReadWrite,
                                              ParameterScope::Element);
            made.displayName = ParameterRegistry::GetInstance().RegisterString(name);
            return made;
        }();
        return ids;
    }

    void SetPitch(State& state, float value) noexcept { state.pitch = value; }
    [[nodiscard]] float GetPitch(const State& state) const noexcept { return state.pitch; }
    void SetDisplayName(const String& name) { displayName = name; }
    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    String displayName;

    // Settable answers.
    float level = 1.0f;
    ChannelSetType layout = ChannelSetType::Stereo;
    bool canPlay = true;
    bool releasesThroughGain = true;
    bool selfDecaying = false;
    bool followsNoteOff = true;
    int baseNote = 60;
    float noteTracking = 1.0f;
    /** The voice finishes after this many frames (0: never by itself). */
    std::uint64_t finishAfterFrames = 0;
    /** The voice finishes as soon as it is released (a sample whose release part has run out). */
    bool finishOnRelease = false;

    // Slice-player behaviour.
    bool slicePlayer = false;
    bool playing = false;
    bool autoPlay = false;

    // Counts of the voice calls.
    int starts = 0;
    int retriggers = 0;
    int releases = 0;
    int streamingModeCalls = 0;
    int lastStartKey = -1;
    int lastStartVelocity = -1;
    float lastStartTune = 0.0f;

    [[nodiscard]] bool CanPlay() const noexcept override { return canPlay; }
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override { return layout; }
    [[nodiscard]] bool ReleasesThroughGain() const noexcept override { return releasesThroughGain; }
    [[nodiscard]] bool IsSelfDecaying() const noexcept override { return selfDecaying; }
    [[nodiscard]] bool FollowsNoteOff() const noexcept override { return followsNoteOff; }
    [[nodiscard]] int GetBaseNote() const noexcept override { return baseNote; }
    [[nodiscard]] float GetNoteTracking() const noexcept override { return noteTracking; }
    [[nodiscard]] bool IsSlicePlayer() const noexcept override { return slicePlayer; }
    [[nodiscard]] bool GetPlayingFlag() const noexcept override { return playing; }
    void SetPlayingFlag(bool on) noexcept override { playing = on; }
    [[nodiscard]] bool GetAutoPlay() const noexcept override { return autoPlay; }
    void ReloadSample() override { ++streamingModeCalls; }

    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override
    {
        KeygroupOscillator::StartVoice(context, noteEvent);
        ++starts;
        lastStartKey = noteEvent.data1;
        lastStartVelocity = noteEvent.data2;
        lastStartTune = noteEvent.tune;
        if (auto* state = FindVoiceState(context))
            state->key = noteEvent.data1;
    }

    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override
    {
        KeygroupOscillator::RetriggerVoice(context, noteEvent);
        ++retriggers;
    }

    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override
    {
        KeygroupOscillator::ReleaseVoice(context, noteEvent);
        ++releases;
        if (auto* state = FindVoiceState(context))
        {
            state->released = true;
            if (finishOnRelease)
                state->finished = true;
        }
    }

    void RenderKeygroupVoice(RenderContext& context, std::uint32_t numFrames) noexcept override
    {
        auto* state = static_cast<State*>(GetStateFor(context));
        Bus* output = GetOutput(0);
        if (state == nullptr || output == nullptr)
            return;

        float* const* channels = output->GetWritableBuffers();
        if (channels == nullptr)
            return;

        // Only the channels of its own layout, as a real oscillator writes them.
        const std::uint32_t numChannels = std::min(GetChannelCount(), output->GetNumChannels());
        for (std::uint32_t c = 0; c < numChannels; ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][i] = state->finished ? 0.0f : level;

        state->framesRendered += numFrames;
        if (finishAfterFrames != 0 && state->framesRendered >= finishAfterFrames)
            state->finished = true;
    }

    [[nodiscard]] bool IsVoiceFinished(const ElementState& voiceState) const noexcept override
    {
        return static_cast<const State&>(voiceState).finished;
    }

private:
    State* FindVoiceState(RenderContext& context) noexcept
    {
        VoiceContext* voice = context.GetVoiceContext();
        return voice == nullptr ? nullptr : static_cast<State*>(voice->FindElementState(*this));
    }
};

} // namespace qel::test
