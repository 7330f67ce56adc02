#pragma once

// A small engine tree and a test plugin for the plugin framework tests: a recorder element that
// logs the events and musical contexts it receives and writes its "RecLevel" into its output,
// the plugin with the three operations the product supplies, and a host that drives it block by
// block the way the standalone callback does.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"

namespace qel::test
{

/** Renders "RecLevel" into every channel of output 0 while writing is on (else leaves the bus
    silent), and logs what reaches it. Parameters, element-level: "RecLevel" float 0..1 (0.5),
    "RecSteps" int 0..10 (3), "RecEnabled" bool (false). */
class RecorderElement : public ProcessingElement
{
public:
    static constexpr const char* typeName = "RecorderTest";

    static std::uint32_t LevelId()
    {
        static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterFloat(
            ParameterDescription<float>("RecLevel", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                        ParameterAccess::ReadWrite, ParameterScope::Element, 0.5f));
        return id;
    }

    static std::uint32_t StepsId()
    {
        static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterInt(ParameterDescription<int>(
            "RecSteps", 3, 0, 10, ParameterUnit::Generic, 6, ParameterAccess::ReadWrite, ParameterScope::Element));
        return id;
    }

    static std::uint32_t EnabledId()
    {
        static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterBool(ParameterDescription<bool>(
            "RecEnabled", false, ParameterAccess::ReadWrite, ParameterScope::Element));
        return id;
    }

    explicit RecorderElement(const String& name = "Recorder") : ProcessingElement(typeName, name)
    {
        SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));
        SetPerVoice(false);
        SetReceivesEvents(true);

        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(LevelId()), *this,
                                           &RecorderElement::SetLevel, &RecorderElement::GetLevel));
        ParameterInfoList<bool> bools;
        bools.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindBool(EnabledId()), *this,
                                          &RecorderElement::SetEnabled, &RecorderElement::GetEnabled));
        ParameterInfoList<int> ints;
        ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(StepsId()), *this,
                                         &RecorderElement::SetSteps, &RecorderElement::GetSteps));
        AddParameters(typeName, std::move(floats), std::move(bools), std::move(ints));

        events.reserve(4096);
        contexts.reserve(4096);
    }

    static std::shared_ptr<Element> Create(const String&) { return std::make_shared<RecorderElement>(); }

    void SetLevel(float value) { level = value; }
    float GetLevel() const { return level; }
    void SetSteps(int value) { steps = value; }
    int GetSteps() const { return steps; }
    void SetEnabled(bool value) { enabled = value; }
    bool GetEnabled() const { return enabled; }

    bool writes = true;
    std::vector<RenderEvent> events;
    std::vector<MusicalContext> contexts;
    std::vector<float> levelsRendered;

    void HandleEvents(RenderContext& context, EventBuffer& blockEvents, std::uint32_t numFrames) noexcept override
    {
        for (const RenderEvent& event : blockEvents)
            if (events.size() < events.capacity())
                events.push_back(event);
        ProcessingElement::HandleEvents(context, blockEvents, numFrames);
    }

protected:
    void ProcessBlock(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override
    {
        if (contexts.size() < contexts.capacity())
            contexts.push_back(context.GetMusicalContext());

        Bus* const out = GetOutput(0);
        if (! writes || out == nullptr)
            return;

        float* const* channels = out->GetWritableBuffers();
        for (std::uint32_t c = 0; c < out->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][state.subBlockPosition + i] = level;
    }

private:
    float level = 0.5f;
    int steps = 3;
    bool enabled = false;
};

/** Makes "Engine" and "RecorderTest" creatable by name, once per process. */
inline void RegisterTestElementTypes()
{
    static const bool once = [] {
        RegisterBuiltInElementTypes({ &RegisterElementModelTypes });
        ElementFactory::Entry entry;
        entry.typeName = RecorderElement::typeName;
        entry.displayName = "Recorder Test";
        entry.creator = &RecorderElement::Create;
        ElementFactory::Instance().Register(entry);
        return true;
    }();
    (void) once;
}

/** An engine with one recorder child. */
inline std::shared_ptr<Engine> MakeEngine(RecorderElement** recorder = nullptr)
{
    RegisterTestElementTypes();
    auto engine = std::make_shared<Engine>(String());
    auto child = std::make_shared<RecorderElement>();
    if (recorder != nullptr)
        *recorder = child.get();
    const ScopedSpinLock lock(engine->GetLock());
    engine->AddProcessingChild(child);
    return engine;
}

/** The default plugin base with the operations the product supplies. */
class TestPlugin : public DefaultPluginBase
{
public:
    explicit TestPlugin(PluginFormat format = PluginFormat::Standalone) : DefaultPluginBase(format) {}

    void memoryWarningReceived() override { ++memoryWarnings; }
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void*) override {}

    int memoryWarnings = 0;
};

/** A stereo host running blocks of up to maxFrames frames. */
struct TestHost
{
    static constexpr std::uint32_t maxFrames = 64;

    std::array<std::array<float, maxFrames>, 2> channels {};
    std::array<float*, 2> table { channels[0].data(), channels[1].data() };
    BufferSet buffers;

    /** Fills the buffers with a marker, then runs one block through the plugin. */
    void RunBlock(Plugin& plugin, std::uint32_t frames, float marker = 9.0f)
    {
        for (auto& channel : channels)
            channel.fill(marker);
        buffers.skip = false;
        buffers.main.Set(GetChannelCount(plugin.GetBusChannelSetType(0)), frames, table.data());
        plugin.onProcessInPlace(buffers);
    }
};

} // namespace qel::test
