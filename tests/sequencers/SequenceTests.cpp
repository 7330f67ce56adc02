/*
 * Checks qel::Sequence through its public calls: the order of events, ids, play end, erasing,
 * lookups, XML and MIDI output. Small builders make events with default values, and Positions and
 * Notes flatten a sequence into vectors so that one comparison covers both content and order.
 * SaveText and LoadText pass a sequence through tinyxml2 in memory, and EventBytes cuts the event
 * bytes out of an exported file. The table in EdgeCases runs a build step and then a check step on
 * a new sequence for each row.
 */
#include "engine/sequencers/Sequence.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SequencerTestSupport.h"
#include "vfs/Path.h"

namespace
{

using qel::Sequence;
using qel::SequenceEvent;
using Type = SequenceEvent::Type;

// The position comes first here, as in Note, while SetControlChange takes the controller first.
SequenceEvent Cc(double position, int controller = 1, double value = 0.5)
{
    SequenceEvent e;
    e.SetControlChange(controller, position, value);
    return e;
}

// Swaps the first two arguments: Note(1.0, 62) becomes SequenceEvent(62, 1.0, 0.5, 0.5).
SequenceEvent Note(double position, int note = 60, double length = 0.5, double velocity = 0.5)
{
    return SequenceEvent(note, position, length, velocity);
}

std::vector<double> Positions(const Sequence& s)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < s.GetNumEvents(); ++i)
        out.push_back(s.GetEvent(i)->position);
    return out;
}

std::vector<int> Notes(const Sequence& s)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < s.GetNumEvents(); ++i)
        out.push_back(s.GetEvent(i)->note);
    return out;
}

std::string SaveText(const Sequence& s)
{
    tinyxml2::XMLDocument document;
    // SaveToXml gets the parent and not the sequence's own element, so the text has a Root with
    // the Sequence inside. InsertFirstChild returns a node, hence ToElement.
    s.SaveToXml(*document.InsertFirstChild(document.NewElement("Root"))->ToElement());
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// The ASSERT macros return from this function only, so a caller goes on after a failed load, with
// the failure recorded. They also need the void return type.
void LoadText(Sequence& s, const char* text)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS) << text;
    // Accepts the bare element and SaveText's output, which wraps it.
    const tinyxml2::XMLElement* root = document.RootElement();
    if (std::strcmp(root->Name(), "Sequence") != 0)
        root = root->FirstChildElement("Sequence");
    ASSERT_NE(root, nullptr);
    s.LoadFromXml(*root);
}

using seqtest::MemoryStream;

// The track chunk's event bytes (after the second "MTrk" and its length, before end of track).
std::vector<std::uint8_t> EventBytes(const Sequence& s)
{
    MemoryStream stream;
    EXPECT_TRUE(s.ExportMidiFile(stream, 4, 4, 48000.0, 120.0));
    const std::vector<std::uint8_t>& b = stream.bytes;
    // Header 14 bytes, conductor chunk 8 + 19, then "MTrk" and four length bytes.
    constexpr std::size_t start = 14 + 27 + 8;
    // The last four bytes are the end of track, 00 FF 2F 00. Output that is too short gives an
    // empty vector, since an end before the beginning would be an invalid range.
    if (b.size() < start + 4)
        return {};
    return {b.begin() + start, b.end() - 4};
}

// build may change the sequence and can hold expectations of its own about return values; check
// sees the result as const.
struct EdgeCase
{
    const char* what;
    std::function<void(Sequence&)> build;
    std::function<void(const Sequence&)> check;
};

