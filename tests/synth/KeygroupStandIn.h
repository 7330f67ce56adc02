#pragma once

// A minimal voice source for layer tests, and a small harness that renders a layer (or any synth
// node) block by block into a stereo output it owns.
//
// Each voice of the stand-in adds a constant level (DC) times the voice's kill-fade gain into
// every channel of output 0 at the render context's sub-block offset, so the number of sounding
// voices, their start frames and their fades read straight off the output. A voice ends when its
// kill fade is done, or releaseFrames after its release when that is set.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/BasicSynthElementState.h"
#include "engine/synth/Layer.h"
#include "engine/synth/VoiceSource.h"
#include "plugin/bus/Bus.h"

namespace qel::test
{

// The counters and last events belong to the object and add up over all its voices, while release
// progress is kept per voice in State.
class KeygroupStandIn : public VoiceSource
{
public:
    class State : public BasicSynthElementState
    {
    public:
        explicit State(KeygroupStandIn& owner) noexcept : BasicSynthElementState(owner) {}
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

        // Counted in whole render calls, beginning with the first call rendered after the release.
        std::uint64_t framesSinceRelease = 0;
        bool released = false;

    protected:
        // The copy constructor is protected, so ElementState needs this friendship to copy a
        // State.
        friend class ElementState;
        State(const State&) = default;
    };

    explicit KeygroupStandIn(const String& name = {}, float dcLevel = 1.0f)
        : VoiceSource("KeygroupStandIn", name), level(dcLevel)
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
        BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::ExclusiveGroup);
    }

    float level = 1.0f;
    bool canStart = true;
    // The key and velocity ranges are only reported through the getters; HandleEvent does not
    // filter by them.
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 1;
    int highVelocity = 127;
    // 0 starts voices on note-on; any other value starts them on note-off instead.
    int triggerMode = 0;
    std::uint64_t releaseFrames = 0; ///< 0: a released voice sounds until stolen or killed

    int starts = 0;
    int legatos = 0;
    int releases = 0;
    int otherEvents = 0;
    int voiceEvents = 0;
    RenderEvent lastStart{};
    RenderEvent lastLegato{};

    [[nodiscard]] bool CanStartVoice(RenderContext&, const RenderEvent&) noexcept override { return canStart; }

    void OnVoiceStart(RenderContext& context, const RenderEvent& event) noexcept override
    {
        ++starts;
        lastStart = event;
        StartVoice(context, event); // clones the per-voice state
    }

    void OnVoiceLegato(RenderContext&, const RenderEvent& event) noexcept override
    {
        ++legatos;
        lastLegato = event;
    }

    void OnVoiceRelease(RenderContext& context, const RenderEvent&) noexcept override
    {
        ++releases;
        if (State* state = GetVoiceState(context))
            state->released = true;
    }

    // A note-on with velocity 0 counts as a note-off. Note events never reach otherEvents, not
    // even a note-on that a nonzero triggerMode ignores.
    void HandleEvent(RenderContext& context, const RenderEvent& event) noexcept override
    {
        Layer* layer = GetLayer();
        if (layer == nullptr)
            return;
        if (event.type == EventType::NoteOn && event.data2 > 0)
        {
            if (triggerMode == 0)
                layer->StartVoice(context, event, *this);
            return;
        }
        if (event.type == EventType::NoteOff || event.type == EventType::NoteOn)
        {
            if (triggerMode != 0)
            {
                // The event is const, so a copy is retyped as a note-on; key, velocity and time
                // stay those of the note-off.
                RenderEvent noteOn = event;
                noteOn.type = EventType::NoteOn;
                layer->StartVoice(context, noteOn, *this);
                return;
            }
            layer->ReleaseKeygroupNote(context, event, *this);
            return;
        }
        ++otherEvents;
    }

    void ApplyVoiceEvent(RenderContext&, const RenderEvent&) noexcept override { ++voiceEvents; }

    // Adds to the output rather than overwriting it, so voices sum and the buffers must be zeroed
    // before the block. The end is tested after the frames are written, so a voice sounds to the
    // end of its last call: with releaseFrames 40 and calls of 32, the count goes 32, 64 and the
    // voice ends after 64 frames.
    void RenderVoice(RenderContext& context, std::uint32_t numFrames) noexcept override
    {
        VoiceContext* voice = context.GetVoiceContext();
        Bus* out = GetOutput(0);
        if (voice == nullptr || out == nullptr)
            return;

        // Limits numFrames to 32 per call, the longest sub-block this source can take.
        float gains[32];
        voice->RenderFadeGains(gains, numFrames);
        float* const* channels = out->GetWritableBuffers();
        // Places the call inside the block: at offset 32, frame 0 of the call lands on frame 32 of
        // the channel.
        const auto offset = static_cast<std::uint32_t>(context.GetSubBlockOffset());
        for (std::uint32_t c = 0; c < out->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][offset + i] += level * gains[i];

        State* state = GetVoiceState(context);
        if (state != nullptr && state->released)
            state->framesSinceRelease += numFrames;
        if (voice->IsFadeDone() ||
            (releaseFrames > 0 && state != nullptr && state->framesSinceRelease >= releaseFrames))
            GetLayer()->EndVoice(context);
    }

    [[nodiscard]] int GetLowKey() const noexcept override { return lowKey; }
    [[nodiscard]] int GetHighKey() const noexcept override { return highKey; }
    [[nodiscard]] int GetLowVelocity() const noexcept override { return lowVelocity; }
    [[nodiscard]] int GetHighVelocity() const noexcept override { return highVelocity; }
    [[nodiscard]] int GetTriggerMode() const noexcept override { return triggerMode; }

