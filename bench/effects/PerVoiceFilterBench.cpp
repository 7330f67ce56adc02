// What a per-voice 12 dB low-pass, chorus, flanger or ensemble adds to a sampled voice. One program of 11 key zones of
// generated 24-bit stereo 48 kHz samples (a DAHDSR on each keygroup's Gain, four-point
// interpolation), 64 held voices, blocks of 256 frames through the plugin interface; the same
// program with a key-tracked "LowPass 12" (or a "Chorus", "Flanger", "Ensemble") inserted in every keygroup (so in every voice). Both
// render in one run, block by block in turn, and "filter_share_percent" is the added CPU time
// over the bare voices' (budget: 25 %, "over_budget" 1 past it).

#include "InstrumentBenchPlugin.h"
#include "PianoBenchProgram.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t voiceRate = 48000;
constexpr std::uint32_t voiceBlock = 256;
constexpr int voiceCount = 64;
constexpr int voiceZones = 11;

double VoiceThreadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** A decaying tone a zone, eight semitones apart. */
float VoiceTone(int zone, std::uint32_t c, double t)
{
    const double frequency = 55.0 * std::pow(2.0, zone * 8 / 12.0);
    return static_cast<float>(0.4 * std::exp(-0.3 * t) * std::sin(6.283185307179586 * frequency * t + c));
}

std::string VoiceProgramXml(const std::vector<std::string>& paths, const std::string& inserts)
{
    std::string keygroups;
    for (int zone = 0; zone < voiceZones; ++zone)
    {
        const int lowKey = 21 + zone * 88 / voiceZones;
        const int highKey = 21 + (zone + 1) * 88 / voiceZones - 1;
        keygroups += "<Keygroup LowKey=\"" + std::to_string(lowKey) + "\" HighKey=\"" + std::to_string(highKey) +
                     "\" LowVelocity=\"1\" HighVelocity=\"127\"><ControlSignalSources><DAHDSR Name=\"Amp. Env\" "
                     "AttackTime=\"0.002\" DecayTime=\"30\" SustainLevel=\"0.5\" ReleaseTime=\"0.3\"/>"
                     "</ControlSignalSources><Connections><SignalConnection Name=\"Env\" Ratio=\"1\" "
                     "Source=\"Amp. Env\" Destination=\"Gain\" Mapper=\"\" ConnectionMode=\"0\" Bypass=\"0\" "
                     "Inverted=\"0\"/></Connections>";
        keygroups += inserts;
        keygroups += "<Oscillators><SamplePlayer SamplePath=\"" + paths[std::size_t(zone)] + "\" BaseNote=\"" +
                     std::to_string((lowKey + highKey) / 2) + "\" InterpolationMode=\"2\"/></Oscillators></Keygroup>";
    }
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\"><Program Name=\"Voices\" Polyphony=\"1024\"><Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

/** The bare program and the one with the insert in every keygroup, rendered in turn. */
void RunPerVoiceInsert(benchmark::State& state, const std::string& insert)
{
    static const bool registered = [] {
        instrument_bench::RegisterInstrumentTypes();
        qel::RegisterBuiltInElementTypes({ &qel::RegisterFilterElementTypes, &qel::RegisterModulationEffectTypes });
        return true;
    }();
    (void)registered;
    static instrument_bench::PianoSamples samples("qel-voice-filter", voiceZones, 5 * voiceRate, &VoiceTone);
    instrument_bench::InstrumentPlugin bare, filtered;
    for (auto* plugin : { &bare, &filtered })
    {
        plugin->Prepare(voiceRate, voiceBlock);
        if (! plugin->Load(VoiceProgramXml(samples.paths, plugin == &filtered ? "<Inserts>" + insert + "</Inserts>" : "")))
        {
            state.SkipWithError("the program did not load");
            return;
        }
        for (int v = 0; v < voiceCount; ++v)
        {
            plugin->onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(21 + (v * 11) % 88), 100, v % 64);
            if (v % 64 == 63)
                plugin->RenderBlock();
        }
        if (plugin->GetFirstLayer()->GetActiveVoiceCount() != static_cast<std::uint32_t>(voiceCount))
        {
            state.SkipWithError("the notes did not start every voice");
            return;
        }
    }
    double bareSeconds = 0.0, filteredSeconds = 0.0;
    for (auto _ : state)
    {
        double start = VoiceThreadSeconds();
        bare.RenderBlock();
        bareSeconds += VoiceThreadSeconds() - start;
        start = VoiceThreadSeconds();
        filtered.RenderBlock();
        filteredSeconds += VoiceThreadSeconds() - start;
        benchmark::DoNotOptimize(filtered.GetOutput());
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * voiceCount * voiceBlock;
    const double share = (filteredSeconds - bareSeconds) / bareSeconds * 100.0;
    state.counters["voice_ns_per_frame"] = bareSeconds / voiceFrames * 1e9;
    state.counters["filtered_voice_ns_per_frame"] = filteredSeconds / voiceFrames * 1e9;
    state.counters["filter_share_percent"] = share;
    state.counters["over_budget"] = share > 25.0 ? 1.0 : 0.0;
}

void BM_PerVoiceLowPass12(benchmark::State& state)
{
    RunPerVoiceInsert(state, "<IIRLFOFilter Freq=\"2000\" Q=\"0.4\" KeyTracking=\"1\"/>");
}
BENCHMARK(BM_PerVoiceLowPass12)->Iterations(600)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_PerVoiceChorus(benchmark::State& state)
{
    RunPerVoiceInsert(state, "<Chorus Speed=\"0.8\" DelayTime=\"0.3\" Depth=\"0.7\" Mix=\"1\"/>");
}
BENCHMARK(BM_PerVoiceChorus)->Iterations(600)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_PerVoiceFlanger(benchmark::State& state)
{
    RunPerVoiceInsert(state, "<Flanger Speed=\"0.8\" Feedback=\"0.7\" DelayTime=\"0.3\" Depth=\"0.5\" Mix=\"1\"/>");
}
BENCHMARK(BM_PerVoiceFlanger)->Iterations(600)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_PerVoiceEnsemble(benchmark::State& state)
{
    RunPerVoiceInsert(state, "<Ensemble Mode=\"2\" Tone=\"6000\" Mix=\"1\"/>");
}
BENCHMARK(BM_PerVoiceEnsemble)->Iterations(600)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace
