/*
 * Checks the multi-point envelope in three groups: the rendered curve and its play position, the
 * points as numbered parameters, and the XML in its current and older layouts. Rendering tests
 * hand an envelope to an EnvelopeVoiceDriver, start a note, render a stretch of time and then look
 * up values by time in seconds. Parameter tests write through one interface and read through the
 * other, because both must show the same points. XML tests mostly go through Loaded, which parses
 * a text and fills an envelope in its constructor, so a test body starts with the result. A
 * point's time counts from the point before it, not from the note start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <tinyxml2.h>
#include <vector>

#include "EnvelopeVoiceDriver.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElement.h"
#include "engine/modulation/MultiEnvelope.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "foundation/AsyncSignalChannel.h"

QEL_DECLARE_ELEMENT(MultiEnvelope)

namespace qel::test
{
namespace
{

using Point = MultiPointEnvelope::Point;

const MultiPointEnvelope::ParameterIds& MultiEnvelopeIds()
{
    return MultiPointEnvelope::GetParameterIds();
}

// Collects the points into a vector so that one EXPECT_EQ checks the count, the order and the
// values together. An envelope without points gives an empty vector.
std::vector<Point> PointsOf(const MultiEnvelope& envelope)
{
    std::vector<Point> points;
    for (std::uint32_t i = 0; i < envelope.GetNumPoints(); ++i)
        points.push_back(envelope.GetPoint(i));
    return points;
}

/** Parses an element's XML and reads it into a new envelope. */
struct Loaded
{
    // Pass legacyLayout for texts that hold all steps in one "Steps" attribute; the default reads
    // the layout with child elements.
    explicit Loaded(const char* text, int version = ElementLoadContext::currentLayout)
    {
        // The checks are EXPECT_ because a constructor cannot use the ASSERT_ macros, which return
        // from the function. A failed parse therefore does not stop the next line, which
        // dereferences the root element, so each text needs one. The text is printed to show which
        // document failed.
        EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS) << text;
        EXPECT_TRUE(envelope.ReadProperties(*document.RootElement(), version));
    }

    tinyxml2::XMLDocument document;
    MultiEnvelope envelope{String("Env")};
};

//==================================================================================================
// Rendering

TEST(MultiEnvelopeShape, ANewEnvelopeRisesAndFallsEveryHalfSecond)
{
    // Two rates show that the curve depends on seconds and not on frames. The tolerance shrinks
    // with the rate: 4 * 32 / 44100 + 0.0001 is about 0.0030, and at 96000 it is about 0.0014.
    for (const float rate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        MultiEnvelope envelope("Env");
        EnvelopeVoiceDriver driver(envelope, rate);
        driver.NoteOn();
        // The note ends at 0.3 s, in the middle of the first fall (0.25 s to 0.5 s), so a jump
        // caused by the note-off would show up at the 0.375 s check.
        driver.RenderFor(0.3);
        driver.NoteOff(); // no release point: the loop goes on
        // Brings the total to 2.1 s, just past the last lookup at 1.5 + 0.5 - 0.001 = 1.999 s.
        driver.RenderFor(1.8);

        // One sub-block of a slope of 4 per second.
        const float tolerance = 4.0f * 32.0f / rate + 1e-4f;
        for (const double cycle : {0.0, 0.5, 1.0, 1.5})
        {
            EXPECT_NEAR(driver.At(cycle + 0.125), 0.5f, tolerance) << cycle;
            EXPECT_NEAR(driver.At(cycle + 0.25), 1.0f, tolerance) << cycle;
            EXPECT_NEAR(driver.At(cycle + 0.375), 0.5f, tolerance) << cycle;
            // Looks 1 ms before the loop wraps, where the fall still has 4 * 0.001 = 0.004 to go.
            // That remainder is the extra 4e-3 in the tolerance.
            EXPECT_NEAR(driver.At(cycle + 0.5 - 1e-3), 0.0f, tolerance + 4e-3f) << cycle;
        }
        EXPECT_FALSE(driver.IsFinished());
    }
}

