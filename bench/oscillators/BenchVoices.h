#pragma once

// Held voices of one oscillator rendered block by block on their own bus, timed on the thread's
// CPU clock, for the benchmarks that set an oscillator's voices against sampled voices.

#include "SampleToneFile.h"

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace oscillator_bench
{

inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** count voices of one oscillator on their own bus and context, started at velocity 100 on keys
    48 + v % 25 (48 to 72, then round again). */
class BenchVoices
{
public:
    BenchVoices(qel::Oscillator& oscillator, qel::ChannelSetType layout, int count)
        : osc(oscillator), storage(qel::GetChannelCount(layout), std::vector<float>(blockFrames))
    {
        for (auto& channel : storage)
            pointers.push_back(channel.data());
        bus = std::make_unique<qel::Bus>(layout, blockFrames, pointers.data());
        osc.Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(outputRate);
        for (int v = 0; v < count; ++v)
        {
            voices.push_back(std::make_unique<qel::VoiceContext>());
            context.SetVoiceContext(voices.back().get());
            qel::RenderEvent note;
            note.type = qel::EventType::NoteOn;
            note.data1 = 48 + v % 25;
            note.data2 = 100;
            osc.StartVoice(context, note);
        }
    }
    ~BenchVoices()
    {
        for (auto& voice : voices)
            voice->Release();
        osc.SetOutputBus(0, nullptr);
    }
    BenchVoices(const BenchVoices&) = delete;
    BenchVoices& operator=(const BenchVoices&) = delete;

    /** One block of every voice; the thread's CPU seconds it took. */
    double RenderBlock()
    {
        const double start = ThreadCpuSeconds();
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus->Allocate(blockFrames);
            osc.Render(context, blockFrames);
        }
        context.BeginBlock(blockFrames);
        benchmark::DoNotOptimize(storage[0].data());
        return ThreadCpuSeconds() - start;
    }

    [[nodiscard]] const std::vector<std::unique_ptr<qel::VoiceContext>>& GetVoices() const { return voices; }

private:
    qel::Oscillator& osc;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::unique_ptr<qel::Bus> bus;
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
};

/** Renders 16 voices of osc (on a bus of layout) and 16 SamplePlayer voices of the tone WAV with
    four-point interpolation in turn, each block timed on its own. Reports "ns_per_voice_sample",
    the oscillator voice's CPU time per output frame, and "x_sampled_voice", its ratio to the
    sampled voice's. */
inline void CompareWithSampledVoices(benchmark::State& state, qel::Oscillator& osc, qel::ChannelSetType layout)
{
    constexpr int voiceCount = 16;
    static const ToneFile tone;
    qel::SamplePlayer player;
    player.SetInterpolationMode(2);
    if (! player.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    BenchVoices sampled(player, qel::ChannelSetType::Stereo, voiceCount);
    BenchVoices synth(osc, layout, voiceCount);

    double sampledSeconds = 0.0;
    double synthSeconds = 0.0;
    for (auto _ : state)
    {
        sampledSeconds += sampled.RenderBlock();
        synthSeconds += synth.RenderBlock();
    }
    const double frames = static_cast<double>(state.iterations()) * blockFrames * voiceCount;
    state.counters["ns_per_voice_sample"] = 1e9 * synthSeconds / frames;
    state.counters["x_sampled_voice"] = sampledSeconds > 0.0 ? synthSeconds / sampledSeconds : 0.0;
}

} // namespace oscillator_bench
