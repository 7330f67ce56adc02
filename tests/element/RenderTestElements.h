#pragma once

// Small processing elements and a block driver for the processing-element, engine and render
// tests: a tone element that writes a known signal, an event processor that turns controller 7
// into gain changes, a countable modulation source, and the per-block calls the plugin layer
// makes on the engine root.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/Engine.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/MusicalContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"
#include "support/BlockDriver.h"

namespace qel::test
{

/** The known signal: distinct, exactly representable values per frame and channel. */
[[nodiscard]] inline float ToneSample(std::uint64_t frame, std::uint32_t channel) noexcept
{
    return static_cast<float>((frame * 7919u + channel * 331u) % 1024u) / 1024.0f - 0.5f;
}

struct ToneState : ProcessingElementState
{
    using ProcessingElementState::ProcessingElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    float gain = 1.0f;
    std::uint64_t framesWritten = 0;
};

/** Writes ToneSample x gain into every channel of output 0, sub-block by sub-block. "ToneGain"
    is a modulatable, gliding float 0..1 (default 1). Optionally logs its ProcessBlock calls and
    the events it handles into preallocated lists (logging must not allocate while rendering). */
class ToneElement : public ProcessingElement
{
public:
    struct Call
    {
        std::uint32_t position;
        std::uint32_t frames;
        float gain;
    };

    static std::uint32_t GainId()
    {
        static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
            "ToneGain", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
            ParameterScope::State, 1.0f));
        return id;
    }

    explicit ToneElement(const String& name = "Tone") : ProcessingElement("ToneTest", name)
    {
        SetStates(std::make_unique<ToneState>(*this), std::make_unique<ToneState>(*this));
        SetPerVoice(false);
        SetReceivesEvents(true);

        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(GainId()), *this,
                                           &ToneElement::SetGain, &ToneElement::GetGain));
        AddParameters("ToneTest", std::move(floats));

        calls.reserve(4096);
        handled.reserve(4096);
    }

    void SetGain(ToneState& state, float gain) { state.gain = gain; }
    float GetGain(const ToneState& state) const { return state.gain; }

    [[nodiscard]] ToneState& Shared() const { return static_cast<ToneState&>(*GetSharedState()); }

    bool logCalls = false;
    bool logEvents = false;
    std::vector<Call> calls;
    std::vector<RenderEvent> handled;

    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override
    {
        if (logEvents)
            for (const RenderEvent& event : events)
                if (handled.size() < handled.capacity())
                    handled.push_back(event);
        ProcessingElement::HandleEvents(context, events, numFrames);
    }

protected:
    void ProcessBlock(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames) noexcept override
    {
        auto& state = static_cast<ToneState&>(base);
        if (logCalls && calls.size() < calls.capacity())
            calls.push_back({ state.subBlockPosition, numFrames, state.gain });

        Bus* const out = GetOutput(0);
        if (out == nullptr)
            return;

        float* const* channels = out->GetWritableBuffers();
        for (std::uint32_t c = 0; c < out->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][state.subBlockPosition + i] = ToneSample(state.framesWritten + i, c) * state.gain;
        state.framesWritten += numFrames;
    }
};

/** Turns every controller 7 event into a gain change of the target (value data2 / 127), in
    place: the element after the chain sees a parameter event where the controller was. */
class VolumeToGainProcessor : public EventProcessor
{
public:
    explicit VolumeToGainProcessor(Element* gainTarget = nullptr, const String& name = String())
        : EventProcessor("VolumeToGainTest", name), target(gainTarget)
    {
    }

    Element* target;
    int blocks = 0;

    void ProcessEventBlock(RenderContext&, EventBuffer& events, std::uint32_t) noexcept override
    {
        ++blocks;
        for (RenderEvent& event : events)
        {
            if (event.type != EventType::Controller || event.data1 != 7)
                continue;

            const std::uint64_t time = event.time;
            const float gain = static_cast<float>(event.data2) / 127.0f;
            event = RenderEvent {};
            event.time = time;
            ParameterChange change;
            change.parameterId = ToneElement::GainId();
            change.target = target;
            change.value = gain;
            change.WriteTo(event);
        }
    }
};

/** A shared modulation source that counts its renders and the events it is handed. */
class CountingSource : public ControlSignalSource
{
public:
    explicit CountingSource(const String& name = String(), bool perVoice = false)
        : ControlSignalSource("CountingTest", name, Polarity::Unipolar)
    {
        SetPerVoice(perVoice);
        SetReceivesEvents(true);
    }

    int renders = 0;
    std::uint32_t framesRendered = 0;
    int eventsSeen = 0;

    void RenderSignal(RenderContext&, std::uint32_t numFrames, ProcessingElementState&) noexcept override
    {
        ++renders;
        framesRendered += numFrames;
    }

    void HandleEvents(RenderContext&, EventBuffer& events, std::uint32_t) noexcept override
    {
        eventsSeen += static_cast<int>(events.size());
    }

    using ControlSignalSource::SetReceivesEvents;
};

/** A controller event (type 176) at a frame of its block. */
[[nodiscard]] inline RenderEvent MakeController(std::uint64_t time, std::int32_t controller, std::int32_t value)
{
    RenderEvent event {};
    event.type = EventType::Controller;
    event.time = time;
    event.data1 = controller;
    event.data2 = value;
    return event;
}

/** A float parameter event (type 267) for a target (nullptr: whoever handles it). */
[[nodiscard]] inline RenderEvent MakeFloatChange(std::uint64_t time, std::uint32_t parameterId, float value,
                                                 Element* target = nullptr)
{
    RenderEvent event {};
    event.time = time;
    ParameterChange change;
    change.parameterId = parameterId;
    change.target = target;
    change.value = value;
    change.WriteTo(event);
    return event;
}

/** An event of a type with nothing else set, at a time. */
[[nodiscard]] inline RenderEvent MakeTyped(EventType type, std::uint64_t time, std::int32_t data1 = 0)
{
    RenderEvent event {};
    event.type = type;
    event.time = time;
    event.data1 = data1;
    return event;
}

} // namespace qel::test
