// A whole instrument from outside state: the input's first byte gives a count n of MIDI messages
// (0-15), the next 3n bytes are those messages (status, data 1, data 2), and the rest is state text
// loaded through the plugin with every instrument element type registered (synth tree, keygroups,
// oscillators, sample players, envelopes and sources). The state is loaded as if saved in a small
// folder of real samples written at start-up ("s16.wav" 16-bit stereo with a loop, "f32.wav"
// 32-bit float mono, "a24.aif" 24-bit AIFF), so relative sample paths reach real data and the
// sample players render it. An accepted state is played: the messages are spread over four short
// blocks and rendered.
//
// Checked: nothing crashes or hangs while loading or rendering; an accepted state saves to a chunk
// that loads back and saves again to the same bytes.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleWriter.h"
#include "engine/synth/SynthElementTypes.h"
#include "engine/units/UnitElementTypes.h"
#include "foundation/DefaultOutputStream.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace
{

constexpr std::uint32_t blockFrames = 32;
constexpr std::uint32_t blocks = 4;

void WriteFixtureSample(const juce::File& file, std::int32_t format, std::uint32_t channels, std::uint32_t bits,
                        bool floatData, std::uint32_t frames, bool loop)
{
    qel::SampleProperties properties;
    properties.SetChannelCount(channels);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(bits);
    properties.SetFloatingPoint(floatData);
    properties.SetSampleRate(44100.0f);
    if (loop)
    {
        qel::PlaybackOptions options;
        options.loopEnabled = true;
        options.loop.SetStart(frames / 4);
        options.loop.SetEnd(frames - frames / 4);
        properties.SetPlaybackOptions(options);
    }
    std::vector<float> values(static_cast<std::size_t>(frames) * channels);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.5f * std::sin(0.05f * static_cast<float>(i / channels));

    juce::MemoryOutputStream memory;
    {
        qel::DefaultOutputStream out(&memory, false);
        auto writer = qel::SampleWriter::Create(&out, format, qel::SampleWriter::Options::WithPlaybackData());
        if (writer == nullptr || ! writer->WriteHeader(properties) || ! writer->WriteFrames(values.data(), values.size(), 0)
            || ! writer->Finish())
            std::abort();
    }
    if (! file.replaceWithData(memory.getData(), memory.getDataSize()))
        std::abort();
}

// The fixture folder of this process, removed when the process exits (libFuzzer ends with exit()).
class FixtureFolder
{
public:
    FixtureFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("fuzz_instrument_" + juce::String(static_cast<int>(getpid()))))
    {
        folder.createDirectory();
        WriteFixtureSample(folder.getChildFile("s16.wav"), qel::SampleWriter::wavFormat, 2, 16, false, 4000, true);
        WriteFixtureSample(folder.getChildFile("f32.wav"), qel::SampleWriter::wavFormat, 1, 32, true, 1500, false);
        WriteFixtureSample(folder.getChildFile("a24.aif"), qel::SampleWriter::aiffFormat, 1, 24, false, 900, false);
    }
    ~FixtureFolder() { folder.deleteRecursively(); }

    /** The path the states are loaded as: relative sample paths resolve inside the folder. */
    [[nodiscard]] qel::String StatePath() const { return qel::String(folder.getChildFile("state.qel").getFullPathName()); }

    const juce::File folder;
};

class FuzzPlugin : public qel::DefaultPluginBase
{
public:
    FuzzPlugin() : DefaultPluginBase(PluginFormat::Offline)
    {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                           &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                           &qel::RegisterModulationElementTypes, &qel::RegisterEventElementTypes,
                                           &qel::RegisterUnitElementTypes });
        qel::InstallSampleReaderHooks();
        qel::InstallModulationSources();
        qel::VFSHolder::GetInstance().MountNativeRoot();
        SetEngine(std::make_shared<qel::Engine>(qel::String()));
        Init(48000, { qel::ChannelSetType::Empty, qel::ChannelSetType::Stereo }, blockFrames);
        onSetAuxChannelConfig({});
    }

    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void*) override {}
};

using Result = qel::DefaultPluginBase::StateLoadResult;

bool IsLoaded(Result result)
{
    return result == Result::Loaded || result == Result::LoadedWithErrors;
}

void Play(FuzzPlugin& plugin, std::span<const std::uint8_t> midi)
{
    std::array<std::array<float, blockFrames>, 2> channels {};
    std::array<float*, 2> table { channels[0].data(), channels[1].data() };
    qel::BufferSet buffers;

    const std::size_t messages = midi.size() / 3;
    for (std::uint32_t block = 0; block < blocks; ++block)
    {
        for (std::size_t m = block; m < messages; m += blocks)
        {
            const std::uint8_t* message = midi.data() + 3 * m;
            plugin.onMidiDispatch(0, message[0] & 0x0F, message[0] | 0x80, message[1] & 0x7F, message[2] & 0x7F,
                                  (message[1] + message[2]) % blockFrames);
        }
        buffers.skip = false;
        buffers.main.Set(2, blockFrames, table.data());
        plugin.onProcessInPlace(buffers);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    static FuzzPlugin plugin;
    static const FixtureFolder fixture;
    static const qel::String statePath = fixture.StatePath();
    const std::size_t midiBytes = std::min<std::size_t>(3u * (data[0] & 0x0F), size - 1);
    const std::span<const std::uint8_t> midi(data + 1, midiBytes);
    const std::span<const char> state(reinterpret_cast<const char*>(data + 1 + midiBytes), size - 1 - midiBytes);

    if (! IsLoaded(plugin.LoadState(state, statePath)))
        return 0;

    Play(plugin, midi);

    std::vector<char> first;
    plugin.onGetParams(first);
    if (! IsLoaded(plugin.LoadState(first, statePath)))
        std::abort();

    std::vector<char> second;
    plugin.onGetParams(second);
    if (first != second)
        std::abort();
    return 0;
}
