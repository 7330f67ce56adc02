// MIDI controller and voice-parameter sources at full polyphony: 256 voices, each reading two
// controller sources, one 256-frame block per iteration.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/MidiEventModulation.h"
#include "engine/modulation/VoiceParameterEnvelope.h"

namespace
{

using namespace qel;

constexpr std::size_t numVoices = 256;
constexpr std::uint32_t blockSize = 256;
constexpr float sampleRate = 48000.0f;

// Fields not passed in stay zero, vol included, which is why the Voices constructor sets it on its
// notes. The time is an offset in frames from the start of the block.
RenderEvent Message(EventType type, std::uint64_t time, std::int32_t data1, std::int32_t data2)
{
    RenderEvent event{};
    event.type = type;
    event.time = time;
    event.data1 = data1;
    event.data2 = data2;
    return event;
}

/** 256 held voices on keys 0..127 (twice), each with its own state of every per-voice source. */
struct Voices
{
    // Prepares the sources, triggers each on each voice, and collects the resulting states with a
    // value buffer apiece. The sources are borrowed, not owned, so the benchmarks declare them
    // before the Voices object and they outlive it.
    explicit Voices(const std::vector<ControlSignalSource*>& voiceSources) : sources(voiceSources)
    {
        for (ControlSignalSource* source : sources)
            source->Prepare(blockSize, sampleRate);
        context.SetSampleRate(sampleRate);

        for (std::size_t v = 0; v < numVoices; ++v)
        {
            auto& voice = *voices.emplace_back(std::make_unique<VoiceContext>());
            // Voice 130 gets key 130 % 128 = 2, the same as voice 2, so a pressure message for one
            // key concerns two voices.
            RenderEvent note = Message(EventType::NoteOn, 0, static_cast<std::int32_t>(v % 128), 100);
            note.vol = 1.0f;
            voice.SetTriggerEvent(note);
            context.SetVoiceContext(&voice);
            for (ControlSignalSource* source : sources)
            {
                source->TriggerVoice(context, note, 0);
                // Looked up after TriggerVoice and stored, so that the measured Render does not
                // pay for a search per voice.
                auto* state = static_cast<ControlSignalSourceState*>(voice.FindElementState(*source));
                // Each buffer holds 256 / 32 + 2 = 10 floats in its own allocation, so the pointer
                // kept in the state survives growth of the outer vector.
                state->values = values.emplace_back(std::make_unique<std::array<float, blockSize / 32 + 2>>())->data();
                // States are stored voice by voice, in source order within a voice: with two
                // sources, voice 3 owns entries 6 and 7. Render walks them with a running index
                // and depends on this order.
                states.push_back(state);
            }
        }
        context.SetVoiceContext(nullptr);
    }

    /** Every voice's states, one whole block each. */
    void Render()
    {
        std::size_t s = 0;
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            for (ControlSignalSource* source : sources)
                source->ComputeSignal(context, *states[s++], blockSize, true);
        }
        // Leaves no voice selected, so the next iteration's HandleEvents calls run outside any
        // single voice.
        context.SetVoiceContext(nullptr);
    }

    std::vector<ControlSignalSource*> sources;
    RenderContext context;
    std::vector<std::unique_ptr<VoiceContext>> voices;
    std::vector<ControlSignalSourceState*> states;
    std::vector<std::unique_ptr<std::array<float, blockSize / 32 + 2>>> values;
};

// Two poly-aftertouch sources (one state per voice) with a stream of pressure messages: every
// voice glides, with per-frame steps in the sub-blocks that hold its key's messages.
void BM_PolyAftertouchVoices(benchmark::State& state)
{
    MidiEventModulation first(MidiEventModulation::polyAftertouch, 0);
    MidiEventModulation second(MidiEventModulation::polyAftertouch, 0);
    // Prepares both sources as well, so they need no Prepare call here.
    Voices voices({&first, &second});

    std::int32_t pressure = 0;
    for (auto _ : state)
    {
        // A fresh buffer each iteration, so messages from the previous block are not handled
        // twice.
        EventBuffer events = MakeBlockEventBuffer(voices.context);
        // Sixteen messages per block, spread over keys and times.
        for (std::int32_t i = 0; i < 16; ++i)
            events.push_back(Message(EventType::PolyPressure, static_cast<std::uint64_t>(i * 16 + 3),
                                     (pressure * 7 + i * 8) % 128, (pressure + i * 9) % 128));
        // Shifts the next block's keys by 7 and its values by 1. Within a block the keys lie 8
        // apart, so the sixteen messages reach sixteen different keys, which is 32 of the 256
        // voices; after eight blocks each key has had one message. With pressure at 1, message 2
        // carries key 23 and value 19 at frame 35.
        ++pressure;
        // Both sources take in the same messages before Render, so the block computed next already
        // reflects them.
        first.HandleEvents(voices.context, events, blockSize);
        second.HandleEvents(voices.context, events, blockSize);
        voices.Render();
        voices.context.BeginBlock(blockSize);
        benchmark::DoNotOptimize(voices.states.front()->values[0]);
    }
    // Two sources on each of 256 voices make 512 items per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * numVoices * 2);
}
BENCHMARK(BM_PolyAftertouchVoices);

