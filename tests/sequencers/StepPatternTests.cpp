/*
 * Checks a step pattern through the text it saves, the values it holds after reading or editing,
 * and the notes of its MIDI export. Small helpers build a tinyxml2 document per call, so steps and
 * patterns go in and come out as plain text. Round trips are judged by saving a loaded pattern
 * again, since the writer keeps six decimals and the first save may already change a value.
 * Exports go into a memory stream and are read back as note events, whose ticks are compared with
 * the tables in the tests.
 */
#include "engine/sequencers/StepPattern.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "SequencerTestSupport.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::stepseq::Pattern;
using qel::stepseq::PatternBounds;
using qel::stepseq::Step;
using qel::stepseq::StepAttribute;
using qel::stepseq::Track;

constexpr auto velocityIndex = static_cast<std::int32_t>(StepAttribute::Velocity);
constexpr auto semiIndex = static_cast<std::int32_t>(StepAttribute::Semi);

// The id is set on the element that SaveToXml returns, so it comes last in the expected texts.
std::string StepXml(const Step& step, unsigned id)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* parent = document.NewElement("Track");
    document.InsertFirstChild(parent);
    step.SaveToXml(*parent).SetAttribute("id", id);
    // Compact mode leaves out line breaks and indentation, so the result can be compared with a
    // one-line literal.
    tinyxml2::XMLPrinter printer(nullptr, true);
    parent->FirstChildElement()->Accept(&printer);
    return printer.CStr();
}

Step StepFrom(const char* xml)
{
    tinyxml2::XMLDocument document;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a Step.
    EXPECT_EQ(document.Parse(xml), tinyxml2::XML_SUCCESS) << xml;
    Step step;
    step.LoadFromXml(*document.RootElement());
    return step;
}

