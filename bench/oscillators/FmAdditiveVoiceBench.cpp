// The FM and Additive voices against the sampled piano voice, in one run. Two programs of 11 key
// zones with a DAHDSR on each keygroup's Gain: one plays the generated 24-bit stereo 48 kHz piano
// samples (four-point interpolation, as bench/instrument's piano), the other the synthesis
// oscillator in each keygroup instead. 64 held voices each, blocks of 256 frames through the
// plugin interface, rendered block by block in turn on the thread's CPU clock.
// "ns_per_voice_frame" is the synthesis voice's CPU time per voice and frame, "x_sampled_voice"
// its ratio to the sampled voice's (goals: FM at most 1.5, Additive of 256 partials at most 8).
//
// BM_FmVoiceWithFeedback: four operators in a chain (topology 0), D feeding back 0.5.
// BM_FmOperators/feedback:F: the same FM oscillator alone, outside a keygroup (16 voices on its
// own mono bus against 16 sampled voices, as bench/oscillators/SynthVoiceBench.cpp), with D's
// feedback F/10: the operators' own cost, without the keygroup's voice work.
// BM_AdditiveVoice/copies:N: N unison copies of 256 partials each (keys 21 to 44, so every
// partial lies below Nyquist), detuned 12 cents.

#include "BenchVoices.h"
#include "InstrumentBenchPlugin.h"
#include "PianoBenchProgram.h"

#include "engine/oscillators/synth/FmOscillator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t synthRate = 48000;
constexpr std::uint32_t synthBlock = 256;
constexpr int synthVoices = 64;
constexpr int synthZones = 11;

double SynthThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** Eleven zones over the keyboard, each holding the oscillator of zone (its XML). */
std::string ZonesProgramXml(const std::function<std::string(int zone, int baseNote)>& oscillatorOf)
{
    std::string keygroups;
    for (int zone = 0; zone < synthZones; ++zone)
    {
        const int lowKey = 21 + zone * 88 / synthZones;
        const int highKey = 21 + (zone + 1) * 88 / synthZones - 1;
        keygroups += "<Keygroup LowKey=\"" + std::to_string(lowKey) + "\" HighKey=\"" + std::to_string(highKey) +
                     "\" LowVelocity=\"1\" HighVelocity=\"127\"><ControlSignalSources><DAHDSR Name=\"Amp. Env\" "
                     "AttackTime=\"0.002\" DecayTime=\"30\" SustainLevel=\"0.5\" ReleaseTime=\"0.3\"/>"
                     "</ControlSignalSources><Connections><SignalConnection Name=\"Env\" Ratio=\"1\" "
                     "Source=\"Amp. Env\" Destination=\"Gain\" Mapper=\"\" ConnectionMode=\"0\" Bypass=\"0\" "
                     "Inverted=\"0\"/></Connections><Oscillators>" +
                     oscillatorOf(zone, (lowKey + highKey) / 2) + "</Oscillators></Keygroup>";
    }
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\"><Program Name=\"Voices\" Polyphony=\"1024\"><Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

/** The sampled program and the synthesis one, each with its 64 voices held on keyOf(v), rendered
    in turn; reports the synthesis voice's cost and its ratio to the sampled voice's. */
void CompareWithSampledPiano(benchmark::State& state, const std::string& oscillatorXml,
                             const std::function<int(int)>& keyOf)
{
    static const instrument_bench::PianoSamples samples("qel-synth-voices", synthZones, 5 * synthRate);
    const std::string sampledXml = ZonesProgramXml(
        [](int zone, int baseNote)
        {
            return "<SamplePlayer SamplePath=\"" + samples.paths[static_cast<std::size_t>(zone)] + "\" BaseNote=\"" +
                   std::to_string(baseNote) + "\" InterpolationMode=\"2\"/>";
        });
    const std::string synthXml = ZonesProgramXml([&](int, int) { return oscillatorXml; });

    instrument_bench::InstrumentPlugin sampled, synth;
    for (auto* plugin : {&sampled, &synth})
    {
        plugin->Prepare(synthRate, synthBlock);
        if (! plugin->Load(plugin == &sampled ? sampledXml : synthXml))
        {
            state.SkipWithError("the program did not load");
            return;
        }
        for (int v = 0; v < synthVoices; ++v)
            plugin->onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(keyOf(v)), 100, v);
        plugin->RenderBlock();
        if (plugin->GetFirstLayer()->GetActiveVoiceCount() != static_cast<std::uint32_t>(synthVoices))
        {
            state.SkipWithError("the notes did not start every voice");
            return;
        }
    }

    double sampledSeconds = 0.0;
    double synthSeconds = 0.0;
    for (auto _ : state)
    {
        double start = SynthThreadSeconds();
        sampled.RenderBlock();
        sampledSeconds += SynthThreadSeconds() - start;
        start = SynthThreadSeconds();
        synth.RenderBlock();
        synthSeconds += SynthThreadSeconds() - start;
        benchmark::DoNotOptimize(synth.GetOutput());
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * synthVoices * synthBlock;
    state.counters["ns_per_voice_frame"] = 1e9 * synthSeconds / voiceFrames;
    state.counters["sampled_ns_per_voice_frame"] = 1e9 * sampledSeconds / voiceFrames;
    state.counters["x_sampled_voice"] = sampledSeconds > 0.0 ? synthSeconds / sampledSeconds : 0.0;
}

void BM_FmVoiceWithFeedback(benchmark::State& state)
{
    CompareWithSampledPiano(state,
                            "<FmOscillator FmOscillatorVersion=\"1\" Topology=\"0\" RatioB=\"2\" RatioC=\"3\" "
                            "LevelB=\"1.5\" LevelC=\"0.8\" LevelD=\"0.5\" Feedback=\"0.5\"/>",
                            [](int v) { return 21 + (v * 11) % 88; });
}
BENCHMARK(BM_FmVoiceWithFeedback)
    ->Iterations(400)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_FmOperators(benchmark::State& state)
{
    qel::FmOscillator osc;
    const auto& ids = qel::FmOscillator::ParameterIds::Get();
    osc.SetIntParameter(ids.topology, 0);
    osc.SetFloatParameter(ids.ratio[1], 2.0f);
    osc.SetFloatParameter(ids.ratio[2], 3.0f);
    osc.SetFloatParameter(ids.level[1], 1.5f);
    osc.SetFloatParameter(ids.level[2], 0.8f);
    osc.SetFloatParameter(ids.level[3], 0.5f);
    osc.SetFloatParameter(ids.feedback, 0.1f * static_cast<float>(state.range(0)));
    oscillator_bench::CompareWithSampledVoices(state, osc, qel::ChannelSetType::Mono);
}
BENCHMARK(BM_FmOperators)
    ->ArgName("feedback")
    ->Arg(0)
    ->Arg(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_AdditiveVoice(benchmark::State& state)
{
    CompareWithSampledPiano(state,
                            "<Additive NumVoices=\"" + std::to_string(state.range(0)) +
                                "\" MaxHarmonics=\"256\" Detune=\"12\" Slope=\"0.2\"/>",
                            [](int v) { return 21 + v % 24; });
}
BENCHMARK(BM_AdditiveVoice)
    ->ArgName("copies")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(100)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
