#pragma once

// The piano plugin started on the real sampled soundbank the build packed, for end-to-end tests
// and benchmarks. Without the fetched samples there is no bank: callers skip.

#include <juce_core/juce_core.h>

#include <vector>

#include "app/PianoSoundbank.h"
#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "script/ScriptElementTypes.h"
#include "tests/app/PluginStartupSupport.h"

namespace qel::test
{

inline juce::File RealPianoBank()
{
    return juce::File(QEL_PIANO_RESOURCES).getChildFile("soundbank").getChildFile(PianoSoundbank::containerName);
}

inline constexpr const char* missingBankMessage =
    "no piano soundbank in the build folder: run scripts/setup (fetches the samples), then build";

/** Fresh roots whose resources hold the real bank (linked, not copied); the program loads in
    streamed mode. */
class RealPianoStartup
{
public:
    RealPianoStartup() : startup(false)
    {
        RegisterBuiltInElementTypes({ &RegisterScriptElementTypes, &RegisterDelayReverbElementTypes });
        const juce::File soundbank = startup.roots.root.getChildFile("resources/soundbank");
        available = RealPianoBank().existsAsFile() && soundbank.createDirectory() &&
                    RealPianoBank().createSymbolicLink(soundbank.getChildFile(PianoSoundbank::containerName), true);
    }

    /** Starts the plugin and loads the program; null when that fails. */
    std::unique_ptr<MyPlugin> Start(std::uint32_t maxFrames = 512)
    {
        auto plugin = std::make_unique<MyPlugin>(Plugin::PluginFormat::Standalone);
        plugin->Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, maxFrames);
        // Generous: a loaded machine under the sanitizers takes far longer than the real load.
        plugin->setDeviceInfos(startup.deviceInfo);
        plugin->requestLoadScript();
        if (! PumpUntil([&] { return plugin->IsReady(); }, 180000))
            return nullptr;
        return plugin;
    }

    PianoStartup startup;
    bool available = false;
};

inline Program* FindProgram(MyPlugin& plugin)
{
    Engine* engine = plugin.GetEngine();
    return engine != nullptr ? dynamic_cast<Program*>(engine->FindElement("/qel/Part/Program")) : nullptr;
}

inline Layer* FindLayer(MyPlugin& plugin, const char* name)
{
    if (Program* program = FindProgram(plugin))
        for (Layer* layer : program->GetLayers())
            if (layer->GetName() == name)
                return layer;
    return nullptr;
}

/** Renders frames of the plugin's output in blocks, waiting after each until the streaming thread
    has read what the voices asked for, as an offline render does (a busy machine must not turn
    late reads into silence); returns the left channel. */
inline std::vector<float> RenderLeft(MyPlugin& plugin, std::size_t frames, std::uint32_t block = 256)
{
    std::vector<float> out;
    out.reserve(frames);
    std::vector<float> left(block), right(block);
    float* channels[2] = { left.data(), right.data() };
    BufferSet buffers;
    while (out.size() < frames)
    {
        buffers.skip = false;
        buffers.main.Set(2, block, channels);
        plugin.onProcessInPlace(buffers);
        out.insert(out.end(), left.begin(), left.end());
        WaitForStreaming();
    }
    out.resize(frames);
    return out;
}

} // namespace qel::test
