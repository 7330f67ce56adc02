// A host's flush (Plugin::Reset, as a deactivate and activate brings it) with an event processor
// in the part's chain: what the processor held before (an arpeggiator's latched keys, a MIDI
// player's sequence and its sounding notes) plays nothing after it, and a chord played after the
// flush is all the processor plays from then on.

#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <set>
#include <string>
#include <vector>

#include "engine/element/Engine.h"
#include "engine/synth/Part.h"

namespace qel::test
{
namespace
{

constexpr float flushRate = 48000.0f;
constexpr std::uint32_t flushBlock = 256;

/** The program of one sine zone over every key, with the processor's XML in the part's chain. */
std::string FlushedProgram(const SampleFolder& folder, const char* processorXml)
{
    SineSample sine;
    sine.frequency = 220.0;
    sine.sampleRate = flushRate;
    Zone zone;
    zone.samplePath = folder.WriteSine("sine.wav", sine);
    ProgramSpec spec;
    spec.zones = { zone };

    tinyxml2::XMLDocument document;
    const std::string state = MakeStateXml(spec);
    EXPECT_EQ(document.Parse(state.c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLDocument processor;
    EXPECT_EQ(processor.Parse(processorXml), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* part = document.RootElement()->FirstChildElement("Engine")->FirstChildElement("Synth")
                                     ->FirstChildElement("Children")->FirstChildElement("Part");
    part->InsertNewChildElement("EventProcessors")->InsertEndChild(processor.RootElement()->DeepClone(&document));
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

struct FlushCase
{
    const char* name;
    const char* processorXml;
    std::vector<TimedMidi> before; // ends with the keys released, or held (the MIDI player's)
    std::set<int> after;           // the notes the chord played after the flush may start
};

class FlushedEventProcessor : public ::testing::TestWithParam<FlushCase>
{
};

TEST_P(FlushedEventProcessor, NothingHeldBeforeThePlaysAfter)
{
    const FlushCase& c = GetParam();
    SampleFolder folder;
    InstrumentHost host(flushRate, flushBlock);
    ASSERT_EQ(host.Load(FlushedProgram(folder, c.processorXml)), DefaultPluginBase::StateLoadResult::Loaded);
    auto* part = dynamic_cast<Part*>(host.plugin.GetEngine()->FindElement("/qel/Part"));
    ASSERT_NE(part, nullptr);
    // The notes the chain sends the part.
    std::vector<int> started;
    started.reserve(4096);
    part->GetMidiState().GetNoteOnSignal().Connect(&started, [&started](const MidiState&, unsigned note, unsigned) {
        if (started.size() < started.capacity())
            started.push_back(static_cast<int>(note));
    });

    const std::uint64_t second = static_cast<std::uint64_t>(flushRate);
    const Rendered held = host.Render(c.before, second, flushBlock);
    ASSERT_GT(Peak(held.left), 0.01f) << "the processor plays before the flush";
    ASSERT_GT(host.CountVoices(), 0u);

    host.plugin.Reset();
    started.clear();
    const Rendered flushed = host.Render({}, second / 2, flushBlock);
    EXPECT_EQ(Peak(flushed.left), 0.0f) << "something from before sounds after the flush";
    EXPECT_TRUE(started.empty()) << started.size() << " notes started after the flush, the first " << started[0];
    EXPECT_EQ(flushed.allocations, 0u);
    EXPECT_FALSE(part->GetMidiState().IsAnyNoteHeld()) << "the part's keyboard still shows notes from before";

    // A chord after the flush, held, then let go: what plays comes from it alone.
    const std::vector<TimedMidi> chord = { NoteOnAt(0, 62), NoteOnAt(0, 65), NoteOffAt(second / 4, 62),
                                           NoteOffAt(second / 4, 65) };
    const Rendered after = host.Render(chord, second, flushBlock);
    EXPECT_GT(Peak(after.left), 0.01f) << "the processor plays the new chord";
    const std::set<int> notes(started.begin(), started.end());
    EXPECT_FALSE(notes.empty());
    for (const int note : notes)
        EXPECT_TRUE(c.after.count(note) != 0) << "note " << note << " after the flush";
}

INSTANTIATE_TEST_SUITE_P(
    Processors, FlushedEventProcessor,
    ::testing::Values(
        // Latched: the keys go up and the pattern plays on (one step, played).
        FlushCase { "LatchedArpeggiator",
                    R"(<Arpeggiator Name="Arp" Hold="1" ArpeggiatorVersion="2" NumSteps="1" Step0State="1"/>)",
                    { NoteOnAt(0, 60), NoteOnAt(0, 64), NoteOnAt(0, 67), NoteOffAt(4800, 60), NoteOffAt(4800, 64),
                      NoteOffAt(4800, 67) },
                    { 62, 65 } },
        // Notes of 8 beats, a new one every beat, transposed by the trigger key (held).
        FlushCase { "MidiPlayerHeldOn",
                    R"(<MidiPlayer Name="Player"><Sequence Length="64">)"
                    R"(<Event Time="0" Note="40" Velocity="100" Length="8"/>)"
                    R"(<Event Time="1" Note="43" Velocity="100" Length="8"/>)"
                    R"(<Event Time="2" Note="47" Velocity="100" Length="8"/>)"
                    R"(<Event Time="3" Note="50" Velocity="100" Length="8"/>)"
                    R"(</Sequence></MidiPlayer>)",
                    { NoteOnAt(0, 60) },
                    { 42, 45, 49, 52, 45, 48, 52, 55 } }),
    [](const ::testing::TestParamInfo<FlushCase>& flushCase) { return std::string(flushCase.param.name); });

} // namespace
} // namespace qel::test
