// The multi-point envelope editor driven through its real components: handles, segments and the
// canvas take synthetic mouse events and their edits must reach the element's points (and the
// rendered envelope); envelope files and sound files import into the element.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/element/Engine.h"
#include "engine/oscillators/sample/Loop.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"
#include "engine/modulation/MultiEnvelope.h"
#include "modulation/EnvelopeVoiceDriver.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/AudioEnvelopeImport.h"
#include "ui/widgets/EnvelopeFileImport.h"
#include "ui/widgets/EnvelopeGrid.h"
#include "ui/widgets/MultiEnvelopeView.h"
#include "ui/widgets/MultiEnvelopeViewContent.h"
#include "ui/widgets/MultiEnvelopeViewHandle.h"
#include "ui/widgets/MultiEnvelopeViewSegment.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "vfs/VFSHolder.h"
#include "engine/sample/SampleReaderHooks.h"

namespace qel::test
{
namespace
{

using Mods = juce::ModifierKeys;
// Drives the envelope editor with synthetic mouse and menu input and checks that the edits arrive
// in the element's points. Gestures on the canvas, its handles and its segments leave pending
// changes on the envelope; Settle applies them and runs the message loop, after which Points and
// the rebuilt canvas can be read. The later tests feed the importers with files built byte by
// byte: envelope, shape and MIDI data first, then generated sounds for the audio extraction. Point
// times are distances from the previous point, so absolute positions in the checks are sums. Pixel
// numbers rest on a 400 by 120 view with a margin of 3.
constexpr int left = Mods::leftButtonModifier;

struct EnvelopeEditorFixture : ::testing::Test
{
    // The look and feel is installed before the view is created so that the view is built with it.
    // The engine owns the envelope and the fixture keeps a plain pointer; the final pump lets
    // messages posted during creation run before a test touches the canvas.
    EnvelopeEditorFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        envelope = static_cast<MultiEnvelope*>(&engine.AddChild(std::make_unique<MultiEnvelope>("Env")));
        view = MultiEnvelopeView::Create(*envelope, proxy);
        PumpMessages();
    }

