// The MIDI event processors read their own XML: the arpeggiator's steps and versions, the
// micro-tuner's "Tuning" text, the layer-rule tree (current and legacy forms) and the MIDI
// player's sequence. The first input byte picks the processor and the layout; the rest is the XML.
//
// Checked: nothing crashes or hangs while loading, saving again and playing a few blocks of notes,
// controllers and bends through whatever was loaded.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/RenderContext.h"
#include "engine/events/Arpeggiator.h"
#include "engine/events/Dimension.h"
#include "engine/events/MicroTuner.h"
#include "engine/events/MidiPlayer.h"

namespace
{
std::unique_ptr<qel::EventProcessor> Make(std::uint8_t which)
{
    switch (which % 4)
    {
        case 0: return std::make_unique<qel::Arpeggiator>(qel::String());
        case 1: return std::make_unique<qel::MicroTuner>(qel::String());
        case 2: return std::make_unique<qel::Dimension>();
        default: return std::make_unique<qel::MidiPlayer>();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;

    tinyxml2::XMLDocument document;
    const auto* text = reinterpret_cast<const char*>(data + 1);
    if (document.Parse(text, size - 1) != tinyxml2::XML_SUCCESS || document.RootElement() == nullptr)
        return 0;

    std::unique_ptr<qel::EventProcessor> processor = Make(data[0]);
    const int version = (data[0] & 4) != 0 ? qel::ElementLoadContext::legacyLayout
                                           : qel::ElementLoadContext::currentLayout;
    qel::ElementLoadContext loadContext;
    if (! processor->LoadAndResolve(*document.RootElement(), loadContext, version))
        return 0;

    tinyxml2::XMLDocument saved;
    qel::ElementSaveContext saveContext;
    processor->SaveToXml(saved, saveContext);

    static qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    processor->Prepare(256, 48000.0f);
    for (int block = 0; block < 8; ++block)
    {
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        for (int i = 0; i < 4; ++i)
        {
            qel::RenderEvent e {};
            const std::uint8_t byte = data[(static_cast<std::size_t>(block) * 4 + static_cast<std::size_t>(i)) % size];
            e.type = (byte & 3) == 0 ? qel::EventType::NoteOn
                     : (byte & 3) == 1 ? qel::EventType::NoteOff
                     : (byte & 3) == 2 ? qel::EventType::Controller
                                       : qel::EventType::PitchBend;
            e.time = static_cast<std::uint64_t>(i * 60);
            e.data1 = byte >> 1;
            e.data2 = 100;
            events.push_back(e);
        }
        processor->ProcessEvents(context, events, 256);
        context.BeginBlock(256);
    }
    return 0;
}
