// Loop slicer voices against sample player voices in the same run, on the same ten-second stereo
// tone: 64 voices each, blocks of 256 frames rendered alternately, so both see the same machine
// state. The slicer plays in loop mode with its user envelope on, its voices at mixed tempo
// multipliers. Counters: "slicer_us" and "player_us" per block of 64 voices, and "ratio", the
// slicer's cost over the player's.

#include "SampleToneFile.h"

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/RavoDadOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
using namespace oscillator_bench;

/** One oscillator's voices on a stereo bus of its own. */
struct BenchVoices
{
    BenchVoices(qel::Oscillator& oscillator, std::uint32_t count) : osc(oscillator), left(blockFrames), right(blockFrames)
    {
        channels[0] = left.data();
        channels[1] = right.data();
        bus = std::make_unique<qel::Bus>(qel::ChannelSetType::Stereo, blockFrames, channels);
        osc.Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(outputRate);
        context.GetMusicalContext().tempo = 120.0f;
        for (std::uint32_t v = 0; v < count; ++v)
        {
            voices.push_back(std::make_unique<qel::VoiceContext>());
            context.SetVoiceContext(voices.back().get());
            qel::RenderEvent note;
            note.type = qel::EventType::NoteOn;
            note.data1 = 48 + static_cast<int>(v % 25);
            note.data2 = 100;
            osc.StartVoice(context, note);
        }
    }
    ~BenchVoices() { osc.SetOutputBus(0, nullptr); }

    double RenderBlockMicroseconds()
    {
        const auto start = std::chrono::steady_clock::now();
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus->Allocate(blockFrames);
            osc.Render(context, blockFrames);
        }
        context.BeginBlock(blockFrames);
        benchmark::DoNotOptimize(left.data());
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

    qel::Oscillator& osc;
    std::vector<float> left, right;
    float* channels[2] = {};
    std::unique_ptr<qel::Bus> bus;
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
};

void BM_SlicerVoiceAgainstSamplePlayer(benchmark::State& state)
{
    constexpr std::uint32_t voiceCount = 64;
    const ToneFile tone;
    qel::SamplePlayer player;
    player.SetInterpolationMode(1);
    qel::RavoDadOscillator slicer;
    if (! player.LoadSample(tone.GetPath()) || ! slicer.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    slicer.SetEnableEnvelope(true);
    slicer.SetAttack(2.0f);
    slicer.SetDecay(0.5f);
    slicer.SetSustain(0.6f);

    BenchVoices players(player, voiceCount);
    BenchVoices slicers(slicer, voiceCount);
    for (std::uint32_t v = 0; v < voiceCount; ++v)
    {
        slicers.context.SetVoiceContext(slicers.voices[v].get());
        if (auto* voice = static_cast<qel::RavoDadOscillatorState*>(slicers.voices[v]->FindElementState(slicer)))
            voice->tempoMultiplicator = 0.5f + 0.025f * static_cast<float>(v);
    }

    double slicerTime = 0.0, playerTime = 0.0;
    for (auto _ : state)
    {
        slicerTime += slicers.RenderBlockMicroseconds();
        playerTime += players.RenderBlockMicroseconds();
    }
    const auto blocks = static_cast<double>(state.iterations());
    state.counters["slicer_us"] = slicerTime / blocks;
    state.counters["player_us"] = playerTime / blocks;
    state.counters["ratio"] = playerTime > 0.0 ? slicerTime / playerTime : 0.0;
}
BENCHMARK(BM_SlicerVoiceAgainstSamplePlayer)->Unit(benchmark::kMicrosecond);

} // namespace