    ~EnvelopeEditorFixture() override
    {
        // The view goes while the look and feel, the proxy and the engine it uses still exist. The
        // default is then reset because it points to a member that is about to be destroyed.
        view.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    MultiEnvelopeViewContent& Canvas() { return view->GetContent(); }

    /** What the audio thread does at the next block, then the asynchronous notification. */
    void Settle()
    {
        envelope->ApplyPendingParameters(envelope->GetTemplateEnvelopeState());
        PumpMessages();
    }

    /** The element's points as (time, level, curve). */
    std::vector<std::array<float, 3>> Points() const
    {
        std::vector<std::array<float, 3>> result;
        // Reads the element and not the canvas, so an edit that only moved something on screen
        // does not pass.
        for (std::uint32_t i = 0; i < envelope->GetNumPoints(); ++i)
        {
            const auto point = envelope->GetPoint(i);
            result.push_back({ point.time, point.level, point.curve });
        }
        return result;
    }

    juce::Point<float> HandleCentre(int i)
    {
        return Canvas().GetHandle(i)->GetPointPosition();
    }

    // The declaration order is the reverse of the destruction order: the view depends on the
    // proxy, the proxy on the engine, and the look and feel has to outlast them all.
    QelLookAndFeel lookAndFeel;
    Engine engine{ "qel" };
    EngineProxy proxy{ nullptr, &engine, true };
    MultiEnvelope* envelope = nullptr;
    std::unique_ptr<MultiEnvelopeView> view;
};

TEST_F(EnvelopeEditorFixture, ShowsTheDefaultEnvelopeInAFourHundredPixelEditor)
{
    auto& canvas = Canvas();
    ASSERT_EQ(canvas.GetNumPoints(), 3);
    EXPECT_EQ(view->getWidth(), 400);
    EXPECT_EQ(view->getHeight(), 120);
    EXPECT_EQ(canvas.GetMargin(), 3);
    // The default envelope lasts 0.5 s and is drawn across 400 - 2 * 3 = 394 pixels. Point 1 at
    // 0.25 s therefore lies at 3 + 197 = 200, and the last point at 397.
    EXPECT_FLOAT_EQ(canvas.GetTimePerPixel(), 0.5f / 394.0f);
    const int expectedX[] = { 3, 200, 397 };
    for (int i = 0; i < 3; ++i)
    {
        auto* handle = canvas.GetHandle(i);
        EXPECT_EQ(handle->getX() + handle->getWidth() / 2, expectedX[i]) << i;
    }
    // Levels run downwards between the margins, from y = 3 for 1 to y = 117 for 0. That makes 114
    // pixels for the full range, so the 57 pixel drags in the tests below are worth exactly half a
    // level.
    EXPECT_FLOAT_EQ(canvas.LevelToY(1.0f), 3.0f);
    EXPECT_FLOAT_EQ(canvas.LevelToY(0.0f), 117.0f);
    EXPECT_TRUE(canvas.IsLoopStart(0));
    EXPECT_TRUE(canvas.IsLoopEnd(2));
    // The loop band covers the whole envelope: a pixel between the points is tinted.
    EXPECT_NE(ProbePixel(*view, 100, 100), juce::Colour(0xff000000));
    SaveScreenshot(*view, "envelope_editor_default");
}

/** Dragging point 1 by (+20, +57) pixels with each modifier combination. */
TEST_F(EnvelopeEditorFixture, HandleDragFollowsEachModifier)
{
    struct Case
    {
        const char* name;
        int mods;
        float level;       // of point 1
        float timeOffset;  // added to point 1's time, in pixels
        bool nextKeepsAbsoluteTime;
    };
    // The drag is 20 pixels right and 57 down, which takes level 1 to 0.5. Shift scales both
    // directions to a tenth: 5.7 pixels cost 0.05 of level and 2 pixels of time remain. Command
    // keeps the time, Alt keeps the level, and Shift with Command drags at full speed but lets the
    // following points move along.
    const Case cases[] = {
        { "plain", left, 0.5f, 20.0f, true },
        { "shift fine", left | Mods::shiftModifier, 0.95f, 2.0f, true },
        { "command vertical lock", left | Mods::commandModifier, 0.5f, 0.0f, true },
        { "alt horizontal lock", left | Mods::altModifier, 1.0f, 20.0f, true },
        { "shift command relative", left | Mods::shiftModifier | Mods::commandModifier, 0.5f, 20.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts again from the three default points, since the previous one moved them.
        // Settle hands them to the element and resized fits the time scale to them, so the scale
        // and handle position read next are current.
        envelope->ClearPoints();
        envelope->AddPoint(0.0f, 0.0f, 0.0f);
        envelope->AddPoint(0.25f, 1.0f, 0.0f);
        envelope->AddPoint(0.25f, 0.0f, 0.0f);
        Settle();
        view->resized();
        const float tpp = Canvas().GetTimePerPixel();
        auto* handle = Canvas().GetHandle(1);
        ASSERT_NE(handle, nullptr);
        MouseDriver mouse(*handle);
        // Taken before the press and kept, because the handle moves under the mouse during the
        // drag.
        const auto at = HandleCentre(1);
        mouse.Press(at, Mods(c.mods));
        mouse.Drag(at + juce::Point<float>(20.0f, 57.0f), Mods(c.mods));
        EXPECT_TRUE(view->IsStatusVisible());
        // The release reports the modifier keys as still held but the mouse button as up.
        mouse.Release(at + juce::Point<float>(20.0f, 57.0f), Mods(c.mods).withoutMouseButtons());
        EXPECT_FALSE(view->IsStatusVisible());
        Settle();

        const auto points = Points();
        ASSERT_EQ(points.size(), 3u);
        EXPECT_NEAR(points[1][1], c.level, 1e-5f);
        EXPECT_NEAR(points[1][0], 0.25f + c.timeOffset * tpp, 1e-5f);
        // With its absolute time kept, the last point stays at 0.5 s, so its distance shrinks by
        // as much as point 1 moved right. In the relative mode the distance stays 0.25 and the
        // point shifts along.
        const float nextTime = c.nextKeepsAbsoluteTime ? 0.5f - points[1][0] : 0.25f;
        EXPECT_NEAR(points[2][0], nextTime, 1e-5f);
    }
}

TEST_F(EnvelopeEditorFixture, ShiftClickSplitsASegmentAndTheRenderedEnvelopeFollows)
{
    auto& canvas = Canvas();
    MouseDriver mouse(canvas);
    // Middle of segment 2 (x 200..397) at level 0.5.
    mouse.Click({ 298.5f, canvas.LevelToY(0.5f) }, Mods(left | Mods::shiftModifier));
    Settle();
    auto points = Points();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_NEAR(points[2][1], 0.5f, 1e-6f);
    EXPECT_NEAR(points[1][0] + points[2][0] + points[3][0], 0.5f, 1e-6f) << "later points keep their times";
    EXPECT_NEAR(points[2][0], 0.125f, 0.002f);
    EXPECT_EQ(canvas.GetNumPoints(), 4);
    EXPECT_NE(canvas.GetHandle(3), nullptr);

    // A double click right of the last point appends; a popup click never adds.
    mouse.Click({ 398.0f, 60.0f }, Mods(Mods::rightButtonModifier | Mods::shiftModifier));
    Settle();
    EXPECT_EQ(Points().size(), 4u);

    // Level of point 1 down to 0.5 by dragging: the envelope plays the new shape.
    MouseDriver handle(*canvas.GetHandle(1));
    const auto at = HandleCentre(1);
    // Command locks the time, so only the level of point 1 changes and the sample times checked
    // below still fit.
    handle.Press(at, Mods(left | Mods::commandModifier));
    handle.Drag(at + juce::Point<float>(0.0f, 57.0f), Mods(left | Mods::commandModifier));
    handle.Release(at + juce::Point<float>(0.0f, 57.0f));
    Settle();
    points = Points();
    EXPECT_NEAR(points[1][1], 0.5f, 1e-5f);

    envelope->SetLoopStart(0);
    // The default envelope loops from point 0 to point 2. Without the loop the rendered note runs
    // straight through its points, so the times below can be read as envelope time.
    envelope->ClearLoop();
    EnvelopeVoiceDriver driver(*envelope, 48000.0f);
    driver.NoteOn();
    driver.RenderFor(0.6);
    // The rise to 0.5 takes 0.25 s, so at 0.245 s it has reached 0.5 * 0.245 / 0.25 = 0.49. From
    // there to the inserted point at 0.375 s both ends are at 0.5 and the level holds.
    EXPECT_NEAR(driver.At(0.245), 0.49f, 0.02f) << "peak at point 1 follows the dragged level";
    EXPECT_NEAR(driver.At(0.375), 0.5f, 0.03f) << "the inserted point holds 0.5 between";
    SaveScreenshot(*view, "envelope_editor_split");
}

TEST_F(EnvelopeEditorFixture, SegmentDragBendsTheCurveAndAltClickResetsIt)
{
    // Segment i leads to point i and its bend is stored in that point's curve. Segment 1 rises
    // from level 0 to 1, so there is a slope to bend.
    auto* segment = Canvas().GetSegment(1);
    ASSERT_NE(segment, nullptr);
    MouseDriver mouse(*segment);
    const juce::Point<float> at(segment->getWidth() / 2.0f, 60.0f);
    mouse.Press(at);
    mouse.Drag(at + juce::Point<float>(0.0f, 30.0f));
    mouse.Release(at + juce::Point<float>(0.0f, 30.0f));
    Settle();
    // 30 pixels of drag correspond to an argument of 0.25, giving a curve of about 0.245. The
    // hyperbolic tangent flattens out, so even long drags keep the curve between -1 and 1.
    EXPECT_NEAR(Points()[1][2], std::tanh(0.25f), 1e-5f);

    mouse.Click(at, Mods(left | Mods::altModifier));
    Settle();
    EXPECT_EQ(Points()[1][2], 0.0f);

    // A segment between equal levels ignores vertical drags.
    auto* flat = Canvas().GetSegment(0);
    MouseDriver flatMouse(*flat);
    flatMouse.Press({ 2.0f, 117.0f });
    flatMouse.Drag({ 2.0f, 60.0f });
    flatMouse.Release({ 2.0f, 60.0f });
    Settle();
    EXPECT_EQ(Points()[0][2], 0.0f);
}

TEST_F(EnvelopeEditorFixture, HandleMenuSetsLoopPointsAndRemovesPoints)
{
    {
        // The script supplies the choice for the menu that the click opens. Its block ends before
        // the checks, so the next click gets a script of its own.
        ScopedMenuScript script({ 2 }); // "Set as loop start"
        MouseDriver(*Canvas().GetHandle(1)).Click(HandleCentre(1), Mods(Mods::rightButtonModifier));
    }
    EXPECT_EQ(envelope->GetLoopStart(), 1u);
    EXPECT_TRUE(Canvas().IsLoopStart(1));
    {
        ScopedMenuScript script({ 3 }); // "Set as loop end"
        MouseDriver(*Canvas().GetHandle(1)).Click(HandleCentre(1), Mods(Mods::rightButtonModifier));
    }
    EXPECT_EQ(envelope->GetLoopEnd(), 1u);

    // Shift + popup click removes the point (and with the rebuild its handle: press only); the
    // following point keeps its absolute time.
    const Mods remove(Mods::rightButtonModifier | Mods::shiftModifier);
    // A fresh driver is made for each press because removing a point rebuilds the handles, and a
    // driver kept from before would refer to a handle that is gone.
    MouseDriver(*Canvas().GetHandle(1)).Press(HandleCentre(1), remove);
    Settle();
    const auto points = Points();
    ASSERT_EQ(points.size(), 2u);
    // The distances of the removed point and its follower add up, 0.25 + 0.25 = 0.5, so the end of
    // the envelope does not move.
    EXPECT_FLOAT_EQ(points[1][0], 0.5f);
    EXPECT_EQ(Canvas().GetNumPoints(), 2);

    // One point always stays.
    MouseDriver(*Canvas().GetHandle(1)).Press(HandleCentre(1), remove);
    MouseDriver(*Canvas().GetHandle(0)).Press(HandleCentre(0), remove);
    EXPECT_EQ(envelope->GetNumPoints(), 1u);
}

TEST_F(EnvelopeEditorFixture, AltDragDrawsAPolyLineThatReplacesTheMiddle)
{
    auto& canvas = Canvas();
    MouseDriver mouse(canvas);
    const Mods alt(left | Mods::altModifier);
    mouse.Press({ 100.0f, 60.0f }, alt);
    // Many small steps at a constant height imitate a drawn stroke. All of them lie on one line,
    // so simplifying the stroke leaves just its two ends.
    for (float x = 110.0f; x < 300.0f; x += 10.0f)
        mouse.Drag({ x, 60.0f }, alt);
    mouse.Release({ 300.0f, 60.0f }, Mods(Mods::altModifier));
    Settle();
    const auto points = Points();
    // Points 0 (t 0) and 2 (t 0.5) lie outside the line and stay; point 1 (t 0.25) is replaced
    // by the two ends of the straight line at level 0.5.
    ASSERT_EQ(points.size(), 4u);
    const float tpp = canvas.GetTimePerPixel();
    // The margin is taken off before scaling: the stroke runs from 100 - 3 = 97 to 300 - 3 = 297
    // pixels. At y = 60 the level is (117 - 60) / 114 = 0.5.
    EXPECT_NEAR(points[1][0], 97.0f * tpp, 1e-5f);
    EXPECT_NEAR(points[1][1], 0.5f, 0.01f);
    EXPECT_NEAR(points[1][0] + points[2][0], 297.0f * tpp, 1e-5f);
    EXPECT_NEAR(points[2][1], 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(points[0][1] + points[3][1], 0.0f);

    // Releasing Alt first discards the line.
    mouse.Press({ 100.0f, 10.0f }, alt);
    mouse.Drag({ 200.0f, 10.0f }, alt);
    // The same gesture as before except that the release carries no Alt, so the four points from
    // the first stroke have to remain.
    mouse.Release({ 200.0f, 10.0f }, Mods());
    Settle();
    EXPECT_EQ(Points().size(), 4u);
}

TEST_F(EnvelopeEditorFixture, ContextMenuTogglesLoopSnapAndGrid)
{
    auto& canvas = Canvas();
    MouseDriver mouse(canvas);
    {
        // The same menu number removes the loop when there is one and adds it otherwise, so the
        // order of these two blocks matters.
        ScopedMenuScript script({ 3 }); // "Remove Loop"
        mouse.Click({ 50.0f, 50.0f }, Mods(Mods::rightButtonModifier));
    }
    EXPECT_FALSE(envelope->HasLoop());
    {
        ScopedMenuScript script({ 3 }); // "Add Loop": 1 to 2, release point 3
        mouse.Click({ 50.0f, 50.0f }, Mods(Mods::rightButtonModifier));
    }
    EXPECT_EQ(envelope->GetLoopStart(), 1u);
    EXPECT_EQ(envelope->GetLoopEnd(), 2u);
    {
        ScopedMenuScript script({ 5 }); // "Snap to grid"
        mouse.Click({ 50.0f, 50.0f }, Mods(Mods::rightButtonModifier));
    }
    EXPECT_EQ(canvas.GetSnapToGrid(), std::optional<bool>(true));
    // The choice is also stored as a property on the element, as text, and is marked as not
    // persistent.
    EXPECT_EQ(envelope->GetProperty("SnapToGrid").value.Get(), String("1"));
    EXPECT_FALSE(envelope->GetProperty("SnapToGrid").persistent);
    {
        // The grid entries follow six other numbers in the menu, so entry 28 selects resolution
        // 22.
        ScopedMenuScript script({ 22 + 6 }); // grid "1/16"
        mouse.Click({ 50.0f, 50.0f }, Mods(Mods::rightButtonModifier));
    }
    EXPECT_EQ(canvas.GetGridResolution(), std::optional<int>(22));

    // Snapping in seconds at 0.5/394 s per pixel: 10 pixels are 12.7 ms, so steps of 50 ms.
    EXPECT_FLOAT_EQ(canvas.SnapTime(0.123f), 0.1f);
}

TEST_F(EnvelopeEditorFixture, WheelZoomsAroundTheMouseAndResizeRefits)
{
    auto& canvas = Canvas();
    MouseDriver mouse(canvas);
    // One wheel step halves the time per pixel, from 0.5 / 394 to 0.5 / 788. The canvas grows
    // beyond the view to hold the same half second, until resized fits it back into 394 pixels.
    mouse.Wheel({ 200.0f, 60.0f }, 1.0f);
    EXPECT_NEAR(canvas.GetTimePerPixel(), 0.5f / 788.0f, 1e-7f);
    EXPECT_GT(canvas.getWidth(), 700);
    view->resized();
    EXPECT_FLOAT_EQ(canvas.GetTimePerPixel(), 0.5f / 394.0f);
}

TEST_F(EnvelopeEditorFixture, PlayPositionDotFollowsThePolledPosition)
{
    envelope->positionChanged.Emit(envelope, CheckedValue<double>(1.5));
    // The emitted position is not checked at once; the longer pump gives the canvas time to pick
    // it up. An empty value later means that nothing plays and must clear the dot, which differs
    // from a position of 0.
    PumpMessages(60);
    ASSERT_TRUE(Canvas().GetPlayPosition().has_value());
    EXPECT_DOUBLE_EQ(*Canvas().GetPlayPosition(), 1.5);
    envelope->positionChanged.Emit(envelope, CheckedValue<double>());
    PumpMessages(60);
    EXPECT_FALSE(Canvas().GetPlayPosition().has_value());
}

//==================================================================================================
// Grid texts.

TEST(EnvelopeGridTest, TextsAndSnapping)
{
    using namespace EnvelopeGrid;
    // Bars, beats and sixteenths count from one. 5.5 beats are one full bar of 4, then 1.5 beats
    // into the second bar: the second beat, and half a beat into it the third sixteenth.
    EXPECT_EQ(FormatBeatLabel(5.5f), "2.2.3");
    const std::pair<float, const char*> unsynced[] = { { 0.00004f, "40.0 us" }, { 0.0004f, "400 us" },
                                                       { 0.05f, "50.0 ms" },    { 0.5f, "500 ms" },
                                                       { 2.0f, "2.00 s" },      { 0.0f, "0 s" } };
    for (const auto& [time, text] : unsynced)
        EXPECT_EQ(FormatStepTime(time, false), text) << time;
    // Times are in beats, where 0.5 is an eighth note. 0.49 gives the dotted sixteenth of 0.375
    // beats although the eighth is nearer, so a step is not labelled with a longer note than it
    // lasts.
    const std::pair<float, const char*> synced[] = { { 0.5f, "1/8" }, { 0.49f, "1/16 dot" }, { 200.0f, "32x" },
                                                     { 0.05f, "1/64 tri" } };
    for (const auto& [time, text] : synced)
        EXPECT_EQ(FormatStepTime(time, true), text) << time;
    EXPECT_EQ(FormatTimeLabel(0.05f, 0.0008f, 0.01f), "50 ms");
    EXPECT_EQ(FormatTimeLabel(1.05f, 0.0008f, 0.01f), "1.05 s");

    // Without a fixed resolution the step follows the zoom. At 0.0008 s per pixel ten pixels cover
    // 8 ms and 0.123 lands on 0.12; at 0.002 they cover 20 ms, the step is coarser and the same
    // time lands on 0.1.
    SnapSettings seconds{ true, std::nullopt, false, 0.0008f };
    EXPECT_FLOAT_EQ(SnapTime(seconds, 0.123f), 0.12f);
    seconds.timePerPixel = 0.002f;
    EXPECT_FLOAT_EQ(SnapTime(seconds, 0.123f), 0.1f);
    // In beats 0.3 snaps to 0.25 at this zoom. A chosen resolution overrides the zoom and moves it
    // to 0.5, and with snapping off the time comes back unchanged.
    SnapSettings beats{ true, std::nullopt, true, 0.01f };
    EXPECT_FLOAT_EQ(SnapTime(beats, 0.3f), 0.25f);
    beats.gridResolution = 19;
    EXPECT_FLOAT_EQ(SnapTime(beats, 0.3f), 0.5f);
    beats.snapToGrid = false;
    EXPECT_FLOAT_EQ(SnapTime(beats, 0.3f), 0.3f);
}

//==================================================================================================
// Envelope files.

std::string HexOf(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return juce::String::toHexString(static_cast<int>(bits)).toStdString();
}

// Builds one point element of the envelope format: time, level and curve as float bits in
// hexadecimal, the shape as a plain decimal number.
std::string EnvPoint(float t, float l, float c, int s)
{
    return "<p t=\"" + HexOf(t) + "\" l=\"" + HexOf(l) + "\" c=\"" + HexOf(c) + "\" s=\"" + std::to_string(s) + "\"/>";
}

EnvelopeFileImport::Result ReadEnv(const std::string& text)
{
    return EnvelopeFileImport::ReadEnvFile(text.data(), text.size());
}

// Builds a shape file of the fixed size. The values are stored by column, each 512 bytes long with
// room for 64 doubles, and the count is a single byte at 2048. For example, the third value of row
// 1 goes to 2 * 512 + 8 = 1032. The count is one less than the number of points, so two rows go
// with a count of 1.
std::vector<std::uint8_t> Shape(int count, std::initializer_list<std::array<double, 3>> rows)
{
    std::vector<std::uint8_t> bytes(EnvelopeFileImport::shapeFileSize, 0);
    std::size_t i = 0;
    for (const auto& row : rows)
    {
        for (std::size_t a = 0; a < 3; ++a)
            std::memcpy(&bytes[a * 512 + i * 8], &row[a], 8);
        ++i;
    }
    bytes[2048] = static_cast<std::uint8_t>(count);
    return bytes;
}

// Builds a MIDI file with a single track from events of the form tick, status, key, velocity.
// Ticks are absolute and must not decrease, since the file stores distances. Each event is written
// as exactly three bytes, so only messages of that length can be passed.
std::vector<std::uint8_t> Midi(std::initializer_list<std::array<int, 4>> events, int division = 480)
{
    std::vector<std::uint8_t> track;
    int now = 0;
    for (const auto& [tick, status, key, velocity] : events)
    {
        int delta = tick - now;
        now = tick;
        // A distance is stored in groups of 7 bits, highest group first, with the top bit set on
        // all but the last byte. 480 has the low group 0x60 and the rest 3, which gives the bytes
        // 0x83 0x60. A distance of 0 still needs one byte, so the last group is written before the
        // loop.
        std::vector<std::uint8_t> vlq{ static_cast<std::uint8_t>(delta & 0x7F) };
        while ((delta >>= 7) > 0)
            vlq.insert(vlq.begin(), static_cast<std::uint8_t>(0x80 | (delta & 0x7F)));
        track.insert(track.end(), vlq.begin(), vlq.end());
        track.insert(track.end(), { static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(key),
                                    static_cast<std::uint8_t>(velocity) });
    }
    // The end-of-track event, at distance 0 from the last note. It has to be in the buffer before
    // the track length is taken.
    track.insert(track.end(), { 0, 0xFF, 0x2F, 0 });
    std::vector<std::uint8_t> file{ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, static_cast<std::uint8_t>(division >> 8),
                                    static_cast<std::uint8_t>(division & 0xFF), 'M', 'T', 'r', 'k' };
    const auto n = track.size();
    // MIDI lengths are big-endian, so the highest byte comes first.
    file.insert(file.end(), { static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n) });
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

TEST(EnvelopeFileImportTest, ReadsTheThreeFileForms)
{
    // ".env": times are 100 x t beats; the last point comes 1/16 beat later; shape 7 leaves a jump.
    const auto env = ReadEnv("<ENV>" + EnvPoint(0.0f, 0.0f, 0.0f, 7) + EnvPoint(0.01f, 1.0f, 0.8f, 0)
                             + EnvPoint(0.02f, 0.5f, 0.0f, 0) + "</ENV>");
    ASSERT_TRUE(env.Ok()) << env.error.ToStdString();
    // Three points in the file give four in the result: the jump needs two points at the same
    // time, so the second one has distance 0.
    ASSERT_EQ(env.points.size(), 4u);
    EXPECT_FLOAT_EQ(env.points[1].time, 0.0f);
    EXPECT_FLOAT_EQ(env.points[2].time, 1.0f);
    EXPECT_FLOAT_EQ(env.points[2].curve, -0.97f);
    EXPECT_FLOAT_EQ(env.points[3].time, 0.0625f);
    // The loop ends at point 2 and not at the last point, which leaves the short final step of
    // 1/16 beat outside the loop.
    EXPECT_EQ(env.loopEnd, 2u);

    // ".shp" with N = 0: one point and a loop from 0 to 0.
    const auto single = Shape(0, { { 0.5, 97.0, 120.0 } });
    const auto shp = EnvelopeFileImport::ReadShapeFile(single.data(), single.size());
    ASSERT_TRUE(shp.Ok());
    ASSERT_EQ(shp.points.size(), 1u);
    EXPECT_FLOAT_EQ(shp.points[0].time, 1.0f);
    EXPECT_FLOAT_EQ(shp.points[0].level, 0.5f);
    EXPECT_EQ(shp.loopStart, 0u);
    EXPECT_EQ(shp.loopEnd, 0u);

    // MIDI: one note at beat 1 lasting half a beat at full velocity.
    const auto midi = Midi({ { 480, 0x90, 60, 127 }, { 720, 0x80, 60, 0 } });
    const auto pulses = EnvelopeFileImport::ReadMidiFile(midi.data(), midi.size());
    ASSERT_TRUE(pulses.Ok()) << pulses.error.ToStdString();
    ASSERT_EQ(pulses.points.size(), 4u);
    // Silence up to beat 1, a vertical attack made of two points at the same time, then a fall
    // over half a beat. With 480 ticks per beat the note runs from 480 / 480 = 1 to 720 / 480 =
    // 1.5.
    const float expected[4][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0.5f, 0, -0.97f } };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(pulses.points[i].time, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(pulses.points[i].level, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(pulses.points[i].curve, expected[i][2]) << i;
    }
    EXPECT_EQ(pulses.loopEnd, 3u);

    // Overlapping notes on one key close in start order; a longer first note is cut.
    const auto overlap = Midi({ { 0, 0x90, 60, 127 }, { 240, 0x90, 60, 64 }, { 960, 0x80, 60, 0 }, { 1200, 0x80, 60, 0 } });
    const auto cut = EnvelopeFileImport::ReadMidiFile(overlap.data(), overlap.size());
    ASSERT_TRUE(cut.Ok());
    // The first note would last until tick 960, two beats, but the second starts at tick 240. 240
    // / 480 = 0.5 beats is therefore all that remains of it.
    EXPECT_FLOAT_EQ(cut.points[2].time, 0.5f) << "first note cut at the second's start";
}

TEST(EnvelopeFileImportTest, RefusesBadValuesWithClearErrors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each text breaks one rule and is otherwise as complete as the check needs: not closed, a
    // wrong root, no points, a value that is not a number, a level of 3, and times that run
    // backwards.
    const std::pair<std::string, const char*> envCases[] = {
        { "<ENV", EnvelopeFileImport::errorNotXml },
        { "<OTHER/>", EnvelopeFileImport::errorNoEnv },
        { "<ENV/>", EnvelopeFileImport::errorNoPoints },
        { "<ENV>" + EnvPoint(nan, 0, 0, 0) + "</ENV>", EnvelopeFileImport::errorBadValue },
        { "<ENV>" + EnvPoint(0, 3.0f, 0, 0) + "</ENV>", EnvelopeFileImport::errorLevelRange },
        { "<ENV>" + EnvPoint(0.02f, 0, 0, 0) + EnvPoint(0.01f, 0, 0, 0) + "</ENV>", EnvelopeFileImport::errorTimeOrder },
    };
    for (const auto& [text, error] : envCases)
        EXPECT_EQ(ReadEnv(text).error, String(error)) << text;

    auto shape = Shape(2, { { 0.5, 0.0, 0.0 }, { 0.5, 97.0, 0.0 }, { 0.5, 194.0, 0.0 } });
    // The data is sound, but the length passed is 100 bytes, so the size has to be refused before
    // any column is read.
    EXPECT_EQ(EnvelopeFileImport::ReadShapeFile(shape.data(), 100).error, String(EnvelopeFileImport::errorShapeSize));
    // A count of 64 would mean 65 points, one more than a column can hold.
    shape[2048] = 64;
    EXPECT_EQ(EnvelopeFileImport::ReadShapeFile(shape.data(), shape.size()).error, String(EnvelopeFileImport::errorShapeCount));
    // Against the row accepted in the single-point test only the third column matters, 720 instead
    // of 120, and it leads to the level error.
    shape = Shape(1, { { 0.5, 0.0, 0.0 }, { 0.5, 97.0, 720.0 } });
    EXPECT_EQ(EnvelopeFileImport::ReadShapeFile(shape.data(), shape.size()).error, String(EnvelopeFileImport::errorLevelRange));

    const std::uint8_t junk[] = { 'M', 'T', 'h', 'x' };
    EXPECT_EQ(EnvelopeFileImport::ReadMidiFile(junk, sizeof junk).error, String(EnvelopeFileImport::errorBadMidi));
    const auto empty = Midi({});
    EXPECT_EQ(EnvelopeFileImport::ReadMidiFile(empty.data(), empty.size()).error, String(EnvelopeFileImport::errorNoNotes));
    // The division is the number of ticks per beat, by which tick times are divided, so zero needs
    // an error of its own.
    const auto noDivision = Midi({ { 0, 0x90, 60, 100 } }, 0);
    EXPECT_EQ(EnvelopeFileImport::ReadMidiFile(noDivision.data(), noDivision.size()).error,
              String(EnvelopeFileImport::errorMidiDivision));
}

/** A temporary folder of its own for each test. */
struct TempFolder
{
    // The folder name is chosen so that it does not exist yet, which keeps tests apart. The native
    // root is mounted and the reader hooks are installed here because the tests open their files
    // through Path and the sample readers.
    TempFolder()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("envelope-editor", "", false))
    {
        folder.createDirectory();
        VFSHolder::GetInstance().MountNativeRoot();
        InstallSampleReaderHooks();
    }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

/** Mono 16-bit WAV: silence, a 10 ms attack to full level, then an exponential decay. */
juce::File WriteDecayWav(const juce::File& file, double rate, double seconds)
{
    // The header is written by hand as plain 16-bit mono PCM: 2 bytes per frame and twice the rate
    // as bytes per second. The first size field counts what follows it, 36 header bytes plus the
    // data. 44100 frames give 88200 bytes of data and a field of 88236.
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    juce::MemoryOutputStream out;
    auto u32 = [&out](std::uint32_t v) { out.writeInt(static_cast<int>(v)); };
    auto u16 = [&out](std::uint16_t v) { out.writeShort(static_cast<short>(v)); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // A 440 Hz tone shaped by the amplitude. The ramp covers 0.1 s to 0.11 s, and at the end
        // of one second the decay has fallen to exp(-5.34), about 0.005, well under the 0.05 that
        // the extraction test allows.
        const double t = i / rate;
        double amplitude = 0.0;
        if (t >= 0.1 && t < 0.11)
            amplitude = (t - 0.1) / 0.01;
        else if (t >= 0.11)
            amplitude = std::exp(-(t - 0.11) * 6.0);
        const double sample = 0.9 * amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t);
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(sample * 32767.0))));
    }
    file.replaceWithData(out.getData(), out.getDataSize());
    return file;
}

