// Synthesis voices against sampled voices in the same run: 16 voices of the oscillator and 16
// SamplePlayer voices (the tone WAV, four-point interpolation, as the piano's zones play) render
// block by block in turn through the oscillator base at 48 kHz in blocks of 256 frames, each
// timed on the thread's CPU clock. "ns_per_voice_sample" is the synthesis voice's CPU time per
// output frame; "x_sampled_voice" its ratio to the sampled voice's.
//
// BM_StackVoice/N: the Analog Stack with N generators (saws, detuned and panned apart; N = 1 and 8
// should cost linearly). BM_NoiseVoice/T: the Noise oscillator, mono, NoiseType T (0 Band ...
// 14 Velvet), Value 0.5. BM_OrganVoice/N: the Organ with its first N drawbars out, percussion off.

#include "SampleToneFile.h"

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/MinBlepGeneratorStack.h"
#include "engine/oscillators/synth/NoiseOscillator.h"
#include "engine/oscillators/synth/Organ.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace oscillator_bench;

constexpr std::uint32_t benchVoices = 16;

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** Voices of one oscillator on their own bus and context, started on keys 48 to 63. */
class VoiceSet
{
public:
    VoiceSet(qel::Oscillator& oscillator, qel::ChannelSetType layout)
        : osc(oscillator), storage(qel::GetChannelCount(layout), std::vector<float>(blockFrames))
    {
        for (auto& channel : storage)
            pointers.push_back(channel.data());
        bus = std::make_unique<qel::Bus>(layout, blockFrames, pointers.data());
        osc.Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(outputRate);
        for (std::uint32_t v = 0; v < benchVoices; ++v)
        {
            voices.push_back(std::make_unique<qel::VoiceContext>());
            context.SetVoiceContext(voices.back().get());
            qel::RenderEvent note;
            note.type = qel::EventType::NoteOn;
            note.data1 = 48 + static_cast<int>(v);
            note.data2 = 100;
            osc.StartVoice(context, note);
        }
    }
    ~VoiceSet() { osc.SetOutputBus(0, nullptr); }

    /** One block of every voice; the thread's CPU seconds it took. */
    double RenderBlock()
    {
        const double start = ThreadSeconds();
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus->Allocate(blockFrames);
            osc.Render(context, blockFrames);
        }
        context.BeginBlock(blockFrames);
        benchmark::DoNotOptimize(storage[0].data());
        return ThreadSeconds() - start;
    }

private:
    qel::Oscillator& osc;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::unique_ptr<qel::Bus> bus;
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
};

/** Renders the synthesis voices and the sampled voices in turn and reports both counters. */
void CompareWithSampledVoices(benchmark::State& state, qel::Oscillator& osc, qel::ChannelSetType layout)
{
    static const ToneFile tone;
    qel::SamplePlayer player;
    player.SetInterpolationMode(2);
    if (! player.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    VoiceSet sampled(player, qel::ChannelSetType::Stereo);
    VoiceSet synth(osc, layout);

    double sampledSeconds = 0.0;
    double synthSeconds = 0.0;
    for (auto _ : state)
    {
        sampledSeconds += sampled.RenderBlock();
        synthSeconds += synth.RenderBlock();
    }
    const double frames = static_cast<double>(state.iterations()) * blockFrames * benchVoices;
    state.counters["ns_per_voice_sample"] = 1e9 * synthSeconds / frames;
    state.counters["x_sampled_voice"] = sampledSeconds > 0.0 ? synthSeconds / sampledSeconds : 0.0;
}

void BM_StackVoice(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    qel::MinBlepGeneratorStack osc;
    const auto& ids = qel::MinBlepGeneratorStack::ParameterIds::Get();
    for (int k = 0; k < count; ++k)
    {
        osc.SetBoolParameter(ids.bypass[k], false);
        osc.SetIntParameter(ids.waveform[k], 1);
        osc.SetIntParameter(ids.fineTune[k], 3 * k - 10);
        osc.SetFloatParameter(ids.pan[k], -0.8f + 0.2f * static_cast<float>(k));
    }
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Stereo);
}
BENCHMARK(BM_StackVoice)->ArgName("generators")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_NoiseVoice(benchmark::State& state)
{
    qel::NoiseOscillator osc;
    const auto& ids = qel::NoiseOscillator::ParameterIds::Get();
    osc.SetIntParameter(ids.noiseType, static_cast<int>(state.range(0)));
    osc.SetFloatParameter(ids.value, 0.5f);
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Mono);
}
BENCHMARK(BM_NoiseVoice)->ArgName("type")->DenseRange(0, 14)->Unit(benchmark::kMicrosecond);

void BM_OrganVoice(benchmark::State& state)
{
    qel::Organ osc;
    const auto& ids = qel::Organ::ParameterIds::Get();
    for (int j = 0; j < qel::Organ::numDrawbars; ++j)
        osc.SetFloatParameter(ids.drawbarGain[j], j < state.range(0) ? 6.0f : 0.0f);
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Stereo);
}
BENCHMARK(BM_OrganVoice)->ArgName("drawbars")->Arg(1)->Arg(9)->Unit(benchmark::kMicrosecond);

} // namespace
