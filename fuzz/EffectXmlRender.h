// Shared by the effect XML fuzz targets: loading an effect type from an element XML text and
// rendering the loaded effect, checking that finite input gives finite audio.

#pragma once

#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "plugin/bus/Bus.h"

#include <tinyxml2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace fuzz
{

/**
 * Parses `text`; when it is a document with a root element, creates an element of `type` and, if
 * that is an effect, loads the root into it in layout `version`. Returns false when the text is no
 * such document; otherwise true, with `effect` null when the type is not an effect.
 */
inline bool LoadEffectXml(const char* type, const std::string& text, int version,
                          std::shared_ptr<qel::BasicProcessingElement>& effect)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return false;
    effect = std::dynamic_pointer_cast<qel::BasicProcessingElement>(qel::ElementFactory::Instance().Create(type));
    if (effect == nullptr)
        return true;
    qel::ElementLoadContext context;
    effect->LoadAndResolve(*document.RootElement(), context, version);
    return true;
}

/** Renders four stereo blocks of finite input through `effect`; aborts on any output that is not finite. */
inline void RenderAndCheckFinite(qel::BasicProcessingElement& effect)
{
    constexpr std::uint32_t frames = 64;
    std::array<std::vector<float>, 2> buffers { std::vector<float>(frames), std::vector<float>(frames) };
    std::array<float*, 2> table { buffers[0].data(), buffers[1].data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, frames, table.data());
    qel::RenderContext render;
    render.SetSampleRate(44100.0f);
    qel::EventBuffer events;
    effect.Prepare(frames, 44100.0f);
    effect.InitOutputBus(0, &bus);
    for (int block = 0; block < 4; ++block)
    {
        for (auto& b : buffers)
            for (std::uint32_t i = 0; i < frames; ++i)
                b[i] = (i % 7 == 0) ? 0.5f : -0.1f;
        bus.SetBuffers(table.data());
        bus.SetNumFrames(frames);
        bus.SetSilent(false);
        effect.ProcessEvents(render, events, frames);
        effect.Render(render, frames);
        render.BeginBlock(frames);
        for (const auto& b : buffers)
            for (const float x : b)
                if (! std::isfinite(x))
                    std::abort();
    }
    effect.InitOutputBus(0, nullptr);
}

} // namespace fuzz
