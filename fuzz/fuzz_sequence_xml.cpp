// A linear sequencer's pattern as its "Sequence" XML gives it.
//
// Checked: loading never crashes or hangs; what was loaded saves and loads back to the same text
// (a fixed point after one round), erases wrapped spans and exports as a MIDI file into memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "engine/sequencers/Sequence.h"
#include "foundation/OutputStream.h"

namespace
{
class NullStream : public qel::OutputStream
{
public:
    void Flush() override {}
    bool SetPosition(std::int64_t) override { return false; }
    std::int64_t GetPosition() override { return written; }
    bool Write(const void*, std::int32_t count) override
    {
        written += count;
        return true;
    }

private:
    std::int64_t written = 0;
};

std::string Save(const qel::Sequence& sequence)
{
    tinyxml2::XMLDocument document;
    sequence.SaveToXml(*document.InsertFirstChild(document.NewElement("Root"))->ToElement());
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

void Reload(qel::Sequence& sequence, const std::string& text)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS)
        std::abort();
    sequence.LoadFromXml(*document.RootElement()->FirstChildElement());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS ||
        document.RootElement() == nullptr)
        return 0;

    qel::Sequence sequence;
    sequence.LoadFromXml(*document.RootElement());

    const std::string first = Save(sequence);
    qel::Sequence again;
    Reload(again, first);
    const std::string second = Save(again);
    qel::Sequence third;
    Reload(third, second);
    if (Save(third) != second)
        std::abort();

    NullStream stream;
    (void) again.ExportMidiFile(stream, 4, 4, 48000.0, 120.0);
    const qel::Sequence copy(again);
    (void) again.EraseRange(again.GetLength() * 0.75, again.GetLength() * 0.5);
    (void) copy.FindCovering(0.5);
    return 0;
}