TEST(MultiEnvelopeShape, ItIsBuiltUnderItsTypeAndDisplayNames)
{
    MultiEnvelope envelope("");
    EXPECT_EQ(envelope.GetTypeName(), "MultiEnvelope");
    EXPECT_EQ(envelope.GetDisplayType(), "Multi Envelope");
    // The two times of 0.25 add up to the half-second cycle: up to 1 at 0.25 s, back to 0 at 0.5
    // s. The loop from point 0 to point 2 spans the whole list, and without a release point a
    // note-off has nowhere to leave it.
    EXPECT_EQ(PointsOf(envelope), (std::vector<Point>{{0.0f, 0.0f, 0.0f}, {0.25f, 1.0f, 0.0f}, {0.25f, 0.0f, 0.0f}}));
    EXPECT_EQ(envelope.GetLoopStart(), 0u);
    EXPECT_EQ(envelope.GetLoopEnd(), 2u);
    EXPECT_FALSE(envelope.GetReleasePoint().has_value());

    // An owner names an unnamed source after its display type.
    ProcessingElement owner("Owner", "Owner");
    owner.AddControlSignalSource(std::make_shared<MultiEnvelope>(String()));
    ASSERT_EQ(owner.GetControlSignalSources().size(), 1u);
    EXPECT_EQ(owner.GetControlSignalSources()[0]->GetName(), "Multi Envelope 1");

    ElementFactory factory;
    // The factory starts empty here, so the type has to be registered before it can be created by
    // name.
    ASSERT_TRUE(element_types::MultiEnvelope.Register(factory));
    const auto created = factory.Create(String("MultiEnvelope"));
    // The cast gives null both for a failed creation and for an object of another class, so one
    // check covers both.
    ASSERT_NE(dynamic_cast<MultiEnvelope*>(created.get()), nullptr);
}

// The editor follows the play position. The audio thread only posts it: the receiver runs later,
// on the message thread, never on the thread that renders.
TEST(MultiEnvelopeShape, ThePlayPositionReachesTheEditorOnTheMessageThread)
{
    MultiEnvelope envelope("Env");
    EnvelopeVoiceDriver driver(envelope, 44100.0f);
    // Empties the queue before the receiver connects, so that what arrives later comes from the
    // render below and not from earlier work.
    AsyncSignalChannel::DeliverPending();

    struct Received
    {
        // Taken inside the callback, so it names the thread that ran the receiver, not the one
        // that posted the position.
        std::thread::id thread;
        bool valid;
        double position;
    };
    std::vector<Received> received;
    envelope.positionChanged.Connect(
        &received,
        [&received](const MultiPointEnvelope*, CheckedValue<double> position) {
            // The fallback of -1 lies outside the range checked below, so a position without a
            // value fails there as well as in the validity check.
            received.push_back({std::this_thread::get_id(), position.IsValid(), position.ValueOr(-1.0)});
        });

    std::thread audio(
        [&driver]
        {
            driver.NoteOn();
            driver.RenderFor(0.2);
        });
    // The join has to come before the vector is read: it orders the two threads, so a receiver
    // wrongly called on the audio thread is seen as an entry and not as a data race.
    audio.join();
    EXPECT_TRUE(received.empty());

    AsyncSignalChannel::DeliverPending();
    // Without this check the loop below would pass with nothing received.
    ASSERT_FALSE(received.empty());
    for (const Received& r : received)
    {
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        EXPECT_TRUE(r.valid);
        EXPECT_GE(r.position, 0.0);
        EXPECT_LE(r.position, 3.0);
    }
}

//==================================================================================================
// Parameters

TEST(MultiEnvelopeParameters, GenericIdsMapToTheTable)
{
    MultiEnvelope envelope("Env");
    const auto& generic = ElementParameterIds::Get().generic;
    // The order is the contract: entry i must be the id that generic[i] stands for. An id moved in
    // this list must move in the envelope's mapping too.
    const std::uint32_t expected[] = {MultiEnvelopeIds().velocityAmount, MultiEnvelopeIds().velocitySens, MultiEnvelopeIds().retrigger, MultiEnvelopeIds().noteOffRetrigger,
                                      MultiEnvelopeIds().speed,          MultiEnvelopeIds().smooth,       MultiEnvelopeIds().bipolar};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(envelope.MapParameterId(generic[i]), expected[i]) << i;
    // Seven generic ids have a target, at indexes 0 to 6. The next one, and an id that is already
    // specific, come back unchanged.
    EXPECT_EQ(envelope.MapParameterId(generic[7]), generic[7]);
    EXPECT_EQ(envelope.MapParameterId(MultiEnvelopeIds().stepTime[3]), MultiEnvelopeIds().stepTime[3]);
}

