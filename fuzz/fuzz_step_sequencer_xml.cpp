// A step sequencer as its element XML gives it: counts, patterns and track players.
//
// Checked: loading never crashes, hangs or allocates beyond the sequencer's bounds; what was
// loaded saves and loads back to the same text after one round, and plays and records a few
// blocks of notes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/RenderContext.h"
#include "engine/sequencers/StepSequencer.h"

namespace
{
std::string Save(qel::stepseq::StepSequencer& sequencer)
{
    tinyxml2::XMLDocument document;
    qel::ElementSaveContext context;
    sequencer.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

void Load(qel::stepseq::StepSequencer& sequencer, const tinyxml2::XMLElement& xml)
{
    qel::ElementLoadContext context;
    (void) sequencer.LoadFromXml(xml, context, qel::ElementLoadContext::currentLayout);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS ||
        document.RootElement() == nullptr)
        return 0;

    using qel::stepseq::StepSequencer;
    StepSequencer sequencer(16, 2, 2);
    Load(sequencer, *document.RootElement());
    if (sequencer.GetNumPatterns() > StepSequencer::maxPatternsBound ||
        sequencer.GetNumTrackPlayers() > StepSequencer::maxTracksBound ||
        sequencer.GetMaxNumSteps() > StepSequencer::maxStepsBound)
        std::abort();

    const std::string first = Save(sequencer);
    tinyxml2::XMLDocument saved;
    if (saved.Parse(first.c_str()) != tinyxml2::XML_SUCCESS)
        std::abort();
    StepSequencer again(16, 2, 2);
    Load(again, *saved.RootElement());
    const std::string second = Save(again);
    tinyxml2::XMLDocument resaved;
    if (resaved.Parse(second.c_str()) != tinyxml2::XML_SUCCESS)
        std::abort();
    StepSequencer third(16, 2, 2);
    Load(third, *resaved.RootElement());
    if (Save(third) != second)
        std::abort();

    static qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    context.tempo = 150.0f;
    again.SetRecord(true);
    for (int block = 0; block < 16; ++block)
    {
        qel::EventBuffer events = qel::MakeBlockEventBuffer(context);
        qel::RenderEvent e{};
        if (block == 0)
        {
            qel::LoopPlayersStart{0, true, 0.0}.WriteTo(e);
            events.push_back(e);
        }
        e = qel::RenderEvent{};
        e.type = qel::EventType::NoteOn;
        e.time = static_cast<std::uint64_t>(block * 37 % 512);
        e.data1 = 36 + block % 4;
        e.data2 = 100;
        events.push_back(e);
        again.ProcessEventBlock(context, events, 512);
        context.BeginBlock(512);
    }
    return 0;
}
