// The whole instrument rendering many simultaneous stereo sample voices at 48 kHz, through the
// plugin interface as a host drives it: a program loaded through the plugin's state call, held
// notes spread over two octaves, blocks of 256 frames. The counter "voices_rt" is (voices x seconds
// of audio rendered) per second of CPU: how many such voices one core keeps up in real time.
//
// "BM_InstrumentShortNotes": a storm of short notes: each block starts notes at even offsets and
// releases those started three blocks before, on keygroups with a 10 ms release on an envelope over
// their gain and the velocity on the player's gain, four-point interpolation. Voices start and end
// every block, and every note event cuts every playing voice's render at its frame, so the voices
// render in calls as short as the gaps between the notes. "notes_per_s" is the notes started per
// second of CPU (each note also renders its few blocks), "voices" the voices playing at the end.

#include "InstrumentBenchPlugin.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "engine/synth/SynthElementTypes.h"
#include "foundation/DefaultOutputStream.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "vfs/VFSHolder.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t outputRate = 48000;
constexpr std::uint32_t blockFrames = 256;
constexpr std::uint32_t sampleFrames = 480000; // ten seconds
constexpr std::uint32_t loopStart = 100000;
constexpr std::uint32_t loopEnd = 400000;

/** A ten-second 16-bit stereo tone, written once per process and removed at exit. */
struct ToneFile
{
    juce::File file;
    ~ToneFile() { file.deleteFile(); }
};

const std::string& ToneFilePath()
{
    static ToneFile tone;
    static const std::string path = [] {
        instrument_bench::RegisterInstrumentTypes();

        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(sampleFrames);
        properties.SetBitsPerSample(16);
        properties.SetSampleRate(static_cast<float>(outputRate));
        std::vector<float> values(static_cast<std::size_t>(sampleFrames) * 2);
        for (std::uint32_t k = 0; k < sampleFrames; ++k)
            for (std::uint32_t c = 0; c < 2; ++c)
                values[k * 2 + c] = 0.3f * static_cast<float>(std::sin(6.283185307179586 * 220.0 * k / outputRate + c));

        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat,
                                                    qel::SampleWriter::Options::WithPlaybackData());
            writer->WriteHeader(properties);
            writer->WriteFrames(values.data(), values.size(), 0);
            writer->Finish();
        }
        tone.file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                        .getNonexistentChildFile("qel-instrument-bench", ".wav");
        tone.file.replaceWithData(memory.getData(), memory.getDataSize());
        return tone.file.getFullPathName().toStdString();
    }();
    return path;
}

/** Engine > Synth > Part > Program > Layer > two keygroups (keys below and from 60), each with a
    SamplePlayer over the tone, looped. */