TEST(MultiEnvelopeParameters, EveryPointIsAParameterTriple)
{
    MultiEnvelope envelope("Env");
    EXPECT_EQ(envelope.GetIntParameter(MultiEnvelopeIds().numSteps), 3);
    EXPECT_FLOAT_EQ(envelope.GetFloatParameter(MultiEnvelopeIds().stepTime[1]), 0.25f);
    EXPECT_FLOAT_EQ(envelope.GetFloatParameter(MultiEnvelopeIds().stepLevel[1]), 1.0f);

    // Written by id and read back through GetPoint, which shows that the parameters and the point
    // list are two views of the same data.
    envelope.SetFloatParameter(MultiEnvelopeIds().stepLevel[1], 0.75f);
    envelope.SetFloatParameter(MultiEnvelopeIds().stepCurve[2], -0.5f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(1).level, 0.75f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(2).curve, -0.5f);

    // Points beyond the list are bound too (for lists that grow) and read 0.
    ASSERT_NE(envelope.GetFloatParameterInfo(MultiEnvelopeIds().stepTime[127]), nullptr);
    // Index 127 is the last slot for a list of at most 128 points, far beyond the three in use.
    EXPECT_EQ(envelope.GetFloatParameter(MultiEnvelopeIds().stepTime[127]), 0.0f);

    envelope.AddPoint(0.5f, 0.5f, 0.0f);
    EXPECT_EQ(envelope.GetIntParameter(MultiEnvelopeIds().numSteps), 4);
    // The write is ignored without an error: the list keeps its 4 points and does not grow to 9.
    envelope.SetIntParameter(MultiEnvelopeIds().numSteps, 9); // read-only
    EXPECT_EQ(envelope.GetNumPoints(), 4u);
}

TEST(MultiEnvelopeParameters, TempoSyncConvertsTimesAndTellsTheEditor)
{
    MultiEnvelope envelope("Env");
    std::vector<unsigned> changed;
    envelope.GetSignals().parameterChanged.Connect(&changed,
                                                   [&changed](const Element&, unsigned id) { changed.push_back(id); });

    envelope.SetBoolParameter(ProcessingElement::GetSyncToHostParameterId(), true);
    EXPECT_TRUE(envelope.GetTempoSync());
    EXPECT_FLOAT_EQ(envelope.GetPoint(1).time, 0.5f); // 0.25 s at 120 bpm is half a beat
    // Searches for each id instead of comparing the whole list, so the order and further
    // notifications do not matter. Point 0 has to be reported too, although its time of 0 is the
    // same in seconds and beats.
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_NE(std::find(changed.begin(), changed.end(), MultiEnvelopeIds().stepTime[i]), changed.end()) << i;

    envelope.SetBoolParameter(ProcessingElement::GetSyncToHostParameterId(), false);
    // Back from beats: 0.5 * 60 / 120 = 0.25 s. The small tolerance allows for rounding in the two
    // conversions.
    EXPECT_NEAR(envelope.GetPoint(1).time, 0.25f, 1e-6f);
}

//==================================================================================================
// XML

