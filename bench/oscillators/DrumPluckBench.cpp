// What a synthesis voice costs against a sampled voice, both through the oscillator base (sub-blocks
// of 32 frames, pitch, gain) in the same run, block by block in turn, so that a machine whose speed
// drifts changes both alike. The sampled voice is the piano's: a 24-bit stereo 48 kHz sample in
// memory read with four-point interpolation a few semitones off its own pitch. Denormals are
// flushed to zero, as the plugin's render does.
//
// BM_DrumVoice: a Drum hit (pulse tone swept an octave down in 50 ms, band-passed noise, EQ boost and some
// distortion) with decays long enough to sound through the run.
// BM_PluckVoice/rate: a two-string Pluck voice in Beating coupling with decay stretching, at 48 and
// 96 kHz (the sampled voice at the same output rate).
// BM_PluckStrings/framesOnly: the string model alone, its group form (0) and its frame loop (1).
//
// Counters: "voice_ns_per_frame" the synthesis voice's CPU time per voice-frame,
// "sampled_ns_per_frame" the sampled voice's, "voice_ratio" their quotient (goal: at most 1.5).

#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/PluckOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/PluckString.h"
#include "engine/oscillators/synth/DrumOscillator.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"
#include "foundation/FlushToZero.h"
#include "plugin/bus/Bus.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace
{

constexpr std::uint32_t synthBlock = 256;
constexpr std::uint32_t synthVoices = 16;
constexpr float sampledRate = 48000.0f;
constexpr std::uint32_t sampledFrames = 10 * 48000;

double SynthThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** A temporary 24-bit stereo WAV of a decaying tone, removed with the object. */
class SampledTone
{
public:
    SampledTone()
        : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("qel-synth-bench", ".wav"))
    {
        qel::VFSHolder::GetInstance().MountNativeRoot();
        qel::InstallSampleReaderHooks();
        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(sampledFrames);
        properties.SetBitsPerSample(24);
        properties.SetSampleRate(sampledRate);
        std::vector<float> values(static_cast<std::size_t>(sampledFrames) * 2);
        for (std::uint32_t k = 0; k < sampledFrames; ++k)
            for (std::uint32_t c = 0; c < 2; ++c)
            {
                const double t = k / static_cast<double>(sampledRate);
                values[k * 2 + c] =
                    static_cast<float>(0.4 * std::exp(-0.3 * t) * std::sin(6.283185307179586 * 220.0 * t + c));
            }
        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat, qel::SampleWriter::Options());
            writer->WriteHeader(properties);
            writer->WriteFrames(values.data(), values.size(), 0);
            writer->Finish();
        }
        file.replaceWithData(memory.getData(), memory.getDataSize());
    }
    ~SampledTone() { file.deleteFile(); }

    [[nodiscard]] qel::Path GetPath() const { return qel::Path(qel::String(file.getFullPathName())); }

private:
    juce::File file;
};

/** Voices of one oscillator rendered block by block into a stereo bus of its own. */
class VoiceSet
{
public:
    VoiceSet(qel::Oscillator& oscillator, float rate)
        : osc(oscillator), left(synthBlock), right(synthBlock), bus(qel::ChannelSetType::Stereo, synthBlock, channels)
    {
        osc.Prepare(static_cast<std::uint16_t>(synthBlock), rate);
        osc.SetOutputBus(0, &bus);
        context.SetSampleRate(rate);
        for (std::uint32_t v = 0; v < synthVoices; ++v)
        {
            voices.push_back(std::make_unique<qel::VoiceContext>());
            qel::RenderEvent note;
            note.type = qel::EventType::NoteOn;
            note.data1 = 48 + static_cast<int>(v % 13);
            note.data2 = 100;
            voices.back()->SetTriggerEvent(note);
            context.SetVoiceContext(voices.back().get());
            osc.StartVoice(context, note);
        }
        RenderBlock(); // the voices' first blocks set them up
    }

    ~VoiceSet() { osc.SetOutputBus(0, nullptr); }