std::string PatternXml(const Pattern& pattern)
{
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("Root");
    document.InsertFirstChild(root);
    pattern.SaveToXml(*root);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

void LoadPattern(Pattern& pattern, const std::string& xml, PatternBounds bounds = {})
{
    tinyxml2::XMLDocument document;
    // A failing ASSERT leaves only this helper; the calling test goes on with the pattern as it
    // was before the load.
    ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    const tinyxml2::XMLElement* element = document.RootElement();
    if (std::string(element->Name()) != "Pattern")
        element = element->FirstChildElement("Pattern");
    ASSERT_NE(element, nullptr);
    pattern.LoadFromXml(*element, bounds);
}

// With one fill event, attributes at their default are left out, though State is written even when
// off. With several, all of them are written, one value per fill event. An on step with one fill
// event has State "1"; the other states are written with six decimals.
TEST(StepPattern, StepXmlAsWritten)
{
    Step on(true, -3, 1, 0.5);
    Step off(false, -3, 1, 0.5);
    Step fills(true, 0, 3, 0.25);
    Step decay;
    decay.SetAttribute(static_cast<std::int32_t>(StepAttribute::DecayMod), -0.5);
    const struct
    {
        const Step* step;
        const char* xml;
    } rows[] = {
        {&on, R"(<Step State="1" Velocity="0.500000" Semi="-3" id="4"/>)"},
        {&off, R"(<Step State="0.000000" Velocity="0.500000" Semi="-3" id="4"/>)"},
        {&fills, R"(<Step State="1.000000 1.000000 1.000000" NumFillEvents="3.000000 3.000000 3.000000" )"
                 R"(TimeShift="0.000000 0.000000 0.000000" Velocity="0.250000 0.250000 0.250000" )"
                 R"(Length="1.000000 1.000000 1.000000" Pan="0.000000 0.000000 0.000000" Semi="0 0 0" )"
                 R"(Fine="0.000000 0.000000 0.000000" CutoffMod="0.000000 0.000000 0.000000" )"
                 R"(ResonanceMod="0.000000 0.000000 0.000000" DecayMod="0.000000 0.000000 0.000000" id="4"/>)"},
        {&decay, R"(<Step State="0.000000" DecayMod="-0.500000" id="4"/>)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(StepXml(*row.step, 4), row.xml);
}

TEST(StepPattern, StepReadingEdgeCases)
{
    // A list that is too short reads as 0 for the missing fill events, while an attribute that is
    // absent altogether keeps its default, here a Length of 1.
    const Step three = StepFrom(R"(<Step State="1" NumFillEvents="3" Velocity="0.2 0.4"/>)");
    EXPECT_EQ(three.GetNumFillEvents(), 3u);
    EXPECT_EQ(three.GetVelocity(0), 0.2);
    EXPECT_EQ(three.GetVelocity(1), 0.4);
    EXPECT_EQ(three.GetVelocity(2), 0.0);
    EXPECT_EQ(three.GetLength(2), 1.0);

    // Values beyond the fill count are dropped, and an unreadable entry such as "x" reads as 0.
    const Step two = StepFrom(R"(<Step NumFillEvents="2" Velocity="0.1 0.2 0.3 0.4" Semi="5 x"/>)");
    EXPECT_EQ(two.GetNumFillEvents(), 2u);
    EXPECT_EQ(two.GetVelocity(1), 0.2);
    EXPECT_EQ(two.GetSemi(0), 5);
    EXPECT_EQ(two.GetSemi(1), 0);

    // Commas from files written under another locale still read; fill counts stay within 1..10.
    const Step comma = StepFrom(R"(<Step TimeShift="0,25" Velocity="0,5" NumFillEvents="50"/>)");
    EXPECT_EQ(comma.GetTimeShift(), 0.25);
    EXPECT_EQ(comma.GetVelocity(0), 0.5);
    EXPECT_EQ(comma.GetVelocity(9), 0.0);
    EXPECT_EQ(comma.GetNumFillEvents(), Step::maxFillEvents);
    EXPECT_EQ(StepFrom(R"(<Step NumFillEvents="0"/>)").GetNumFillEvents(), 1u);
}

TEST(StepPattern, FillEventCountChangesRepeatTheLastValues)
{
    // Velocities become 0.1, 0.2, 0.3, 0.4 and semis 0, 1, 2, 3. After the cut to two and the
    // edit, the last fill event holds 0.9 and 1, which is what the third and fourth must show once
    // the count is raised.
    Step step(true, 0, 4, 0.0);
    for (std::uint32_t f = 0; f < 4; ++f)
    {
        step.SetFillAttribute(velocityIndex, f, 0.1 * (f + 1));
        step.SetFillAttribute(semiIndex, f, static_cast<double>(f));
    }
    step.SetAttribute(static_cast<std::int32_t>(StepAttribute::NumFillEvents), 2);
    EXPECT_EQ(step.GetVelocity(1), 0.2);
    step.SetFillAttribute(velocityIndex, 1, 0.9);
    // Raising again repeats the second fill event, not what 3 and 4 held before.
    step.SetAttribute(static_cast<std::int32_t>(StepAttribute::NumFillEvents), 4);
    for (std::uint32_t f = 2; f < 4; ++f)
    {
        EXPECT_EQ(step.GetVelocity(f), 0.9) << f;
        EXPECT_EQ(step.GetSemi(f), 1) << f;
    }
    step.SetAttribute(static_cast<std::int32_t>(StepAttribute::NumFillEvents), 0);
    EXPECT_EQ(step.GetNumFillEvents(), 1u);
    // Reading past the fill count gives the last fill event: indexes 7 and 9 of three both read
    // index 2.
    Step three(true, 0, 3, 0.0);
    three.SetFillAttribute(semiIndex, 2, 7);
    EXPECT_EQ(three.GetSemi(7), 7);
    EXPECT_EQ(three.GetAttribute(semiIndex, 9), 7.0);
}

TEST(StepPattern, TracksWrapAndStartWithThePatternsStepCount)
{
    const Pattern pattern(32, 3);
    ASSERT_EQ(pattern.tracks.size(), 3u);
    EXPECT_EQ(pattern.tracks[0].currentNumSteps, 32u);
    EXPECT_TRUE(pattern.IsEmpty());
    EXPECT_EQ(pattern.GetLengthInBeats(), 8.0);

    Track track(16);
    // Wrapping goes by the length in use, 12, and not by the 16 steps held: 13 gives 1, and -13
    // gives -1 and then 11.
    track.currentNumSteps = 12;
    for (std::uint32_t i = 0; i < 16; ++i)
        track.steps[i].SetAttribute(static_cast<std::int32_t>(StepAttribute::TimeShift), i * 0.01);
    EXPECT_EQ(&track.GetStepWrapped(-1), &track.steps[11]);
    EXPECT_EQ(&track.GetStepWrapped(13), &track.steps[1]);
    EXPECT_EQ(&track.GetStepWrapped(-13), &track.steps[11]);
}

TEST(StepPattern, TrackXmlIdsWithinTheBounds)
{
    Pattern pattern(16, 1);
    std::size_t allocations = 0;
    {
        // The count covers parsing as well as loading. Fewer than 64 allocations for 128 steps
        // rules out a separate allocation for each added step.
        const qel::test::ScopedAllocationCounter counter;
        LoadPattern(pattern, R"(<Pattern name="p" numSteps="16" resolution="16"><Track CurrentNumSteps="40">)"
                             R"(<Step State="1" id="7"/><Step State="1"/><Step State="1" id="33"/>)"
                             R"(<Step State="1" id="2000000000"/><Step State="1" id="-4"/><Step State="1" id="127"/>)"
                             R"(</Track></Pattern>)");
        allocations = counter.GetCount();
    }
    // A step without an id follows the one before it, so the second lands on 8. The ids 2000000000
    // and -4 must not push the track past 128 steps, the size that id 127 needs.
    const Track& track = pattern.tracks[0];
    EXPECT_EQ(track.steps.size(), 128u);
    EXPECT_TRUE(track.steps[7].GetState());
    EXPECT_TRUE(track.steps[8].GetState());
    EXPECT_TRUE(track.steps[33].GetState());
    EXPECT_TRUE(track.steps[127].GetState());
    EXPECT_EQ(track.currentNumSteps, 40u);
    EXPECT_LT(allocations, 64u);

    // Tracks beyond the bound are not made; CurrentNumSteps never exceeds what is held.
    Pattern small(4, 1);
    // The bounds are steps, then tracks. Of three tracks two remain; the first keeps its 4 steps,
    // which caps the 99, and the one made while loading holds 8.
    LoadPattern(small, R"(<Pattern numSteps="4"><Track CurrentNumSteps="99"/><Track/><Track/></Pattern>)", {8, 2});
    EXPECT_EQ(small.tracks.size(), 2u);
    EXPECT_EQ(small.tracks[0].currentNumSteps, 4u);
    EXPECT_EQ(small.tracks[1].steps.size(), 8u);
}

TEST(StepPattern, XmlSaveLoadSaveIsAFixedPoint)
{
    Pattern pattern(16, 3);
    pattern.name = "Groove A";
    pattern.resolution = 3;
    pattern.tracks[0].steps[0] = Step(true, 2, 1, 0.75);
    pattern.tracks[0].steps[5] = Step(true, -1, 3, 0.3, 0.2, 12.5, 0.123456789);
    pattern.tracks[2].steps[15] = Step(false, 0, 1, 0.0, -0.25);
    pattern.tracks[2].currentNumSteps = 9;
    const std::string first = PatternXml(pattern);
    Pattern loaded;
    LoadPattern(loaded, first);
    const std::string second = PatternXml(loaded);
    Pattern again;
    LoadPattern(again, second);
    // The second text is the reference and not the first: 0.123456789 has more digits than the
    // writer keeps, so the loaded pattern may differ from the source, but from then on nothing may
    // change.
    EXPECT_EQ(PatternXml(again), second);
    EXPECT_EQ(loaded.name, "Groove A");
    EXPECT_EQ(loaded.resolution, 3);
    EXPECT_EQ(loaded.tracks[2].currentNumSteps, 9u);
    // Step 0 can be compared exactly because 2 and 0.75 survive six decimals.
    EXPECT_TRUE(loaded.tracks[0].steps[0] == pattern.tracks[0].steps[0]);
}

// Whatever a file holds, the pattern loaded from it saves, and loads back into the same kind of
// pattern, as itself: values the writer cannot keep, default steps beyond those held and lengths
// beyond them do not change from one round to the next.
TEST(StepPattern, ALoadedPatternLoadsBackToItself)
{
    const struct
    {
        const char* what;
        const char* track;
        // Steps held by the first track after loading. It grows from 16 only for a step that
        // saving would still write: id 29 with a huge velocity makes 30.
        std::size_t held;
        // The length after loading, which is the smaller of CurrentNumSteps and the steps held: 20
        // with 16 held gives 16.
        std::uint32_t length;
    } rows[] = {
        {"a value of 309 digits on a step past the length", R"(<Track CurrentNumSteps="20"><Step id="29" Velocity="1e308"/></Track>)", 30, 20},
        {"a value six decimals write as the default", R"(<Track CurrentNumSteps="20"><Step id="29" Velocity="1e-7"/></Track>)", 16, 16},
        {"a default step past those held", R"(<Track CurrentNumSteps="20"><Step id="29"/></Track>)", 16, 16},
        {"values that are not finite numbers",
         R"(<Track CurrentNumSteps="20"><Step id="25" Velocity="nan" Pan="inf" TimeShift="-inf"/></Track>)", 16, 16},
        {"a length past the steps held", R"(<Track CurrentNumSteps="99"><Step id="17" State="1" Velocity="0.1234567"/></Track>)", 18, 18},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string xml = std::string(R"(<Pattern numSteps="16">)") + row.track + "</Pattern>";
        Pattern loaded(16, 2);
        LoadPattern(loaded, xml);
        EXPECT_EQ(loaded.tracks[0].steps.size(), row.held);
        EXPECT_EQ(loaded.tracks[0].currentNumSteps, row.length);
        const std::string saved = PatternXml(loaded);
        Pattern again(16, 2);
        LoadPattern(again, saved);
        EXPECT_EQ(PatternXml(again), saved);
        // Must stop the test on failure, because the loop below indexes both tracks by one size.
        ASSERT_EQ(again.tracks[0].steps.size(), loaded.tracks[0].steps.size());
        EXPECT_EQ(again.tracks[0].currentNumSteps, loaded.tracks[0].currentNumSteps);
        for (std::size_t i = 0; i < again.tracks[0].steps.size(); ++i)
            EXPECT_TRUE(again.tracks[0].steps[i] == loaded.tracks[0].steps[i]) << "step " << i;
    }
}

// Compares the whole status byte, so only note-ons on the first MIDI channel count.
std::vector<std::uint32_t> OnTicks(const std::vector<seqtest::MidiFileNote>& notes)
{
    std::vector<std::uint32_t> out;
    for (const auto& n : notes)
        if (n.status == 0x90)
            out.push_back(n.tick);
    return out;
}

TEST(StepPattern, MidiExportTimesTheStepsAndFillEvents)
{
    const struct
    {
        const char* what;
        // Selects the steps per beat: 2 gives four and 3 gives six. At 480 ticks a beat that is
        // 120 or 80 ticks a step.
        std::int32_t resolution;
        std::vector<std::pair<std::uint32_t, Step>> steps;
        std::vector<std::uint32_t> onTicks;
        // A note ends at the latest where the next step starts, even if that step is off: in the
        // last row 3.9 steps of 120 ticks make 468.
        std::vector<std::uint32_t> offTicks;
    } rows[] = {
        // Sixteenths at 120 BPM: 6000 samples, 120 ticks a step.
        {"sixteenths", 2, {{0, Step(true, 0, 1, 1.0)}, {2, Step(true, 0, 1, 1.0)}}, {0, 240}, {120, 360}},
        {"two fill events split the step", 2, {{1, Step(true, 0, 2, 1.0)}}, {120, 180}, {180, 240}},
        {"sixteenth triplets", 3, {{0, Step(true, 0, 1, 1.0)}, {1, Step(true, 0, 1, 1.0)}}, {0, 80}, {80, 160}},
        // 0.9 next to -0.5 starts at 3 + 0.5 steps; the next step's own start is held at 3.9.
        {"a shift held by the next step", 2, {{3, Step(true, 0, 1, 1.0, 0, 0, 0.9)}, {4, Step(false, 0, 1, 0.0, 0, 0, -0.5)}},
         {420}, {468}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        Pattern pattern(16, 1);
        pattern.resolution = row.resolution;
        for (const auto& [index, step] : row.steps)
            pattern.tracks[0].steps[index] = step;
        seqtest::MemoryStream stream;
        ASSERT_TRUE(pattern.ExportMidiFile(stream, 4, 4, qel::stepseq::defaultTrackNotes, 48000.0, 120.0));
        const auto events = seqtest::ReadEventTrack(stream.bytes);
        EXPECT_EQ(OnTicks(events), row.onTicks);
        std::vector<std::uint32_t> offs;
        for (const auto& n : events)
            if (n.status == 0x80)
                offs.push_back(n.tick);
        EXPECT_EQ(offs, row.offTicks);
        for (const auto& n : events)
            EXPECT_EQ(n.data1, 36);
    }
}

TEST(StepPattern, MidiExportStopsAtTheNoteTableAndReportsFailedWrites)
{
    // The default note table has 16 entries, so the seventeenth track has no note to play and must
    // add nothing to the export.
    Pattern pattern(4, 17);
    for (Track& track : pattern.tracks)
        track.steps[0] = Step(true, 0, 1, 1.0);
    seqtest::MemoryStream stream;
    ASSERT_TRUE(pattern.ExportMidiFile(stream, 4, 4, qel::stepseq::defaultTrackNotes, 48000.0, 120.0));
    EXPECT_EQ(OnTicks(seqtest::ReadEventTrack(stream.bytes)).size(), 16u);
    // Running out of room part way must come back as false and not as a finished export.
    seqtest::MemoryStream failing(30);
    EXPECT_FALSE(pattern.ExportMidiFile(failing, 4, 4, qel::stepseq::defaultTrackNotes, 48000.0, 120.0));
}

} // namespace