TEST(MultiEnvelopeXml, PointsLoopAndReleaseSurviveARoundTrip)
{
    MultiEnvelope written("Env");
    // A new envelope already has three points; without this call the list would hold eight.
    written.ClearPoints();
    const std::vector<Point> points = {
        {0.0f, 0.0f, 0.0f}, {0.1f, 1.0f, 0.5f}, {0.2f, 0.6f, -0.25f}, {0.3f, 0.3f, 0.0f}, {1.5f, 0.0f, 1.0f}};
    for (const Point& p : points)
        written.AddPoint(p.time, p.level, p.curve);
    // The loop and release indexes refer to existing points, so they are set after the list is
    // filled. All three differ from a new envelope's values, so the reader cannot pass by leaving
    // its defaults alone.
    ASSERT_TRUE(written.SetLoopStart(1));
    ASSERT_TRUE(written.SetLoopEnd(3));
    ASSERT_TRUE(written.SetReleasePoint(4, true));

    tinyxml2::XMLDocument document;
    // The document owns the element from its creation; inserting it only gives it a place in the
    // tree.
    tinyxml2::XMLElement* xml = document.NewElement("MultiEnvelope");
    document.InsertEndChild(xml);
    int version = 0;
    written.WriteProperties(*xml, version);

    EXPECT_STREQ(xml->Attribute("NumSteps"), "5");
    EXPECT_STREQ(xml->Attribute("LoopStart"), "1");
    EXPECT_STREQ(xml->Attribute("LoopEnd"), "3");
    EXPECT_STREQ(xml->Attribute("ReleaseStep"), "4");
    const tinyxml2::XMLElement* steps = xml->FirstChildElement("Steps");
    ASSERT_NE(steps, nullptr);
    // The second step is used because its time, level and curve all differ, so swapped attributes
    // would be noticed. In the first step all three are 0.
    const tinyxml2::XMLElement* second = steps->FirstChildElement("Step")->NextSiblingElement("Step");
    EXPECT_STREQ(second->Attribute("Time"), "0.1");
    EXPECT_STREQ(second->Attribute("DestLevel"), "1");
    EXPECT_STREQ(second->Attribute("Curve"), "0.5");

    // "NumSteps" is written but not read back.
    xml->SetAttribute("NumSteps", 2);
    // Starts with the three default points, so an exact match also proves that reading replaces
    // the list and does not append to it.
    MultiEnvelope read("Other");
    ASSERT_TRUE(read.ReadProperties(*xml, ElementLoadContext::currentLayout));
    EXPECT_EQ(PointsOf(read), points);
    EXPECT_EQ(read.GetLoopStart(), 1u);
    EXPECT_EQ(read.GetLoopEnd(), 3u);
    EXPECT_EQ(read.GetReleasePoint(), 4u);
}

TEST(MultiEnvelopeXml, LoopAndReleaseFollowTheirAttributes)
{
    // The gaps are deliberate: the second step lacks a curve, the third a level and a curve, the
    // fourth a time. A gap takes the value of the step before, so the third gets level 1 and the
    // fourth time 0.2.
    const char* fourSteps = "<Steps><Step Time='0' DestLevel='0' Curve='0'/><Step Time='0.1' DestLevel='1'/>"
                            "<Step Time='0.2'/><Step DestLevel='0' Curve='0.5'/></Steps>";
    auto document = [&](const char* attributes)
    { return std::string("<MultiEnvelope Name='Env' ") + attributes + ">" + fourSteps + "</MultiEnvelope>"; };

    {
        SCOPED_TRACE("release past the list");
        // The last index is 3, so 9 is pulled back to 3 and the release is kept.
        Loaded loaded(document("ReleaseStep='9'").c_str());
        EXPECT_EQ(loaded.envelope.GetReleasePoint(), 3u);
        EXPECT_FALSE(loaded.envelope.HasLoop());
    }
    {
        SCOPED_TRACE("loop start alone");
        Loaded loaded(document("LoopStart='2'").c_str());
        EXPECT_FALSE(loaded.envelope.HasLoop());
        EXPECT_FALSE(loaded.envelope.GetReleasePoint().has_value());
    }
    {
        SCOPED_TRACE("loop end past the list");
        // Unlike the release, a loop end past the list is not pulled back: the whole loop is
        // dropped, although its start is valid.
        Loaded loaded(document("LoopStart='1' LoopEnd='7'").c_str());
        EXPECT_FALSE(loaded.envelope.HasLoop());
    }
    {
        SCOPED_TRACE("missing values carry over");
        Loaded loaded(document("LoopStart='1' LoopEnd='2'").c_str());
        EXPECT_EQ(PointsOf(loaded.envelope),
                  (std::vector<Point>{{0.0f, 0.0f, 0.0f}, {0.1f, 1.0f, 0.0f}, {0.2f, 1.0f, 0.0f}, {0.2f, 0.0f, 0.5f}}));
        EXPECT_EQ(loaded.envelope.GetLoopStart(), 1u);
        EXPECT_EQ(loaded.envelope.GetLoopEnd(), 2u);
    }
}

