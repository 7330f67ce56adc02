// What a Stretch voice costs per block, against a sampled voice in the same run.
//
// BM_StretchVoices/stretch_x100:S: 32 stereo voices of the Stretch oscillator at stretch S / 100
// over the looped ten-second tone (analysed at load), and 32 voices of the sample player with
// four-point interpolation over the same file, as the sampled piano plays its notes; both through
// the oscillator base in blocks of 256 frames at 48 kHz, rendered in turn. The counters are the
// render thread's CPU time per voice-frame of each and their ratio ("stretch_to_sampled"; the
// goal is at most 4).

#include "SampleToneFile.h"

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/OmegaOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace
{
using namespace oscillator_bench;

constexpr int stretchBenchVoices = 32;

double StretchBenchThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/** Voices of one oscillator on their own bus, rendered block by block. */
struct StretchBenchVoices
{
    qel::Oscillator& osc;
    std::vector<float> left = std::vector<float>(blockFrames), right = std::vector<float>(blockFrames);
    float* channels[2] = {left.data(), right.data()};
    qel::Bus bus{qel::ChannelSetType::Stereo, blockFrames, channels};
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;

    explicit StretchBenchVoices(qel::Oscillator& oscillator) : osc(oscillator)
    {
        osc.Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
        osc.SetOutputBus(0, &bus);
        context.SetSampleRate(outputRate);
        for (int v = 0; v < stretchBenchVoices; ++v)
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

    ~StretchBenchVoices() { osc.SetOutputBus(0, nullptr); }

    void RenderBlock()
    {
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus.Allocate(blockFrames);
            osc.Render(context, blockFrames);
        }
        context.BeginBlock(blockFrames);
        benchmark::DoNotOptimize(left.data());
    }
};

void BM_StretchVoices(benchmark::State& state)
{
    const float stretch = static_cast<float>(state.range(0)) / 100.0f;
    const ToneFile tone;
    qel::OmegaOscillator omega;
    qel::SamplePlayer player;
    player.SetInterpolationMode(qel::SamplePlayer::best);
    if (! omega.LoadSample(tone.GetPath()) || ! player.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    omega.SetSyncToHost(false);

    StretchBenchVoices stretched(omega), sampled(player);
    stretched.RenderBlock(); // the voices take their engine voices and start positions
    for (auto& voice : stretched.voices)
        if (auto* s = static_cast<qel::OmegaOscillatorState*>(voice->FindElementState(omega)))
            s->tempoMultiplicator = 1.0f / stretch;
    stretched.RenderBlock();
    sampled.RenderBlock();

    double stretchSeconds = 0.0, sampledSeconds = 0.0;
    for (auto _ : state)
    {
        double start = StretchBenchThreadSeconds();
        stretched.RenderBlock();
        stretchSeconds += StretchBenchThreadSeconds() - start;
        start = StretchBenchThreadSeconds();
        sampled.RenderBlock();
        sampledSeconds += StretchBenchThreadSeconds() - start;
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * stretchBenchVoices * blockFrames;
    state.counters["stretch_ns_per_voice_frame"] = stretchSeconds / voiceFrames * 1e9;
    state.counters["sampled_ns_per_voice_frame"] = sampledSeconds / voiceFrames * 1e9;
    state.counters["stretch_to_sampled"] = sampledSeconds > 0.0 ? stretchSeconds / sampledSeconds : 0.0;
}
BENCHMARK(BM_StretchVoices)
    ->ArgName("stretch_x100")
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(400)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
