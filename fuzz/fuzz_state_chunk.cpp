// Plugin state comes from any project file a host opens. The input is handed to the default
// plugin base as its state: the "QEL4" chunk reader (header, length, zlib stream) or plain XML,
// then the engine built from it.
//
// Checked: nothing crashes; a refused state leaves the working engine in place; an accepted one
// saves to a chunk that loads back and saves again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/parameters/ElementFactory.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "plugin/framework/PluginStateChunk.h"

namespace
{

class FuzzPlugin : public qel::DefaultPluginBase
{
public:
    FuzzPlugin() : DefaultPluginBase(PluginFormat::Offline)
    {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes });
        SetEngine(std::make_shared<qel::Engine>(qel::String()));
        Init(48000, { qel::ChannelSetType::Empty, qel::ChannelSetType::Stereo }, 64);
        onSetAuxChannelConfig({ { "Aux", qel::ChannelSetType::Stereo, 0 } });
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzPlugin plugin;
    const std::span<const char> state(reinterpret_cast<const char*>(data), size);

    std::string text;
    (void) qel::ReadStateChunk(state, text);

    qel::Engine* working = plugin.GetEngine();
    const Result result = plugin.LoadState(state, "");
    if (! IsLoaded(result))
    {
        if (plugin.GetEngine() != working)
            std::abort();
        return 0;
    }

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
