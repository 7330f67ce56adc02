// Drive, lo-fi and modulation effects load their parameters, old attribute names and old layouts
// from element XML in presets, programs and host state. The first input byte chooses the layout
// (odd: the legacy layout) and the effect type (the rest of the byte indexes the registered types
// of those families, in the factory's order); the rest is the XML text, whose root element the
// effect loads. Filters have their own target (fuzz_filter_xml).
//
// Checked: nothing crashes, and the loaded effect renders finite audio from finite input.
// Seeds (one per kind of document): fuzz/corpus/fuzz_effect_xml/, e.g.
//   scripts/fuzz fuzz_effect_xml 600 -max_len=512

#include "effects/drive/DriveElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "plugin/bus/Bus.h"

#include <tinyxml2.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const std::vector<std::string> types = [] {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterDriveElementTypes, &qel::RegisterModulationEffectTypes });
        std::vector<std::string> names;
        for (const auto& name : qel::ElementFactory::Instance().GetTypeNames())
            names.emplace_back(name.CStr());
        return names;
    }();
    if (types.empty())
        std::abort();

    const int version = (data[0] & 1) != 0 ? qel::ElementLoadContext::legacyLayout : qel::ElementLoadContext::currentLayout;
    const std::string& type = types[static_cast<std::size_t>(data[0] >> 1) % types.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return 0;
    const auto effect =
        std::dynamic_pointer_cast<qel::BasicProcessingElement>(qel::ElementFactory::Instance().Create(type.c_str()));
    if (effect == nullptr)
        return 0; // a registered type that is not an effect
    qel::ElementLoadContext context;
    effect->LoadAndResolve(*document.RootElement(), context, version);

    constexpr std::uint32_t frames = 64;
    std::array<std::vector<float>, 2> buffers { std::vector<float>(frames), std::vector<float>(frames) };
    std::array<float*, 2> table { buffers[0].data(), buffers[1].data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, frames, table.data());
    qel::RenderContext render;
    render.SetSampleRate(44100.0f);
    qel::EventBuffer events;
    effect->Prepare(frames, 44100.0f);
    effect->InitOutputBus(0, &bus);
    for (int block = 0; block < 4; ++block)
    {
        for (auto& b : buffers)
            for (std::uint32_t i = 0; i < frames; ++i)
                b[i] = (i % 7 == 0) ? 0.5f : -0.1f;
        bus.SetBuffers(table.data());
        bus.SetNumFrames(frames);
        bus.SetSilent(false);
        effect->ProcessEvents(render, events, frames);
        effect->Render(render, frames);
        render.BeginBlock(frames);
        for (const auto& b : buffers)
            for (const float x : b)
                if (! std::isfinite(x))
                    std::abort();
    }
    effect->InitOutputBus(0, nullptr);
    return 0;
}
