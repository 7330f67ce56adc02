// Wavetable voices against sampled voices in the same run: 16 voices of the Wavetable oscillator
// (the built-in sine table, keys 48 to 63) and 16 SamplePlayer voices (the tone WAV, four-point
// interpolation, as the piano's zones play) render block by block in turn through the oscillator
// base at 48 kHz in blocks of 256 frames, each timed on the thread's CPU clock.
// "ns_per_voice_sample" is the wavetable voice's CPU time per output frame; "x_sampled_voice" its
// ratio to the sampled voice's.
//
// BM_WavetableVoice/copies:N/fm:F/bend:B: N unison copies (detuned; 8 copies in stereo with Hard
// spread), the sine phase modulator on for F = 1 (harmonic ratio 12, depth 0.3), the default
// phase distortion ("Bend+") at amount 0.3 for B = 1 and at its default 0 (no bend) for B = 0.

#include "SampleToneFile.h"

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/WaveTableOscillator.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace wavetable_bench
{
using namespace oscillator_bench;

constexpr std::uint32_t voiceCount = 16;

double CpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** Voices of one oscillator on their own bus and context, started on keys 48 to 63. */
class Voices
{
public:
    Voices(qel::Oscillator& oscillator, qel::ChannelSetType layout)
        : osc(oscillator), storage(qel::GetChannelCount(layout), std::vector<float>(blockFrames))
    {
        for (auto& channel : storage)
            pointers.push_back(channel.data());
        bus = std::make_unique<qel::Bus>(layout, blockFrames, pointers.data());
        osc.Prepare(static_cast<std::uint16_t>(blockFrames), outputRate);
        osc.SetOutputBus(0, bus.get());
        context.SetSampleRate(outputRate);
        for (std::uint32_t v = 0; v < voiceCount; ++v)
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
    ~Voices()
    {
        for (auto& voice : voices)
            voice->Release();
        osc.SetOutputBus(0, nullptr);
    }

    double RenderBlock()
    {
        const double start = CpuSeconds();
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus->Allocate(blockFrames);
            osc.Render(context, blockFrames);
        }
        context.BeginBlock(blockFrames);
        benchmark::DoNotOptimize(storage[0].data());
        return CpuSeconds() - start;
    }

private:
    qel::Oscillator& osc;
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    std::unique_ptr<qel::Bus> bus;
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
};

void BM_WavetableVoice(benchmark::State& state)
{
    const auto copies = static_cast<int>(state.range(0));
    const bool fm = state.range(1) != 0;
    const float bend = state.range(2) != 0 ? 0.3f : 0.0f;
    static const ToneFile tone;
    qel::SamplePlayer player;
    player.SetInterpolationMode(2);
    if (! player.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }

    const auto& ids = qel::WaveTableOscillator::ParameterIds::Get();
    qel::WaveTableOscillator osc("sine");
    osc.SetIntParameter(ids.numOscs, copies);
    osc.SetFloatParameter(ids.spread, 0.3f);
    osc.SetFloatParameter(ids.phaseDistortionAmount, bend);
    osc.SetBoolParameter(ids.enableFm, fm);
    osc.SetFloatParameter(ids.fmRatio, 12.0f);
    osc.SetFloatParameter(ids.fmDepth, 0.3f);
    const bool stereo = copies > 1;
    osc.SetBoolParameter(ids.stereo, stereo);

    Voices sampled(player, qel::ChannelSetType::Stereo);
    Voices synth(osc, stereo ? qel::ChannelSetType::Stereo : qel::ChannelSetType::Mono);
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
BENCHMARK(BM_WavetableVoice)
    ->ArgNames({ "copies", "fm", "bend" })
    ->Args({ 1, 0, 0 })
    ->Args({ 1, 0, 1 })
    ->Args({ 1, 1, 1 })
    ->Args({ 8, 1, 1 })
    ->Unit(benchmark::kMicrosecond);

} // namespace wavetable_bench
