#pragma once

// The piano plugin started on the real sampled soundbank the build packed, for end-to-end tests
// and benchmarks. Without the fetched samples there is no bank: callers skip.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/PianoSoundbank.h"
#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/delay-reverb/ImpulseReverbElement.h"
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

/** Sets one of the piano script's widgets by name, as a turn of its knob ("Polyphony" takes a
    whole number). */
inline void SetPianoWidget(MyPlugin& plugin, const char* name, float value)
{
    Element* module = plugin.FindScriptModule();
    ASSERT_NE(module, nullptr);
    const auto id = module->GetParameterIdByName(name);
    ASSERT_NE(id, 0u) << name;
    if (std::string(name) == "Polyphony")
        module->SetIntParameter(id, static_cast<int>(value));
    else
        module->SetFloatParameter(id, value);
}

/** Waits until every impulse reverb of the tree below element has built the engine its latest
    settings ask for: a changed room rebuilds on the reverb's own thread, and a render that runs
    ahead of it would play the previous room. */
inline void WaitForReverbRebuilds(Element& element)
{
    if (auto* reverb = dynamic_cast<ImpulseReverbElement*>(&element))
        reverb->WaitForRebuild();
    for (const auto& child : element.GetChildList())
        if (child != nullptr)
            WaitForReverbRebuilds(*child);
}

inline void WaitForReverbRebuilds(MyPlugin& plugin)
{
    if (Engine* engine = plugin.GetEngine())
        WaitForReverbRebuilds(*engine);
}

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

/** The rate the piano tests render at. */
inline constexpr double pianoRate = 48000.0;

inline std::size_t Frames(double seconds) { return static_cast<std::size_t>(seconds * pianoRate); }

inline double Rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, to - from)));
}

// Magnitude of the Hann-windowed spectrum of x at hz.
inline double Magnitude(const std::vector<float>& x, double hz)
{
    const double step = 2.0 * std::numbers::pi * hz / pianoRate;
    const double n = static_cast<double>(x.size());
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        re += w * x[i] * std::cos(step * static_cast<double>(i));
        im += w * x[i] * std::sin(step * static_cast<double>(i));
    }
    return std::hypot(re, im);
}

// The deviation in cents of the strongest spectral peak within 60 cents of hz.
inline double PeakCents(const std::vector<float>& x, double hz)
{
    double best = -60.0, bestMagnitude = -1.0;
    for (double cents = -60.0; cents <= 60.0; cents += 1.0)
        if (const double m = Magnitude(x, hz * std::pow(2.0, cents / 1200.0)); m > bestMagnitude)
        {
            best = cents;
            bestMagnitude = m;
        }
    // Refined by a parabola through finer steps around the coarse peak.
    const auto at = [&](double c) { return Magnitude(x, hz * std::pow(2.0, c / 1200.0)); };
    const double h = 0.25;
    double centre = best;
    for (int round = 0; round < 8; ++round)
    {
        const double a = at(centre - h), b = at(centre), c = at(centre + h);
        const double denominator = a - 2.0 * b + c;
        const double shift = denominator != 0.0 ? 0.5 * h * (a - c) / denominator : 0.0;
        centre += std::clamp(shift, -h, h);
        if (std::abs(shift) < 0.01)
            break;
    }
    return centre;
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