TEST(Sequence, EdgeCases)
{
    const EdgeCase cases[] = {
        {"equal positions keep the order of adding, also when saved",
         [](Sequence& s) {
             s.SetLength(4.0);
             s.AddEvent(Note(1.0, 60));
             s.AddEvent(Note(0.5, 61));
             s.AddEvent(Note(1.0, 62));
         },
         [](const Sequence& s) {
             // 61 sorts to the front by its position of 0.5; 60 and 62 share 1.0 and stay as they
             // were added.
             EXPECT_EQ(Notes(s), (std::vector<int>{61, 60, 62}));
             Sequence reloaded;
             LoadText(reloaded, SaveText(s).c_str());
             EXPECT_EQ(Notes(reloaded), (std::vector<int>{61, 60, 62}));
         }},
        {"play end: controllers beyond the length do not end the scan, the first late note does",
         [](Sequence& s) {
             // Sorted, the events are Cc 1.0, Note 2.0, Cc 5.0, Note 6.0. The controller at 5.0
             // lies past the length of 4.0 but is passed over, and the note at index 3 gives the
             // result.
             s.SetLength(4.0);
             s.AddEvent(Cc(1.0));
             s.AddEvent(Note(2.0));
             s.AddEvent(Cc(5.0));
             s.AddEvent(Note(6.0));
         },
         [](const Sequence& s) { EXPECT_EQ(s.GetPlayEnd(), 3u); }},
        {"play end: a bend beyond the length without late notes plays every event",
         [](Sequence& s) {
             // The bend is added before the controller but sorts last. No note is late, so the
             // result is the event count, 3.
             s.SetLength(4.0);
             s.AddEvent(Note(1.0));
             s.AddEvent(SequenceEvent::MakePitchBend(4.5, 0.1));
             s.AddEvent(Cc(2.0));
         },
         [](const Sequence& s) { EXPECT_EQ(s.GetPlayEnd(), 3u); }},
        {"wrapped erase takes [3, 4) and [0, 1), keeps what lies between and at the length",
         [](Sequence& s) {
             s.SetLength(4.0);
             for (double p : {0.0, 0.5, 1.0, 2.0, 3.0, 3.5, 4.0})
                 s.AddEvent(Note(p));
             // A range of 2.0 from 3.0 runs to 5.0, which wraps to 1.0 in a length of 4.0. So 0.0,
             // 0.5, 3.0 and 3.5 go, while 1.0 is the open end and stays.
             EXPECT_TRUE(s.EraseRange(3.0, 2.0));
         },
         [](const Sequence& s) { EXPECT_EQ(Positions(s), (std::vector<double>{1.0, 2.0, 4.0})); }},
        {"erasing the whole length keeps an event at the length and one before 0",
         [](Sequence& s) {
             s.SetLength(4.0);
             for (double p : {-0.5, 0.0, 3.99, 4.0})
                 s.AddEvent(Note(p));
             EXPECT_TRUE(s.EraseRange(0.0, 4.0));
             // The return value tells whether something was removed; the second call finds nothing
             // left in [0, 4).
             EXPECT_FALSE(s.EraseRange(0.0, 4.0));
         },
         [](const Sequence& s) {
             EXPECT_EQ(Positions(s), (std::vector<double>{-0.5, 4.0}));
             // Ids follow the order of adding from 0: the note at 0.0 got 1 and the one at 4.0 got
             // 3. Erasing does not renumber the events that stay.
             EXPECT_EQ(s.FindById(1), nullptr);
             ASSERT_NE(s.FindById(3), nullptr);
             EXPECT_EQ(s.FindById(3)->position, 4.0);
         }},
        {"a copy takes new ids from its own counter and leaves the source alone",
         [](Sequence& s) {
             // Uses up ids 0 to 6. Clear does not reset the counter, so the next three notes get
             // 7, 8 and 9, and erasing the one at 0.5 removes id 9.
             for (int i = 0; i < 7; ++i)
                 s.AddEvent(Note(0.0));
             s.Clear();
             s.AddEvent(Note(0.25, 60));
             s.AddEvent(Note(0.75, 64));
             s.AddEvent(Note(0.5, 62));
             EXPECT_TRUE(s.EraseRange(0.5, 0.1));
         },
         [](const Sequence& s) {
             EXPECT_EQ(s.GetEvent(0)->id, 7u);
             EXPECT_EQ(s.GetEvent(1)->id, 8u);
             const Sequence copy(s);
             // The copy numbers its two events from 0, so an id taken from one sequence must not
             // be looked up in the other.
             EXPECT_EQ(copy.GetEvent(0)->id, 0u);
             EXPECT_EQ(copy.GetEvent(1)->id, 1u);
             EXPECT_EQ(copy.GetNextId(), 2u);
             EXPECT_EQ(s.GetNextId(), 10u);
             EXPECT_NE(copy.GetEvent(0), s.GetEvent(0));
         }},
        {"reloading into a longer sequence drops the old events and sorts the file's",
         [](Sequence& s) {
             for (double p : {0.0, 1.0, 2.0})
                 s.AddEvent(Note(p, 40));
             LoadText(s, R"(<Sequence name="" length="2">)"
                         R"(<event type="Note" position="1.5" note="64" length="0.5" velocity="1"/>)"
                         R"(<event type="Note" position="0.5" note="62" length="0.5" velocity="1"/></Sequence>)");
         },
         [](const Sequence& s) {
             EXPECT_EQ(Notes(s), (std::vector<int>{62, 64}));
             EXPECT_EQ(s.GetLength(), 2.0);
             EXPECT_EQ(s.GetPlayEnd(), 2u);
             // The old ids 0 to 2 are gone, and the loaded events do not take id 0 again.
             EXPECT_EQ(s.FindById(0), nullptr);
         }},
        {"an unknown type gives an Invalid event at 0, saved back as \"Invalid\"",
         [](Sequence& s) { LoadText(s, R"(<Sequence name="x" length="4"><event type="Aftertouch" position="2"/></Sequence>)"); },
         [](const Sequence& s) {
             ASSERT_EQ(s.GetNumEvents(), 1u);
             EXPECT_EQ(s.GetEvent(0)->type, Type::Invalid);
             // The position of 2 in the file is not taken over for an unknown type, so the save
             // writes 0.
             EXPECT_EQ(s.GetEvent(0)->position, 0.0);
             EXPECT_NE(SaveText(s).find(R"(<event type="Invalid" position="0"/>)"), std::string::npos) << SaveText(s);
         }},
        {"the older \"note\" element reads as a Note",
         [](Sequence& s) {
             LoadText(s, R"(<Sequence name="old" length="4"><note note="60" length="1" velocity="0.5" position="2"/></Sequence>)");
         },
         [](const Sequence& s) {
             ASSERT_EQ(s.GetNumEvents(), 1u);
             const SequenceEvent& e = *s.GetEvent(0);
             EXPECT_EQ(e.type, Type::Note);
             EXPECT_EQ(e.position, 2.0);
             EXPECT_EQ(e.note, 60);
             EXPECT_EQ(e.length, 1.0);
             EXPECT_EQ(e.velocity, 0.5);
             EXPECT_EQ(s.GetName(), "old");
         }},
        {"bends export as 7F 7F, 00 00 and 00 40",
         [](Sequence& s) {
             // All three share position 0.0, so the expected bytes follow the order of adding.
             s.SetLength(4.0);
             s.AddEvent(SequenceEvent::MakePitchBend(0.0, 1.0));
             s.AddEvent(SequenceEvent::MakePitchBend(0.0, -1.0));
             s.AddEvent(SequenceEvent::MakePitchBend(0.0, 0.0));
         },
         [](const Sequence& s) {
             // Each event is a delta time of 00, the status E0 for channel 0, then the low and the
             // high seven bits. The centre is 0x40 * 128 = 8192, the full upward bend 16383.
             EXPECT_EQ(EventBytes(s), (std::vector<std::uint8_t>{0x00, 0xE0, 0x7F, 0x7F, 0x00, 0xE0, 0x00, 0x00, 0x00,
                                                                  0xE0, 0x00, 0x40}));
         }},
        {"lengths of 0, below 0 and NaN become the smallest length, from a setter and from a file",
         [](Sequence& s) {
             s.AddEvent(Note(0.0));
             s.SetLength(0.0);
             EXPECT_EQ(s.GetLength(), Sequence::minimumLength);
             s.SetLength(-3.0);
             EXPECT_EQ(s.GetLength(), Sequence::minimumLength);
             // An ordered comparison with NaN is false, so a plain test for length < minimum would
             // let it through.
             s.SetLength(std::nan(""));
             EXPECT_EQ(s.GetLength(), Sequence::minimumLength);
             LoadText(s, R"(<Sequence name="" length="-1"><event type="Note" position="0.5"/></Sequence>)");
         },
         [](const Sequence& s) {
             EXPECT_EQ(s.GetLength(), Sequence::minimumLength);
             // The loaded note at 0.5 counts as late for so short a length, so the play end is
             // index 0 and nothing plays.
             EXPECT_EQ(s.GetPlayEnd(), 0u);
             Sequence copy(s);
             // Accepts both outcomes, the note erased or still there; what counts is that wrapping
             // 7.25 into so short a length comes to an end.
             EXPECT_TRUE(copy.EraseRange(7.25, 1.0) || copy.GetNumEvents() == 1);
             // fmod by 0 would give NaN, so a finite result shows that the copy's length is not 0.
             EXPECT_TRUE(std::isfinite(std::fmod(7.25, copy.GetLength())));
         }},
    };
    for (const EdgeCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new sequence for each row starts its ids at 0, on which the id checks above depend.
        Sequence s;
        c.build(s);
        c.check(s);
    }
}