TEST_F(EnvelopeEditorFixture, ImportsEnvelopeFilesAndRefusesBrokenOnesUnchanged)
{
    TempFolder temp;
    const auto midi = Midi({ { 480, 0x90, 60, 127 }, { 720, 0x80, 60, 0 } });
    // The extension is in capitals, so recognising the file type must not depend on case.
    const auto midiFile = temp.folder.getChildFile("pulse.MID");
    midiFile.replaceWithData(midi.data(), midi.size());
    const Path midiPath(String(midiFile.getFullPathName()));

    auto& canvas = Canvas();
    // Dropped as a path drag from a browser column.
    const juce::DragAndDropTarget::SourceDetails drag(PathDragAndDropTarget::MakeDescription({ midiPath }), &canvas, { 10, 10 });
    EXPECT_TRUE(canvas.isInterestedInDragSource(drag));
    canvas.itemDropped(drag);
    PumpMessages();
    EXPECT_EQ(Points().size(), 4u);
    EXPECT_EQ(canvas.GetNumPoints(), 4);
    // MIDI times are in beats, so the import has to switch the envelope to tempo sync. The loop
    // then covers all four points, from 0 to 3.
    EXPECT_TRUE(envelope->GetTempoSync());
    EXPECT_EQ(envelope->GetLoopEnd(), 3u);

    const auto broken = temp.folder.getChildFile("broken.env");
    // 7fc00000 is the bit pattern of a float that is not a number. The import has to read and
    // check the whole file before it changes the envelope.
    broken.replaceWithText("<ENV><p t=\"7fc00000\"/></ENV>");
    EXPECT_EQ(canvas.ImportEnvelopeFile(Path(String(broken.getFullPathName()))), String(EnvelopeFileImport::errorBadValue));
    EXPECT_EQ(Points().size(), 4u) << "the envelope is untouched";

    const auto text = temp.folder.getChildFile("notes.txt");
    text.replaceWithText("not a sound");
    EXPECT_FALSE(canvas.IsInterestedInPaths({ Path(String(text.getFullPathName())) }));
    SaveScreenshot(*view, "envelope_editor_midi_import");
}

