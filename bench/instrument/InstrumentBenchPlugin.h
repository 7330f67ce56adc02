#pragma once

// The plugin that the whole-instrument benchmarks drive offline: element types registered once,
// the engine and a stereo output prepared, a state loaded, blocks rendered into its own buffers.

#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "engine/synth/SynthElementTypes.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "vfs/VFSHolder.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace instrument_bench
{

/** Registers the element types, sample readers and implicit sources the benchmarks' programs use
    and mounts the native root, once per process. */
inline void RegisterInstrumentTypes()
{
    static const bool done = [] {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                           &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                           &qel::RegisterModulationElementTypes });
        qel::InstallSampleReaderHooks();
        qel::InstallModulationSources();
        qel::VFSHolder::GetInstance().MountNativeRoot();
        return true;
    }();
    (void) done;
}

class InstrumentPlugin : public qel::DefaultPluginBase
{
public:
    InstrumentPlugin() : DefaultPluginBase(PluginFormat::Standalone) {}
    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void*) override {}

    /** A fresh engine with one stereo output of blocks of up to blockFrames frames. */
    void Prepare(std::uint32_t sampleRate, std::uint32_t blockFrames)
    {
        RegisterInstrumentTypes();
        frames = blockFrames;
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        SetEngine(std::make_shared<qel::Engine>(qel::String()));
        Init(sampleRate, { qel::ChannelSetType::Empty, qel::ChannelSetType::Stereo }, frames);
        onSetAuxChannelConfig({});
    }

    /** True when the state loaded without errors. */
    [[nodiscard]] bool Load(const std::string& xml)
    {
        return LoadState(std::span<const char>(xml.data(), xml.size()), qel::String()) == StateLoadResult::Loaded;
    }

    void RenderBlock()
    {
        float* channels[] { left.data(), right.data() };
        buffers.skip = false;
        buffers.main.Set(2, frames, channels);
        onProcessInPlace(buffers);
    }

    [[nodiscard]] const float* GetOutput() const noexcept { return left.data(); }

    /** The program's first layer: Engine > Synth > Part > Program > Layer. */
    [[nodiscard]] const qel::Layer* GetFirstLayer() const
    {
        const auto* synth = dynamic_cast<const qel::Synth*>(GetEngine()->GetProcessingChildren().front());
        const auto* part = dynamic_cast<const qel::Part*>(synth->GetChildren().front());
        return part->GetProgram()->GetLayers().front();
    }

private:
    std::uint32_t frames = 0;
    std::vector<float> left, right;
    qel::BufferSet buffers;
};

} // namespace instrument_bench