TEST(Sequence, LookupsFindTheFirstQualifyingEvent)
{
    Sequence s;
    s.SetLength(8.0);
    s.AddEvent(Note(1.0, 60, 2.0));
    s.AddEvent(Note(2.0, 62, 0.5));
    s.AddEvent(Cc(4.0));
    EXPECT_EQ(s.FindFirstAtOrAfter(1.5, 0.0), 1u);
    // The second argument reaches back: from 2.1 with 0.2 the search begins at 1.9, so the note at
    // 2.0 counts.
    EXPECT_EQ(s.FindFirstAtOrAfter(2.1, 0.2), 1u);
    EXPECT_EQ(s.FindFirstAtOrAfter(4.5, 0.0), std::nullopt);
    // The first note covers 1.0 to 3.0, the second 2.0 to 2.5.
    EXPECT_EQ(s.FindCovering(3.0), 0u);  // both ends included
    EXPECT_EQ(s.FindCovering(2.25), 0u); // the first covering one
    EXPECT_EQ(s.FindCovering(5.5), std::nullopt);
    EXPECT_EQ(Sequence().FindFirstAtOrAfter(0.0, 1.0), std::nullopt);
}

TEST(Sequence, XmlSaveLoadSaveIsByteIdentical)
{
    Sequence s;
    s.SetName("Verse 1");
    // Thirds and 127ths have no finite binary form, so the text stays equal only if each double is
    // written with enough digits to read back unchanged.
    s.SetLength(7.0 / 3.0);
    s.AddEvent(Note(0.1, 60, 1.0 / 3.0, 100.0 / 127.0));
    s.AddEvent(Cc(0.1, 74, 1.0 / 127.0));
    s.AddEvent(SequenceEvent::MakePitchBend(2.0 / 3.0, -0.123456789012345));
    // Lies past the length of 7/3 and must be saved all the same.
    s.AddEvent(Note(3.0, 127, 0.25, 1.0));
    const std::string first = SaveText(s);
    Sequence reloaded;
    LoadText(reloaded, first.c_str());
    EXPECT_EQ(SaveText(reloaded), first);
    // Seventeen significant digits are enough to restore a double exactly.
    EXPECT_NE(first.find("length=\"2.3333333333333335\""), std::string::npos) << first;
}