TEST(AudioEnvelopeImportTest, FindsTheAttackAndDecayOfAGeneratedSound)
{
    TempFolder temp;
    const auto file = WriteDecayWav(temp.folder.getChildFile("decay.wav"), 44100.0, 1.0);
    const Path path(String(file.getFullPathName()));
    for (const auto method : { AudioEnvelopeImport::Method::rms, AudioEnvelopeImport::Method::peak })
    {
        const auto result = AudioEnvelopeImport::Extract(path, method);
        ASSERT_TRUE(result.Ok()) << result.error.ToStdString();
        ASSERT_GE(result.points.size(), 3u);
        EXPECT_LE(result.points.size(), EnvelopeFileImport::maxPoints);
        EXPECT_FALSE(result.syncToHost);
        // The peak of the curve lies near the end of the attack (0.11 s).
        double time = 0.0, peakTime = 0.0;
        float peak = 0.0f;
        for (const auto& point : result.points)
        {
            // Times are distances, so they are summed to find where the peak lies. The final sum
            // is the length of the curve and has to match the one second of sound.
            time += point.time;
            if (point.level > peak)
            {
                peak = point.level;
                peakTime = time;
            }
        }
        // The tone peaks at 0.9 in the file, so a level of exactly 1 shows that the curve is
        // scaled to its maximum.
        EXPECT_FLOAT_EQ(peak, 1.0f);
        EXPECT_NEAR(peakTime, 0.11, 0.03);
        EXPECT_LT(result.points.front().level, 0.05f) << "silence before the attack";
        EXPECT_LT(result.points.back().level, 0.05f) << "decayed at the end";
        EXPECT_NEAR(time, 1.0, 0.02);
    }
    EXPECT_EQ(AudioEnvelopeImport::Extract(Path(String(temp.folder.getChildFile("missing.wav").getFullPathName())),
                                           AudioEnvelopeImport::Method::rms)
                  .error,
              String(AudioEnvelopeImport::errorUnreadable));

    // Off the message thread: the result arrives through the message loop.
    bool arrived = false;
    AudioEnvelopeImport::ExtractAsync(path, AudioEnvelopeImport::Method::peak,
                                      [&arrived](EnvelopeFileImport::Result result) { arrived = result.Ok(); });
    // The callback runs only while messages are pumped. The loop ends as soon as the result is in
    // and gives up after 400 rounds of 10 ms.
    for (int i = 0; i < 400 && ! arrived; ++i)
        PumpMessages(10);
    EXPECT_TRUE(arrived);
}