private:
    // Null when the context has no current voice or the voice holds no state for this element, so
    // callers check it. The cast relies on the constructor registering State objects only.
    State* GetVoiceState(RenderContext& context) noexcept
    {
        VoiceContext* voice = context.GetVoiceContext();
        return voice != nullptr ? static_cast<State*>(voice->FindElementState(*this)) : nullptr;
    }
};

/** Renders a synth node block by block into a stereo output of its own; the node is the root. */
class NodeHarness
{
public:
    // maxBlockSize sizes both buffers and is narrowed to 16 bits for Prepare, so it must not
    // exceed 65535.
    NodeHarness(std::shared_ptr<BasicSynthElement> rootNode, float sampleRate, std::uint32_t maxBlockSize)
        : root(std::move(rootNode)),
          left(maxBlockSize),
          right(maxBlockSize),
          output(ChannelSetType::Stereo, maxBlockSize, channels)
    {
        channels[0] = left.data();
        channels[1] = right.data();
        output.SetBuffers(channels);
        context.SetSampleRate(sampleRate);
        root->Prepare(static_cast<std::uint16_t>(maxBlockSize), sampleRate);
        root->InitOutputBus(0, &output);
    }

    // The node is shared and can outlive the harness, so it must let go of the output before that
    // is destroyed.
    ~NodeHarness() { root->InitOutputBus(0, nullptr); }

    /** One block of numFrames with the events (times are block offsets); returns the left channel. */
    std::span<const float> Render(std::span<const RenderEvent> events, std::uint32_t numFrames)
    {
        // Clears left over sound from the previous block, which voices would otherwise add to.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        output.SetBuffers(channels);
        output.SetSilent(true);

        EventBuffer list = MakeBlockEventBuffer(context);
        list.reserve(events.size() + 1);
        for (const RenderEvent& event : events)
            list.push_back(event);

        // Events go first so that a note at time 0 can sound in this same block.
        root->ProcessEvents(context, list, numFrames);
        root->Render(context, numFrames);
        context.BeginBlock(numFrames);
        // A view into the harness's own buffer: the next Render overwrites it, so copy it to keep
        // it. numFrames must not exceed maxBlockSize.
        return {left.data(), numFrames};
    }

    RenderContext context;
    std::shared_ptr<BasicSynthElement> root;

private:
    std::vector<float> left;
    std::vector<float> right;
    // Declared before output, whose constructor receives this array.
    float* channels[2]{};
    Bus output;
};

inline RenderEvent NoteOn(int key, int velocity, std::uint64_t time = 0)
{
    RenderEvent event;
    event.type = EventType::NoteOn;
    event.data1 = key;
    event.data2 = velocity;
    event.time = time;
    event.vol = 1.0f;
    return event;
}

inline RenderEvent NoteOff(int key, std::uint64_t time = 0, int velocity = 0)
{
    RenderEvent event;
    event.type = EventType::NoteOff;
    event.data1 = key;
    event.data2 = velocity;
    event.time = time;
    return event;
}

inline RenderEvent Controller(int controller, int value, std::uint64_t time = 0)
{
    RenderEvent event;
    event.type = EventType::Controller;
    event.data1 = controller;
    event.data2 = value;
    event.time = time;
    return event;
}

} // namespace qel::test
