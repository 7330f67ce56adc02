// A whole instrument from outside state: the input's first byte gives a count n of MIDI messages
// (0-15), the next 3n bytes are those messages (status, data 1, data 2), and the rest is state text
// loaded through the plugin with every instrument element type registered (synth tree, keygroups,
// oscillators, sample players, envelopes and sources). An accepted state is played: the messages
// are spread over eight blocks and rendered.
//
// Checked: nothing crashes or hangs while loading or rendering; an accepted state saves to a chunk
// that loads back and saves again to the same bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/SynthElementTypes.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"

namespace
{

constexpr std::uint32_t blockFrames = 64;
constexpr std::uint32_t blocks = 8;

class FuzzPlugin : public qel::DefaultPluginBase
{
public:
    FuzzPlugin() : DefaultPluginBase(PluginFormat::Offline)
    {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                           &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                           &qel::RegisterModulationElementTypes });
        qel::InstallSampleReaderHooks();
        qel::InstallModulationSources();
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
    const std::size_t midiBytes = std::min<std::size_t>(3u * (data[0] & 0x0F), size - 1);
    const std::span<const std::uint8_t> midi(data + 1, midiBytes);
    const std::span<const char> state(reinterpret_cast<const char*>(data + 1 + midiBytes), size - 1 - midiBytes);

    if (! IsLoaded(plugin.LoadState(state, "")))
        return 0;

    Play(plugin, midi);

    std::vector<char> first;
    plugin.onGetParams(first);
    if (! IsLoaded(plugin.LoadState(first, "")))
        std::abort();

    std::vector<char> second;
    plugin.onGetParams(second);
    if (first != second)
        std::abort();
    return 0;
}
