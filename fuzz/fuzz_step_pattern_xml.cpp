// A step pattern as its "Pattern" XML gives it, within the step sequencer's bounds.
//
// Checked: loading never crashes, hangs or allocates beyond the bounds; what was loaded saves and
// loads back to the same text after one round, and exports as a MIDI file into memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml2.h>

#include "engine/sequencers/StepPattern.h"
#include "foundation/OutputStream.h"

namespace
{
class NullStream : public qel::OutputStream
{
public:
    void Flush() override {}
    bool SetPosition(std::int64_t) override { return false; }
    std::int64_t GetPosition() override { return 0; }
    bool Write(const void*, std::int32_t) override { return true; }
};

std::string Save(const qel::stepseq::Pattern& pattern)
{
    tinyxml2::XMLDocument document;
    pattern.SaveToXml(*document.InsertFirstChild(document.NewElement("Root"))->ToElement());
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

void Reload(qel::stepseq::Pattern& pattern, const std::string& text, const qel::stepseq::PatternBounds& bounds)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
        std::abort();
    pattern.LoadFromXml(*document.RootElement()->FirstChildElement(), bounds);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS ||
        document.RootElement() == nullptr)
        return 0;

    const qel::stepseq::PatternBounds bounds{128, 16};
    qel::stepseq::Pattern pattern(16, 4);
    pattern.LoadFromXml(*document.RootElement(), bounds);
    if (pattern.tracks.size() > bounds.maxTracks)
        std::abort();
    for (const auto& track : pattern.tracks)
        if (track.steps.size() > bounds.maxNumSteps || track.currentNumSteps > track.steps.size())
            std::abort();

    qel::stepseq::Pattern again(16, 4);
    Reload(again, Save(pattern), bounds);
    const std::string second = Save(again);
    qel::stepseq::Pattern third(16, 4);
    Reload(third, second, bounds);
    if (Save(third) != second)
        std::abort();

    NullStream stream;
    (void) again.ExportMidiFile(stream, 4, 4, qel::stepseq::defaultTrackNotes, 48000.0, 120.0);
    return 0;
}