TEST(AudioEnvelopeImportTest, SimplifyKeepsCornersWithinTolerance)
{
    // A triangle of 101 values with its top at index 50. Both flanks are straight, so only the two
    // ends and the top are needed to stay within the tolerance.
    std::vector<float> values;
    for (int i = 0; i <= 100; ++i)
        values.push_back(i <= 50 ? i / 50.0f : (100 - i) / 50.0f);
    const auto kept = AudioEnvelopeImport::SimplifyValues(values, 128, 0.01f);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_FLOAT_EQ(kept[1].x, 50.0f);
    // The limit on the number of points wins over the tolerance: with room for two, the top is
    // given up and the ends remain.
    EXPECT_EQ(AudioEnvelopeImport::SimplifyValues(values, 2, 0.01f).size(), 2u);
}

/** Mono 16-bit WAV of decaying noise bursts (30 ms time constant) of the given amplitudes at the
    given frames, with loop data in its "LLab" chunk when loopData is not empty. */
juce::File WriteBurstWav(const juce::File& file, std::uint32_t frames, const std::vector<std::pair<std::uint32_t, float>>& bursts,
                         std::vector<std::uint8_t> loopData = {})
{
    constexpr double rate = 44100.0;
    std::vector<float> values(frames, 0.0f);
    // A fixed seed makes the noise, and so the detected transients, the same on each run. The
    // generator relies on unsigned 32-bit arithmetic wrapping around.
    std::uint32_t seed = 4711;
    for (const auto& [first, amplitude] : bursts)
        for (std::uint32_t k = first; k < frames; ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            // The upper 24 bits are scaled to the range from -1 up to but not including 1.
            const double noise = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
            values[k] += static_cast<float>(0.9 * amplitude * noise * std::exp(-static_cast<double>(k - first) / (0.03 * rate)));
        }
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(16);
    properties.SetFloatingPoint(false);
    properties.SetSampleRate(static_cast<float>(rate));
    properties.SetLoopData(std::move(loopData));
    juce::MemoryOutputStream memory;
    {
        // The block ends the writer and its stream, after Finish, before the bytes are copied to
        // the file.
        DefaultOutputStream out(&memory, false);
        auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat);
        EXPECT_TRUE(writer->WriteHeader(properties));
        EXPECT_TRUE(writer->WriteFrames(values.data(), values.size(), 0));
        EXPECT_TRUE(writer->Finish());
    }
    file.replaceWithData(memory.getData(), memory.getDataSize());
    return file;
}