TEST(Sequence, ExportsANoteAsAByteExactMidiFile)
{
    Sequence s;
    s.SetLength(4.0);
    s.AddEvent(Note(1.0, 60, 0.5, 0.5));
    MemoryStream stream;
    ASSERT_TRUE(s.ExportMidiFile(stream, 4, 4, 48000.0, 120.0));
    // The header gives format 1, two tracks and 0x01E0 = 480 ticks per quarter. Delta times hold
    // seven bits per byte: 0x83 0x60 is 3 * 128 + 96 = 480, and 0x81 0x70 is 128 + 112 = 240. The
    // last chunk's length of 14 is two events of five bytes plus four for the end of track.
    const std::vector<std::uint8_t> expected{
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
        // Conductor: 4/4, 24 clocks per click, 8 32nds per quarter; 500,000 us per quarter.
        'M', 'T', 'r', 'k', 0, 0, 0, 19, 0x00, 0xFF, 0x58, 0x04, 4, 2, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1,
        0x20, 0x00, 0xFF, 0x2F, 0x00,
        // Note-on at tick 480 (sample 24000), velocity 64; note-off 240 ticks later (sample 36000).
        'M', 'T', 'r', 'k', 0, 0, 0, 14, 0x83, 0x60, 0x90, 60, 64, 0x81, 0x70, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(stream.bytes, expected);
}

TEST(Sequence, ExportReportsAFailedWriteOrAPathWithoutVolume)
{
    Sequence s;
    s.AddEvent(Note(0.0));
    // Taken as byte counts, 0 lies before the header, 14 right after it, and 50 one byte into the
    // track's events, which start at 49. A failure must be reported from each of these stages.
    for (const std::size_t failAfter : {std::size_t{0}, std::size_t{14}, std::size_t{50}})
    {
        MemoryStream stream(failAfter);
        EXPECT_FALSE(s.ExportMidiFile(stream, 4, 4, 48000.0, 120.0)) << failAfter;
    }
    // The overload that takes a path reports a volume it cannot find with the same false.
    EXPECT_FALSE(s.ExportMidiFile(qel::Path("nowhere:/no/such/volume.mid"), 4, 4, 48000.0, 120.0));
}

} // namespace