// The same sources once every value has settled: the single-value path of each voice.
void BM_PolyAftertouchVoicesSettled(benchmark::State& state)
{
    MidiEventModulation first(MidiEventModulation::polyAftertouch, 0);
    MidiEventModulation second(MidiEventModulation::polyAftertouch, 0);
    Voices voices({&first, &second});

    for (auto _ : state)
    {
        // Stays empty: no message is ever sent here, so the values have nothing to move towards.
        // HandleEvents is still called, which keeps its cost on an empty buffer in the
        // measurement.
        EventBuffer events = MakeBlockEventBuffer(voices.context);
        first.HandleEvents(voices.context, events, blockSize);
        second.HandleEvents(voices.context, events, blockSize);
        voices.Render();
        voices.context.BeginBlock(blockSize);
        benchmark::DoNotOptimize(voices.states.front()->values[0]);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * numVoices * 2);
}
BENCHMARK(BM_PolyAftertouchVoicesSettled);

// Shared controllers (a controller and pitch bend, one state for all voices) moving every block,
// beside two voice-parameter sources per voice.
void BM_SharedControllersAndVoiceParameters(benchmark::State& state)
{
    // Listens to controller 1, the number the messages below carry in data1.
    MidiEventModulation controller(MidiEventModulation::controller, 1);
    MidiEventModulation bend(MidiEventModulation::pitchBend, 0);
    // These two are not handed to Voices, which prepares just its own sources, so they are
    // prepared here.
    controller.Prepare(blockSize, sampleRate);
    bend.Prepare(blockSize, sampleRate);
    VoiceParameterEnvelope velocity(VoiceParameterEnvelope::Kind::Velocity);
    VoiceParameterEnvelope keyFollow(VoiceParameterEnvelope::Kind::KeyFollow);
    Voices voices({&velocity, &keyFollow});

    std::array<float, blockSize / 32 + 2> controllerValues{};
    std::array<float, blockSize / 32 + 2> bendValues{};
    // One state per source serves all voices, so it is fetched once, without a current voice, and
    // computed once per block.
    auto& controllerState = static_cast<ControlSignalSourceState&>(*controller.GetSharedState());
    auto& bendState = static_cast<ControlSignalSourceState&>(*bend.GetSharedState());

    std::int32_t step = 0;
    for (auto _ : state)
    {
        EventBuffer events = MakeBlockEventBuffer(voices.context);
        // The value changes with each iteration and wraps after 128, so the controller has a new
        // target every block. At step 50 the controller gets 50 and the bend message carries 50
        // and 22. The two fall at frames 17 and 100, in ascending order.
        events.push_back(Message(EventType::Controller, 17, 1, step % 128));
        events.push_back(Message(EventType::PitchBend, 100, step % 128, (step * 3) % 128));
        ++step;
        controller.HandleEvents(voices.context, events, blockSize);
        bend.HandleEvents(voices.context, events, blockSize);
        // The output buffers have to be attached before ComputeSignal writes through them; they
        // are locals that live as long as the loop.
        controllerState.values = controllerValues.data();
        bendState.values = bendValues.data();
        controller.ComputeSignal(voices.context, controllerState, blockSize, true);
        bend.ComputeSignal(voices.context, bendState, blockSize, true);
        voices.Render();
        // Ends the block once for the shared and the per-voice sources alike, since all of them
        // ran on this context.
        voices.context.BeginBlock(blockSize);
        benchmark::DoNotOptimize(controllerValues[0]);
    }
    // Counts the two voice-parameter sources per voice, 512 in all; the work of the shared
    // controllers is in the time but not in this count.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * numVoices * 2);
}
BENCHMARK(BM_SharedControllersAndVoiceParameters);

} // namespace
