#pragma once

// Stand-ins for the synth-element tests: a synth-tree node with every synth parameter, a source
// that adds a constant into its output, an insert that scales its bus in place, and a driver that
// renders a root node block by block into two long host buffers.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/EventBuffer.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/synth/BasicSynthElement.h"
#include "plugin/bus/Bus.h"
#include "support/BlockDriver.h"

QEL_DECLARE_ELEMENT(AuxEffect)
QEL_DECLARE_ELEMENT(BusRouter)

namespace qel::test
{

/** Every synth parameter a node can bind. */
inline constexpr SynthParameters allSynthParameters =
    SynthParameters::Gain | SynthParameters::Pan | SynthParameters::Mute | SynthParameters::Solo
    | SynthParameters::MidiMute | SynthParameters::DisplayName | SynthParameters::OutputName | SynthParameters::Tune
    | SynthParameters::Transpose | SynthParameters::ExclusiveGroup;

/** A synth-tree node that binds the chosen parameters and logs the events it handles (into a list
    reserved up front, so logging does not allocate while rendering). */
class TestSynthNode : public BasicSynthElement
{
public:
    explicit TestSynthNode(const String& name = "Node", SynthParameters which = allSynthParameters)
        : BasicSynthElement("TestSynthNode", name)
    {
        BindSynthParameters(which);
        handled.reserve(1024);
    }

    std::vector<RenderEvent> handled;

    void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept override
    {
        for (const RenderEvent& event : events)
            if (handled.size() < handled.capacity())
                handled.push_back(event);
        BasicSynthElement::HandleEvents(context, events, numFrames);
    }

    [[nodiscard]] BasicSynthElementState& Shared() const
    {
        return static_cast<BasicSynthElementState&>(*GetSharedState());
    }
};

/** Adds a constant into every channel of output 0 (silent frames start at zero). */
class DcSource : public ProcessingElement
{
public:
    explicit DcSource(float dc = 0.25f, const String& name = "Dc") : ProcessingElement("DcTestSource", name), value(dc)
    {
        SetPerVoice(false);
    }

    float value;

protected:
    void ProcessBlock(RenderContext&, ProcessingElementState& state, std::uint32_t numFrames) noexcept override
    {
        Bus* const out = GetOutput(0);
        if (out == nullptr || value == 0.0f)
            return;

        float* const* channels = out->GetWritableBuffers();
        for (std::uint32_t c = 0; c < out->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][state.subBlockPosition + i] += value;
    }
};

/** An insert stand-in: multiplies output 0 in place by factor and counts its renders. Its XML
    carries "Factor"; a "FailLoad" attribute makes its load fail. Element type "ScaleTestEffect". */
class ScaleEffect : public ProcessingElement
{
public:
    explicit ScaleEffect(float scale = 0.5f, const String& name = String())
        : ProcessingElement("ScaleTestEffect", name), factor(scale)
    {
        SetPerVoice(false);
    }

    float factor;
    int renders = 0;
    int voiceStarts = 0;
    int voiceReleases = 0;

    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override
    {
        ++voiceStarts;
        ProcessingElement::StartVoice(context, noteEvent);
    }

    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override
    {
        ++voiceReleases;
        ProcessingElement::ReleaseVoice(context, noteEvent);
    }

    void Render(RenderContext& context, std::uint32_t numFrames) noexcept override
    {
        ++renders;
        ProcessingElement::Render(context, numFrames);
    }

    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override
    {
        ProcessingElement::WriteProperties(xml, version);
        xml.SetAttribute("Factor", static_cast<double>(factor));
    }

    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override
    {
        const bool base = ProcessingElement::ReadProperties(xml, version);
        factor = xml.FloatAttribute("Factor", factor);
        return base && ! xml.BoolAttribute("FailLoad", false);
    }

protected:
    void ProcessBlock(RenderContext&, ProcessingElementState& state, std::uint32_t numFrames) noexcept override
    {
        Bus* const out = GetOutput(0);
        if (out == nullptr || out->IsSilent())
            return;

        float* const* channels = out->GetWritableBuffers();
        for (std::uint32_t c = 0; c < out->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][state.subBlockPosition + i] *= factor;
    }
};

/** Registers the test effect type and the real "AuxEffect" and "BusRouter" with the process-wide
    factory, once. */
inline void RegisterSynthTestTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ElementFactory& factory = ElementFactory::Instance();
        factory.Register({ "ScaleTestEffect", "ScaleTestEffect",
                           [](const String&) -> std::shared_ptr<Element> { return std::make_shared<ScaleEffect>(); },
                           3, 10, 0 });
        qel::element_types::AuxEffect.Register(factory);
        qel::element_types::BusRouter.Register(factory);
    });
}

/** A note event at a frame of its block (velocity 0 on a note-on is a note-off). */
[[nodiscard]] inline RenderEvent MakeNote(EventType type, std::uint64_t time, std::int32_t note,
                                          std::int32_t velocity = 100)
{
    RenderEvent event {};
    event.type = type;
    event.time = time;
    event.data1 = note;
    event.data2 = velocity;
    event.vol = 1.0f;
    return event;
}

[[nodiscard]] inline RenderEvent MakeControl(std::uint64_t time, std::int32_t controller, std::int32_t value)
{
    RenderEvent event {};
    event.type = EventType::Controller;
    event.time = time;
    event.data1 = controller;
    event.data2 = value;
    return event;
}

} // namespace qel::test