TEST(MultiEnvelopeXml, MoreThan128StepsKeepTheFirst128)
{
    std::string text = "<MultiEnvelope Name='Env'><Steps>";
    for (int i = 0; i < 140; ++i)
        text += "<Step Time='0.01' DestLevel='" + std::to_string(i % 2) + "' Curve='0'/>";
    text += "</Steps></MultiEnvelope>";
    // Loaded also expects the read to succeed, so the 12 surplus steps are cut off without
    // rejecting the document.
    Loaded loaded(text.c_str());
    EXPECT_EQ(loaded.envelope.GetNumPoints(), 128u);
}

TEST(MultiEnvelopeXml, OlderStepsTextWithTheAmplitudeConversion)
{
    // With a release index present, the decay index becomes both loop start and loop end, which
    // holds the envelope on that single point.
    Loaded loaded("<MultiEnvelope Name='Amp. Env' DecayIndex='2' ReleaseIndex='3' "
                  "Steps='t0v0c0;t0.1v1c0;t0.2v0.5c0;t0.3v0c0;'/>",
                  ElementLoadContext::legacyLayout);
    const MultiEnvelope& envelope = loaded.envelope;
    ASSERT_EQ(envelope.GetNumPoints(), 4u);
    EXPECT_EQ(envelope.GetLoopStart(), 2u);
    EXPECT_EQ(envelope.GetLoopEnd(), 2u);
    EXPECT_EQ(envelope.GetReleasePoint(), 3u);

    EXPECT_EQ(envelope.GetPoint(0), (Point{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(envelope.GetPoint(1), (Point{0.1f, 1.0f, 0.0f}));
    // The conversion changes the two falling steps: level 0.5 becomes about 0.00606 and the curve
    // goes from 0 to -0.97. The first two points stay as written, and a level of 0 remains 0.
    EXPECT_NEAR(envelope.GetPoint(2).level, 0.00606f, 1e-5f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(2).time, 0.2f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(2).curve, -0.97f);
    EXPECT_EQ(envelope.GetPoint(3).level, 0.0f);
    EXPECT_FLOAT_EQ(envelope.GetPoint(3).curve, -0.97f);
}

TEST(MultiEnvelopeXml, OlderStepsTextOfOtherEnvelopesKeepsItsLevels)
{
    // The last step has no "c", so it keeps the curve 0.25, and the blank before its "t" is
    // skipped. The level of 0.5 stays as written, unlike in the amplitude envelope above.
    Loaded loaded("<MultiEnvelope Name='Filter Env' DecayIndex='1' Steps='t0v0;t0.5v1c0.25; t1v0.5;'/>",
                  ElementLoadContext::legacyLayout);
    const MultiEnvelope& envelope = loaded.envelope;
    ASSERT_EQ(envelope.GetNumPoints(), 3u);
    // Values carry over from step to step until a letter gives another.
    EXPECT_EQ(envelope.GetPoint(1), (Point{0.5f, 1.0f, 0.25f}));
    EXPECT_EQ(envelope.GetPoint(2), (Point{1.0f, 0.5f, 0.25f}));
    // Without a release index the loop starts before the decay point and keeps its end.
    EXPECT_EQ(envelope.GetLoopStart(), 0u);
    EXPECT_FALSE(envelope.GetReleasePoint().has_value());
}

TEST(MultiEnvelopeXml, OlderStepsTextWithOddNumbersAndIndexes)
{
    // A number longer than 255 characters is cut; indexes past the points read are dropped.
    const std::string longNumber = "0.5" + std::string(297, '0') + "9";
    const std::string text =
        "<MultiEnvelope Name='Env' DecayIndex='6' ReleaseIndex='7' Steps='t" + longNumber + "v0.5;tv1c;'/>";
    // The number has 301 characters. What lies beyond the cut has to be skipped up to the "v", or
    // the level that follows would be lost.
    Loaded loaded(text.c_str(), ElementLoadContext::legacyLayout);
    const MultiEnvelope& envelope = loaded.envelope;
    ASSERT_EQ(envelope.GetNumPoints(), 2u);
    EXPECT_EQ(envelope.GetPoint(0).level, 0.5f);
    EXPECT_EQ(envelope.GetPoint(0).time, 0.5f);
    // An empty number reads as 0.
    EXPECT_EQ(envelope.GetPoint(1), (Point{0.0f, 1.0f, 0.0f}));
    EXPECT_FALSE(envelope.HasLoop());
    EXPECT_FALSE(envelope.GetReleasePoint().has_value());
}

} // namespace
} // namespace qel::test