TEST(AudioEnvelopeImportTest, TransientsGiveOnePulsePerSliceInBeats)
{
    TempFolder temp;
    // Loop data stored in the file: a file marker and two transients, one below the sensitivity;
    // 2 bars of 4/4. The sound itself is silent, so the slices can only come from the data.
    LooperScooper::SlicingSettings slicing;
    // 88200 frames as 2 bars of 4/4 are 8 beats of 11025 frames, which puts the markers at beats
    // 2, 4 and 6. The third, with 0.1, is dropped. The strongest level is scaled to 1, so 0.75 and
    // 0.6 become 1 and 0.8.
    slicing.markers = { { 0, 22050, 22050, true, false, false, 0.75f },
                        { 1, 44100, 44100, false, false, false, 0.6f },
                        { 1, 66150, 66150, false, false, false, 0.1f } };
    slicing.rangeEnd = 88200;
    LooperScooper::TempoInfo meter;
    meter.bars = 2;
    std::vector<std::uint8_t> loopData;
    LooperScooper::Loop::WriteLoopData(slicing, meter, {}, loopData);

    struct Case
    {
        const char* what;
        juce::File file;
        std::vector<double> starts; // beats
        std::vector<double> levels;
        double beats;
    };
    // Detected from the sound: 2 s make one bar of 4/4 at 120 beats per minute.
    const std::vector<Case> cases = {
        { "detected", WriteBurstWav(temp.folder.getChildFile("bursts.wav"), 88200,
                                    { { 11025, 1.0f }, { 33075, 0.3f }, { 55125, 0.8f }, { 77175, 1.0f } }),
          { 0.5, 1.5, 2.5, 3.5 }, { 1.0, 0.5, 0.9, 1.0 }, 4.0 },
        { "stored", WriteBurstWav(temp.folder.getChildFile("stored.wav"), 88200, {}, loopData), { 2.0, 4.0 }, { 1.0, 0.8 }, 8.0 },
    };
    for (const auto& c : cases)
    {
        const Path path(String(c.file.getFullPathName()));
        const auto notes = AudioEnvelopeImport::ExtractTransientNotes(path);
        ASSERT_EQ(notes.size(), c.starts.size()) << c.what;
        double strongest = 0.0;
        for (std::size_t i = 0; i < notes.size(); ++i)
        {
            EXPECT_NEAR(notes[i].start, c.starts[i], 0.01) << c.what << " note " << i;
            EXPECT_NEAR(notes[i].level, c.levels[i], 0.2) << c.what << " note " << i;
            // A slice lasts until the next one starts, and the last one until the end of the loop.
            // For the stored case that is 8 - 4 = 4 beats.
            const double next = i + 1 < notes.size() ? notes[i + 1].start : c.beats;
            EXPECT_DOUBLE_EQ(notes[i].duration, next - notes[i].start) << c.what << " note " << i;
            strongest = std::max(strongest, notes[i].level);
        }
        EXPECT_DOUBLE_EQ(strongest, 1.0) << c.what;

        const auto result = AudioEnvelopeImport::Extract(path, AudioEnvelopeImport::Method::transients);
        ASSERT_TRUE(result.Ok()) << result.error.ToStdString();
        EXPECT_TRUE(result.syncToHost);
        EXPECT_EQ(result.points.size(), EnvelopeFileImport::NotesToResult(notes).points.size());
    }
    // The quiet burst is the weakest of the detected ones.
    const auto detected = AudioEnvelopeImport::ExtractTransientNotes(Path(String(cases[0].file.getFullPathName())));
    ASSERT_EQ(detected.size(), 4u);
    EXPECT_LT(detected[1].level, 0.7 * detected[0].level);

    // Unreadable stored data is not replaced by an analysis: the import fails.
    loopData[4] = 3;
    const auto bad = WriteBurstWav(temp.folder.getChildFile("bad.wav"), 88200, { { 11025, 1.0f } }, loopData);
    EXPECT_TRUE(AudioEnvelopeImport::ExtractTransientNotes(Path(String(bad.getFullPathName()))).empty());
}

