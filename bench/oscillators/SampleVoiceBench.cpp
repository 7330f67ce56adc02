// Many simultaneous stereo sample voices at 48 kHz, reported as voices per core in real time:
// the counter "voices_rt" is (voices x seconds of audio rendered) per second of CPU.
//
// BM_SampleVoiceCore: the voice render core alone (position stepping, loops, readers) over a
// 16-bit stereo sample in memory. BM_SamplePlayerVoices: whole SamplePlayer voices through the
// oscillator base (sub-blocks of 32 frames, pitch, gain), the sample loaded from a WAV file.
// BM_KeygroupSampleVoices: the same voices started by note-ons and rendered through a layer with
// two keygroups of one SamplePlayer each (voice allocation, keygroup gain and pan, bus mixing).

#include "SampleToneFile.h"

#include "engine/element/BlockArena.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/sample/SamplePlayerVoice.h"
#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "foundation/DefaultOutputStream.h"
#include "plugin/bus/Bus.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using namespace oscillator_bench;

void ReportVoices(benchmark::State& state, std::int64_t voices)
{
    // Iteration-invariant rate: the value times iterations, divided by the elapsed CPU seconds.
    state.counters["voices_rt"] = benchmark::Counter(static_cast<double>(voices) * blockFrames / outputRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

//==================================================================================================

void BM_SampleVoiceCore(benchmark::State& state)
{
    const auto voiceCount = static_cast<std::uint32_t>(state.range(0));
    const auto mode = static_cast<std::int32_t>(state.range(1));

    // Zeroed, with one silent guard frame ahead of the tone and two after it; the tone is
    // therefore written from frame k + 1.
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(sampleFrames + 3) * 2, 0);
    for (std::uint32_t k = 0; k < sampleFrames; ++k)
        for (std::uint32_t c = 0; c < 2; ++c)
            buffer[(k + 1) * 2 + c] = ToneValue(k, c);
    // The pointer starts at the tone's frame 0, past the leading guard frame, so a reader can look
    // one frame back without leaving the buffer.
    const qel::SampleVoiceFrames frames{buffer.data() + 2, true, 2, sampleFrames};

    qel::PlaybackOptions options;
    options.loopEnabled = true;
    options.loop = qel::SampleLoop(qel::SampleLoop::forwardType, loopStart, loopEnd);
    qel::SamplePlayerVoicePlan plan;
    // Built once and shared by all voices, which receive it again at each render; it holds the
    // loop setup, while each voice keeps its own position.
    plan.Build(options, sampleFrames);

    // Voices spread over two octaves, as a held chord with pedal would.
    std::vector<qel::SamplePlayerVoice> voices(voiceCount);
    for (std::uint32_t v = 0; v < voiceCount; ++v)
    {
        // Start offsets cycle through seven values, so the voices do not all begin at the same
        // place.
        voices[v].SetStartPosition(plan, static_cast<float>(v % 7) * 0.01f, 0.0f, outputRate);
        voices[v].SetRateMagnitude(std::exp2(static_cast<double>(v % 25 - 12) / 12.0));
        voices[v].BeginMemoryPlay(plan);
    }

    qel::BlockArena scratch(1 << 20);
    std::vector<float> left(blockFrames), right(blockFrames), mixLeft(blockFrames), mixRight(blockFrames);
    float* outputs[] = {left.data(), right.data()};
    for (auto _ : state)
    {
        for (auto& voice : voices)
        {
            // The voices take turns with the same left and right buffers, so each result must be
            // mixed in before the next voice renders. The mixing is part of the measured time.
            voice.RenderFromMemory(plan, frames, outputs, blockFrames, mode, scratch);
            for (std::uint32_t k = 0; k < blockFrames; ++k)
            {
                mixLeft[k] += left[k];
                mixRight[k] += right[k];
            }
        }
        benchmark::DoNotOptimize(mixLeft.data());
        benchmark::DoNotOptimize(mixRight.data());
    }
    ReportVoices(state, voiceCount);
}
// ArgsProduct crosses the lists into six runs: range(0) is the voice count, range(1) the
// interpolation mode.
BENCHMARK(BM_SampleVoiceCore)
    ->ArgNames({"voices", "mode"})
    ->ArgsProduct({{64, 128, 256}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

//==================================================================================================


void BM_SamplePlayerVoices(benchmark::State& state)
{
    const auto voiceCount = static_cast<std::uint32_t>(state.range(0));
    // Declared before the player, so the temporary file is deleted only after the player is gone.
    const ToneFile tone;
    qel::SamplePlayer player;
    player.SetInterpolationMode(static_cast<std::int32_t>(state.range(1)));
    if (! player.LoadSample(tone.GetPath()))
    {
        // After SkipWithError the function must return without entering the state loop.
        state.SkipWithError("the sample did not load");
        return;
    }

    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[] = {left.data(), right.data()};
    qel::Bus bus(qel::ChannelSetType::Stereo, blockFrames, channels);
    player.Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
    player.SetOutputBus(0, &bus);

    qel::RenderContext context;
    context.SetSampleRate(outputRate);
    // The render context is given raw pointers to these voices; holding each by unique_ptr keeps
    // its address fixed while the vector grows.
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
    for (std::uint32_t v = 0; v < voiceCount; ++v)
    {
        voices.push_back(std::make_unique<qel::VoiceContext>());
        // The player works on whichever voice the context currently points to, so this has to
        // precede StartVoice here and Render in the timed loop.
        context.SetVoiceContext(voices.back().get());
        qel::RenderEvent note;
        note.type = qel::EventType::NoteOn;
        // Keys run from 48 to 72 and then repeat: voice 30 gets key 53.
        note.data1 = 48 + static_cast<int>(v % 25);
        note.data2 = 100;
        player.StartVoice(context, note);
    }

    for (auto _ : state)
    {
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus.Allocate(blockFrames);
            player.Render(context, blockFrames);
        }
        // Called once after all voices have rendered, not once per voice, so that they all belong
        // to the same block.
        context.BeginBlock(blockFrames);
        benchmark::DoNotOptimize(left.data());
    }
    // The bus is declared after the player and so destroyed first; detaching it keeps the player
    // from being left with a pointer to a dead bus.
    player.SetOutputBus(0, nullptr);
    ReportVoices(state, voiceCount);
}
BENCHMARK(BM_SamplePlayerVoices)
    ->ArgNames({"voices", "mode"})
    ->ArgsProduct({{64, 128, 256}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

// Unlike the benchmark above, this one never starts or selects voices itself: it sends note-ons to
// the layer once, then times blocks without events. Each of the two keygroups has its own player
// with its own load of the file.
void BM_KeygroupSampleVoices(benchmark::State& state)
{
    const auto voiceCount = static_cast<std::uint32_t>(state.range(0));
    const ToneFile tone;

    auto layer = std::make_shared<qel::Layer>(qel::String("Layer"));
    for (int k = 0; k < 2; ++k)
    {
        auto keygroup = std::make_shared<qel::Keygroup>(qel::String());
        layer->AddKeygroup(keygroup);
        auto player = std::make_shared<qel::SamplePlayer>();
        player->SetInterpolationMode(static_cast<std::int32_t>(state.range(1)));
        if (! player->LoadSample(tone.GetPath()))
        {
            state.SkipWithError("the sample did not load");
            return;
        }
        keygroup->AddOscillator(player);
    }

    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[] = {left.data(), right.data()};
    qel::Bus output(qel::ChannelSetType::Stereo, blockFrames, channels);
    output.SetBuffers(channels);
    qel::RenderContext context;
    context.SetSampleRate(outputRate);
    // Prepare comes after the keygroups and their players have been added, so the whole tree is in
    // place when block size and rate arrive.
    layer->Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
    layer->InitOutputBus(0, &output);

    // Renders one block. The output's buffers and silent flag are set anew each time, so no block
    // starts from the state the previous one left.
    auto renderBlock = [&](bool withNotes)
    {
        output.SetBuffers(channels);
        output.SetSilent(true);
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        if (withNotes)
        {
            // Each key sounds in both keygroups: one voice per keygroup.
            events.reserve(voiceCount / 2 + 1);
            // Half as many notes as voices are sent. At 256 voices that is 128 notes on keys 0 to
            // 127, so the modulo repeats no key for the registered counts.
            for (std::uint32_t v = 0; v < voiceCount / 2; ++v)
            {
                qel::RenderEvent note;
                note.type = qel::EventType::NoteOn;
                note.data1 = static_cast<int>(v % 128);
                note.data2 = 100;
                note.vol = 1.0f;
                events.push_back(note);
            }
        }
        layer->ProcessEvents(context, events, blockFrames);
        layer->Render(context, blockFrames);
        context.BeginBlock(blockFrames);
    };
    // The notes start in this untimed block. No note-off follows, so the looped sample can go on
    // sounding through the measured blocks.
    renderBlock(true);

    // Counts the voices really running after the first block. The rate is based on this number,
    // not on the requested one, so voices that did not start or have already ended do not inflate
    // the result.
    std::uint32_t sounding = 0;
    for (const auto& voice : layer->GetVoices())
        if (! voice.context->IsFinished())
            ++sounding;
    state.counters["voices"] = static_cast<double>(sounding);

    for (auto _ : state)
    {
        renderBlock(false);
        benchmark::DoNotOptimize(left.data());
    }
    // Detached before returning, because output is destroyed before the layer that was given its
    // address.
    layer->InitOutputBus(0, nullptr);
    ReportVoices(state, sounding);
}
BENCHMARK(BM_KeygroupSampleVoices)
    ->ArgNames({"voices", "mode"})
    ->ArgsProduct({{64, 128, 256}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