std::string StateXml(int interpolationMode)
{
    std::string keygroups;
    for (const auto& [low, high] : { std::pair { 0, 59 }, std::pair { 60, 127 } })
        keygroups += "<Keygroup LowKey=\"" + std::to_string(low) + "\" HighKey=\"" + std::to_string(high) +
                     "\"><Oscillators><SamplePlayer SamplePath=\"" + ToneFilePath() +
                     "\" InterpolationMode=\"" + std::to_string(interpolationMode) +
                     "\"><PlaybackOptions Start=\"0\" Stop=\"0\" PlayDirection=\"0\" PlayRelease=\"1\"><Loop Start=\"" +
                     std::to_string(loopStart) + "\" End=\"" + std::to_string(loopEnd) +
                     "\" Type=\"0\"/></PlaybackOptions></SamplePlayer></Oscillators></Keygroup>";
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\"><Program Name=\"Program\" Polyphony=\"1024\"><Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

/** As StateXml, four-point, with an envelope on each keygroup's Gain (10 ms release) and the
    voice's velocity on its player's Gain, as a sampled instrument is built. */
std::string ShortNoteStateXml()
{
    const auto route = [](const char* name, const char* source) {
        return std::string("<SignalConnection Name=\"") + name + "\" Ratio=\"1\" Source=\"" + source +
               "\" Destination=\"Gain\" Mapper=\"\" ConnectionMode=\"0\" Bypass=\"0\" Inverted=\"0\"/>";
    };
    std::string keygroups;
    for (const auto& [low, high] : { std::pair { 0, 59 }, std::pair { 60, 127 } })
        keygroups += "<Keygroup LowKey=\"" + std::to_string(low) + "\" HighKey=\"" + std::to_string(high) +
                     "\"><ControlSignalSources><DAHDSR Name=\"Amp. Env\" VelocityAmount=\"0\" Retrigger=\"1\" "
                     "DelayTime=\"0\" AttackTime=\"0.002\" AttackCurve=\"0\" HoldTime=\"0\" DecayTime=\"2\" "
                     "DecayCurve=\"0\" SustainLevel=\"0.5\" ReleaseTime=\"0.01\" ReleaseCurve=\"0\"/>"
                     "</ControlSignalSources><Connections>" +
                     route("Amp. Env on Gain", "Amp. Env") +
                     "</Connections><Oscillators><SamplePlayer SamplePath=\"" + ToneFilePath() +
                     "\" InterpolationMode=\"2\"><PlaybackOptions Start=\"0\" Stop=\"0\" PlayDirection=\"0\" "
                     "PlayRelease=\"1\"><Loop Start=\"" +
                     std::to_string(loopStart) + "\" End=\"" + std::to_string(loopEnd) +
                     "\" Type=\"0\"/></PlaybackOptions><Connections>" + route("Velocity on Gain", "@VoiceParam Velocity") +
                     "</Connections></SamplePlayer></Oscillators></Keygroup>";
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\"><Program Name=\"Program\" Polyphony=\"1024\"><Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

void BM_InstrumentShortNotes(benchmark::State& state)
{
    const auto notesPerBlock = static_cast<int>(state.range(0));
    constexpr int heldBlocks = 3;

    instrument_bench::InstrumentPlugin plugin;
    plugin.Prepare(outputRate, blockFrames);
    if (! plugin.Load(ShortNoteStateXml()))
    {
        state.SkipWithError("the program did not load");
        return;
    }

    // Keys 36..95 in turn, velocities varied; a key's note is released before it comes round again
    // (60 keys against notesPerBlock x heldBlocks notes held at once).
    std::int64_t started = 0;
    const auto key = [](std::int64_t note) { return static_cast<std::uint8_t>(36 + note % 60); };
    for (auto _ : state)
    {
        const std::uint32_t spacing = blockFrames / static_cast<std::uint32_t>(notesPerBlock);
        for (int n = 0; n < notesPerBlock; ++n)
        {
            const std::int64_t old = started - std::int64_t { heldBlocks } * notesPerBlock;
            if (old >= 0)
                plugin.onMidiDispatch(0, 0, 0x80, key(old), 0, n * spacing);
            plugin.onMidiDispatch(0, 0, 0x90, key(started), static_cast<std::uint8_t>(40 + (started * 37) % 87),
                                  n * spacing);
            ++started;
        }
        plugin.RenderBlock();
        benchmark::DoNotOptimize(plugin.GetOutput());
    }

    state.counters["notes_per_s"] = benchmark::Counter(static_cast<double>(notesPerBlock),
                                                       benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voices"] = static_cast<double>(plugin.GetFirstLayer()->GetActiveVoiceCount());
}
BENCHMARK(BM_InstrumentShortNotes)->ArgName("notes")->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

void BM_InstrumentSampleVoices(benchmark::State& state)
{
    const auto voiceCount = static_cast<int>(state.range(0));
    const std::string xml = StateXml(static_cast<int>(state.range(1)));

    instrument_bench::InstrumentPlugin plugin;
    plugin.Prepare(outputRate, blockFrames);
    if (! plugin.Load(xml))
    {
        state.SkipWithError("the program did not load");
        return;
    }

    // Held notes over two octaves (keys 48..72, rates 0.5 to 2), a key pressed again when there are
    // more voices than keys; 64 a block, well inside the layer's event queue.
    for (int v = 0; v < voiceCount; ++v)
    {
        plugin.onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(48 + v % 25), 100, (v % 64) * 4);
        if (v % 64 == 63 || v + 1 == voiceCount)
            plugin.RenderBlock();
    }

    const qel::Layer* layer = plugin.GetFirstLayer();
    if (layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(voiceCount))
    {
        state.SkipWithError("the notes did not start every voice");
        return;
    }

    for (auto _ : state)
    {
        plugin.RenderBlock();
        benchmark::DoNotOptimize(plugin.GetOutput());
    }

    if (layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(voiceCount))
        state.SkipWithError("voices ended while rendering");
    state.counters["voices_rt"] = benchmark::Counter(static_cast<double>(voiceCount) * blockFrames / outputRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InstrumentSampleVoices)
    ->ArgNames({ "voices", "mode" })
    ->ArgsProduct({ { 64, 128, 256 }, { 1, 2 } })
    ->Unit(benchmark::kMicrosecond);

} // namespace
