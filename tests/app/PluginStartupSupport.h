#pragma once

// A piano plugin started headless over temporary roots and a generated tone soundbank, with a
// small host that drives its blocks.

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/MyPlugin.h"
#include "app/ToneSoundbank.h"
#include "engine/element/RenderContext.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/SynthElementTypes.h"
#include "plugin/bus/BufferSet.h"
#include "script/ScriptLog.h"
#include "tests/app/AppTestSupport.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{

inline void RegisterAppTypes()
{
    static const bool once = [] {
        RegisterBuiltInElementTypes({ &RegisterElementModelTypes, &RegisterSynthElementTypes,
                                      &RegisterSynthOscillatorTypes, &RegisterSampleOscillatorTypes,
                                      &RegisterModulationElementTypes, &RegisterEventElementTypes });
        InstallSampleReaderHooks();
        InstallModulationSources();
        return true;
    }();
    (void) once;
}

/** Pumps the message thread until done() or the time runs out. */
template <typename Done>
bool PumpUntil(Done done, int milliseconds = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

/** Fresh roots and a fresh volume registry; the tone soundbank (its program carrying script) in
    the resources' "soundbank" folder unless withSoundbank is false. */
class PianoStartup
{
public:
    explicit PianoStartup(bool withSoundbank = true, bool extension = false,
                          const char* script = ToneSoundbank::script)
        : roots(extension)
    {
        RegisterAppTypes();
        ScriptLog::SetFolder(roots.root.getChildFile("logs").getFullPathName().toStdString());
        VFSHolder::DeleteInstance();
        MyPlugin::ForgetMountedVolumes();
        if (withSoundbank)
        {
            std::string error;
            soundbankWritten =
                ToneSoundbank::Write(roots.root.getChildFile("resources/soundbank/ToneBank.qfs2"), error, script);
            soundbankError = error;
        }
    }

    std::unique_ptr<MyPlugin> Start(Plugin::PluginFormat format = Plugin::PluginFormat::Standalone)
    {
        auto plugin = std::make_unique<MyPlugin>(format);
        plugin->Init(48000, { ChannelSetType::Empty, ChannelSetType::Stereo }, 512);
        return plugin;
    }

    /** Starts the first load and waits for its end; progress values seen on the way are kept. */
    bool LoadProgram(MyPlugin& plugin)
    {
        progressSeen.clear();
        plugin.setDeviceInfos(deviceInfo);
        plugin.requestLoadScript();
        return PumpUntil([&] {
            progressSeen.push_back(plugin.GetProgramLoader().GetProgress());
            return plugin.IsReady();
        });
    }

    TemporaryAppRoots roots;
    /** What LoadProgram hands the plugin as the view's device facts. */
    ScriptProcessor::GlobalDeviceInfo deviceInfo;
    bool soundbankWritten = false;
    std::string soundbankError;
    std::vector<double> progressSeen;
};

/** Renders blocks of the plugin's stereo output; returns the peak magnitude (NaN when a value was
    not finite). */
/** Waits until the streaming thread has read what the voices asked for, as an offline render
    does between blocks: on a busy machine late reads would otherwise turn into silence. */
inline void WaitForStreaming()
{
    if (const auto streaming = StreamingEngine::GetInstance())
        streaming->WaitUntilIdle();
}

inline float RenderPeak(MyPlugin& plugin, int blocks, std::uint32_t frames = 512)
{
    std::vector<float> left(frames), right(frames);
    float* channels[2] = { left.data(), right.data() };
    BufferSet buffers;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        buffers.skip = false;
        buffers.main.Set(2, frames, channels);
        plugin.onProcessInPlace(buffers);
        if (buffers.skip)
            continue;
        for (std::uint32_t k = 0; k < frames; ++k)
        {
            if (! std::isfinite(left[k]) || ! std::isfinite(right[k]))
                return std::nanf("");
            peak = std::max({ peak, std::abs(left[k]), std::abs(right[k]) });
        }
        WaitForStreaming();
    }
    return peak;
}

} // namespace qel::test