    /** CPU seconds of one block of every voice. */
    double RenderBlock()
    {
        const double start = SynthThreadSeconds();
        for (auto& voice : voices)
        {
            context.SetVoiceContext(voice.get());
            bus.Allocate(synthBlock);
            osc.Render(context, synthBlock);
        }
        context.BeginBlock(synthBlock);
        benchmark::DoNotOptimize(left.data());
        return SynthThreadSeconds() - start;
    }

private:
    qel::Oscillator& osc;
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2]{left.data(), right.data()};
    qel::Bus bus;
    qel::RenderContext context;
    std::vector<std::unique_ptr<qel::VoiceContext>> voices;
};

void CompareWithSampled(benchmark::State& state, qel::Oscillator& synth, float rate)
{
    // As on the plugin's audio thread: denormals count as zero.
    const qel::ScopedFlushToZero flushToZero;
    static const SampledTone tone;
    qel::SamplePlayer player;
    player.SetAllowStreaming(false);
    player.SetInterpolationMode(2);
    if (! player.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    VoiceSet sampled(player, rate);
    VoiceSet voices(synth, rate);
    double synthSeconds = 0.0;
    double sampledSeconds = 0.0;
    for (auto _ : state)
    {
        sampledSeconds += sampled.RenderBlock();
        synthSeconds += voices.RenderBlock();
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * synthVoices * synthBlock;
    state.counters["voice_ns_per_frame"] = synthSeconds / voiceFrames * 1e9;
    state.counters["sampled_ns_per_frame"] = sampledSeconds / voiceFrames * 1e9;
    state.counters["voice_ratio"] = synthSeconds / sampledSeconds;
}

void BM_DrumVoice(benchmark::State& state)
{
    const auto& ids = qel::DrumOscillator::ParameterIds::Get();
    qel::DrumOscillator drum;
    drum.SetIntParameter(ids.waveform, 3);
    drum.SetFloatParameter(ids.pitchModAmount, 12.0f);
    drum.SetFloatParameter(ids.pitchModRate, 20.0f);
    drum.SetIntParameter(ids.noiseFilterMode, 1);
    drum.SetFloatParameter(ids.eqGain, 6.0f);
    drum.SetFloatParameter(ids.distortion, 0.1f);
    drum.SetFloatParameter(ids.oscDecay, 10.0f);
    drum.SetFloatParameter(ids.noiseDecay, 10.0f);
    CompareWithSampled(state, drum, 48000.0f);
}
BENCHMARK(BM_DrumVoice)->Iterations(1500)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_PluckVoice(benchmark::State& state)
{
    const auto& ids = qel::PluckOscillator::ParameterIds::Get();
    qel::PluckOscillator pluck;
    pluck.SetIntParameter(ids.numStrings, 2);
    pluck.SetIntParameter(ids.couplingMode, 6);
    pluck.SetBoolParameter(ids.stretch, true);
    pluck.SetFloatParameter(ids.noiseVolume, 0.2f);
    CompareWithSampled(state, pluck, static_cast<float>(state.range(0)));
}
/** The string model alone (two strings in Beating coupling with decay stretching, 220 Hz, chunks of
    32 as the oscillator base gives them): its group form against the frame loop it is checked
    against. Counter "time_per_frame". */
void BM_PluckStrings(benchmark::State& state)
{
    const qel::ScopedFlushToZero flushToZero;
    constexpr float rate = 48000.0f;
    std::vector<float> memory(qel::PluckStringModel::MemoryFloats(rate));
    qel::PluckStringModel model;
    model.AttachMemory(memory.data(), rate);
    model.random.Seed(1);
    model.framesOnly = state.range(0) != 0;
    model.numStrings = 2;
    model.couplingMode = 6;
    model.stretch = true;
    model.noiseVolume = 0.2f;
    model.SetFrequency(220.0f);
    model.Begin(0.0f);
    float left[32] {};
    float right[32] {};
    float* channels[2] = {left, right};
    constexpr std::uint32_t chunks = 64;
    for (auto _ : state)
        for (std::uint32_t k = 0; k < chunks; ++k)
        {
            std::fill(left, left + 32, 0.0f);
            model.RenderStrings(channels, 32, 1, 1);
            benchmark::DoNotOptimize(left[0]);
        }
    state.counters["time_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * chunks * 32,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PluckStrings)->ArgName("framesOnly")->Arg(0)->Arg(1);

BENCHMARK(BM_PluckVoice)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(96000)
    ->Iterations(1500)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