/** The modal window on top once the message loop has shown one (null after two seconds). */
juce::AlertWindow* WaitForAlertWindow()
{
    // Windows open from the message loop, so it has to keep running while the test waits.
    for (int i = 0; i < 200; ++i)
    {
        PumpMessages(10);
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent()))
            return alert;
    }
    return nullptr;
}

TEST_F(EnvelopeEditorFixture, TransientsChosenInTheDialogWritePulsesOrWarnAndKeepThePoints)
{
    TempFolder temp;
    PutOnDesktop(*view); // the dialog and the warning open windows of their own
    // Drops the file and picks Transients in the extraction dialog.
    const auto dropAndChooseTransients = [this](const juce::File& file) {
        Canvas().PathDropped({ Path(String(file.getFullPathName())) }, 10, 10);
        auto* dialog = WaitForAlertWindow();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->getName(), "Extract Audio Envelope");
        auto* methods = dialog->getComboBoxComponent("Method");
        ASSERT_NE(methods, nullptr);
        ASSERT_EQ(methods->getNumItems(), 4);
        EXPECT_EQ(methods->getItemText(3), "Transients");
        methods->setSelectedItemIndex(3);
        dialog->triggerButtonClick("Ok");
    };

    // Kept to show that a failed import leaves the points exactly as they were, not merely equal
    // in number.
    const auto before = Points();
    ASSERT_FALSE(before.empty());
    const auto silent = WriteBurstWav(temp.folder.getChildFile("silent.wav"), 44100, {});
    dropAndChooseTransients(silent);
    auto* warning = WaitForAlertWindow();
    ASSERT_NE(warning, nullptr) << "a warning is shown";
    EXPECT_EQ(warning->getName(), "Loop import");
    EXPECT_TRUE(warning->getDescription().contains("couldn't import loop named " + silent.getFullPathName()
                                                   + ". No Slice detected"))
        << warning->getDescription();
    EXPECT_EQ(Points(), before) << "the envelope keeps its points";
    // Closes the warning before the next drop; otherwise it would still be the modal window and
    // could be taken for the extraction dialog.
    warning->exitModalState(0);
    PumpMessages(20);

    // A sound with bursts becomes pulses, tempo-synced, looping over the whole list.
    const auto bursts = WriteBurstWav(temp.folder.getChildFile("bursts.wav"), 88200, { { 22050, 1.0f }, { 66150, 0.5f } });
    // The same extraction run directly gives the expected number of points, so the test does not
    // depend on how many points a note turns into.
    const auto expected = EnvelopeFileImport::NotesToResult(
        AudioEnvelopeImport::ExtractTransientNotes(Path(String(bursts.getFullPathName()))));
    ASSERT_TRUE(expected.Ok());
    dropAndChooseTransients(bursts);
    // The import finishes through the message loop, so the test waits until the number of points
    // fits, at most 400 rounds of 10 ms.
    for (int i = 0; i < 400 && Points().size() != expected.points.size(); ++i)
        PumpMessages(10);
    ASSERT_EQ(Points().size(), expected.points.size());
    // Silence to beat 1, then two attacks to full and about half level.
    EXPECT_NEAR(Points()[1][0], 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(Points()[2][1], 1.0f);
    EXPECT_TRUE(envelope->GetTempoSync());
    EXPECT_EQ(envelope->GetLoopEnd(), static_cast<std::uint32_t>(expected.points.size() - 1));
    EXPECT_EQ(Canvas().GetNumPoints(), static_cast<int>(expected.points.size()));
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr) << "no warning";
    SaveScreenshot(*view, "envelope_editor_transients_import");
}

} // namespace
} // namespace qel::test
