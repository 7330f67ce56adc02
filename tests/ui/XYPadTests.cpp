// The XY pad alone (positions, margins, the handle's drawing) and bound to two parameters through
// the window's peer: moves write both axes, the press and release bracket one gesture per
// parameter, Alt-click resets, and parameter changes move the handle once the pad is let go.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ui/WidgetKit.h"
#include "ui/widgets/ParamXY.h"
#include "ui/widgets/XYPad.h"

namespace qel::test
{
namespace
{

using Mods = juce::ModifierKeys;
const Mods altLeft(Mods::leftButtonModifier | Mods::altModifier);

TEST(XYPadTest, PressesMapIntoTheUsableAreaWithYUpwards)
{
    struct Case
    {
        const char* what;
        int width, height;
        juce::Point<float> at;
        Mods mods;
        juce::Point<float> expected;
    };
    const Case cases[] = {
        { "centre", 106, 56, { 53.0f, 28.0f }, Mods::leftButtonModifier, { 0.5f, 0.5f } },
        { "bottom-left margin", 106, 56, { 1.0f, 55.0f }, Mods::leftButtonModifier, { 0.0f, 0.0f } },
        { "beyond the top-right corner", 106, 56, { 200.0f, -40.0f }, Mods::leftButtonModifier, { 1.0f, 1.0f } },
        { "a quarter in from the left, near the top", 106, 56, { 28.0f, 13.0f }, Mods::leftButtonModifier,
          { 0.25f, 0.8f } },
        { "no usable width: not a number gives 0", 6, 56, { 3.0f, 28.0f }, Mods::leftButtonModifier,
          { 0.0f, 0.5f } },
        { "Alt with the left button does not move", 106, 56, { 3.0f, 3.0f }, altLeft, { 0.5f, 0.5f } },
    };
    for (const Case& c : cases)
    {
        XYPad pad;
        pad.setSize(c.width, c.height);
        int moves = 0;
        pad.onMove = [&](const juce::Point<float>& p) {
            ++moves;
            EXPECT_EQ(p, pad.position);
        };
        MouseDriver mouse(pad);
        mouse.Press(c.at, c.mods);
        EXPECT_NEAR(pad.position.x, c.expected.x, 1e-6) << c.what;
        EXPECT_NEAR(pad.position.y, c.expected.y, 1e-6) << c.what;
        EXPECT_FALSE(std::isnan(pad.position.x)) << c.what;
        EXPECT_EQ(moves, c.mods.isAltDown() ? 0 : 1) << c.what;
    }
}

TEST(XYPadTest, TheHandleIsACircleOrTheImageAtItsScaleFactorSize)
{
    QelLookAndFeel look;
    juce::Component parent; // the pad takes its look and its colours through its parents
    parent.setLookAndFeel(&look);
    XYPad pad;
    parent.addChildComponent(pad);
    pad.setSize(100, 60);
    EXPECT_EQ(pad.getMargins(), juce::Point<int>(3, 3));
    EXPECT_EQ(ProbePixel(pad, 50, 30), juce::Colour(0xff4169e1)) << "the handle in the centre";
    EXPECT_EQ(ProbePixel(pad, 10, 10), juce::Colour(0xff1a1a1a)) << "the background";
    parent.setColour(XYPad::handleColourId, juce::Colours::red);
    EXPECT_EQ(ProbePixel(pad, 50, 30), juce::Colours::red);
    parent.removeColour(XYPad::handleColourId);

    juce::Image handle(juce::Image::ARGB, 40, 40, true);
    handle.clear(handle.getBounds(), juce::Colours::orange);
    handle.getProperties()->set("__ScaleFactor", 2);
    pad.setHandleImage(handle);
    EXPECT_EQ(pad.getMargins(), juce::Point<int>(10, 10));
    pad.position = { 0.0f, 1.0f }; // the top-left corner of the usable area
    const juce::Image shot = Snapshot(pad);
    EXPECT_EQ(shot.getPixelAt(1, 1), juce::Colours::orange) << "drawn 20 x 20 around (10, 10)";
    EXPECT_EQ(shot.getPixelAt(18, 18), juce::Colours::orange);
    EXPECT_EQ(shot.getPixelAt(21, 21), juce::Colour(0xff1a1a1a));
    parent.removeChildComponent(&pad);
    parent.setLookAndFeel(nullptr);
}

struct ParamXYTest : WidgetKitFixture
{
    ParamXYTest()
    {
        xy = std::make_unique<ParamXY>(proxy, "/Kit", ids.x, ids.y);
        xy->setBounds(20, 20, 106, 106); // a usable area of 100 x 100
        window.addAndMakeVisible(*xy);
        PumpMessages();
    }

    std::unique_ptr<ParamXY> xy;
};

TEST_F(ParamXYTest, MovesWriteBothParametersInsideOneGesturePerParameter)
{
    EXPECT_NEAR(xy->getPad().position.x, 0.25f, 1e-6) << "shows the values once bound";
    EXPECT_NEAR(xy->getPad().position.y, 0.5f, 1e-6) << "0 in -1..1";

    PeerMouse mouse(window);
    XYPad& pad = xy->getPad();
    mouse.Press(pad, { 53.0f, 53.0f });
    EXPECT_FLOAT_EQ(kit->GetFloatParameter(ids.x), 0.5f);
    EXPECT_FLOAT_EQ(kit->GetFloatParameter(ids.y), 0.0f);
    EXPECT_EQ(gestures.started, std::vector<unsigned>({ ids.x, ids.y }));

    mouse.Drag(pad, { 83.0f, 23.0f });
    EXPECT_NEAR(kit->GetFloatParameter(ids.x), 0.8f, 1e-6);
    EXPECT_NEAR(kit->GetFloatParameter(ids.y), 0.6f, 1e-6) << "0.8 of -1..1";
    EXPECT_TRUE(kit->IsPending(ids.x));
    EXPECT_EQ(gestures.started.size(), 2u) << "one start per parameter for the whole drag";

    SetFromElsewhere(ids.x, 0.1f);
    EXPECT_NEAR(pad.position.x, 0.8f, 1e-6) << "the handle follows the finger while held";
    mouse.Release(pad, { 83.0f, 23.0f });
    EXPECT_EQ(gestures.ended, std::vector<unsigned>({ ids.x, ids.y }));

    SetFromElsewhere(ids.x, 0.1f);
    SetFromElsewhere(ids.y, -1.0f);
    EXPECT_NEAR(pad.position.x, 0.1f, 1e-6) << "let go, it follows the parameters";
    EXPECT_NEAR(pad.position.y, 0.0f, 1e-6);
}

TEST_F(ParamXYTest, AltClickResetsBothParametersAndMovesTheHandleAtOnce)
{
    SetFromElsewhere(ids.x, 0.9f);
    SetFromElsewhere(ids.y, 0.9f);
    PeerMouse mouse(window);
    mouse.Press(xy->getPad(), { 10.0f, 10.0f }, altLeft);
    EXPECT_FLOAT_EQ(kit->GetFloatParameter(ids.x), 0.25f);
    EXPECT_FLOAT_EQ(kit->GetFloatParameter(ids.y), 0.0f);
    EXPECT_NEAR(xy->getPad().position.x, 0.25f, 1e-6);
    EXPECT_NEAR(xy->getPad().position.y, 0.5f, 1e-6);
    EXPECT_EQ(gestures.started.size(), 2u);
    mouse.Release(xy->getPad(), { 10.0f, 10.0f }, altLeft);
    EXPECT_EQ(gestures.ended.size(), 2u);
}

TEST_F(ParamXYTest, IntAndBoolAxesAreProportionsOfTheirRange)
{
    ParamXY levels(proxy, "/Kit", ids.level, ids.on);
    levels.setBounds(0, 0, 106, 106);
    SetFromElsewhere(ids.level, 1);
    SetFromElsewhere(ids.on, true);
    EXPECT_NEAR(levels.getPad().position.x, 0.25f, 1e-6) << "1 of 0..4";
    EXPECT_NEAR(levels.getPad().position.y, 1.0f, 1e-6);

    MouseDriver mouse(levels.getPad());
    mouse.Press({ 80.0f, 80.0f }); // (0.77, 0.23)
    EXPECT_EQ(kit->GetIntParameter(ids.level), 3) << "the integer part of 0 + 4 x 0.77";
    EXPECT_FALSE(kit->GetBoolParameter(ids.on));
}

TEST_F(ParamXYTest, TheHandleMovesWhenTheElementAppearsAndWritesNothingUnbound)
{
    ParamXY later(proxy, "/Later", ids.x, ids.y);
    later.setBounds(0, 0, 106, 106);
    MouseDriver mouse(later.getPad());
    mouse.Press({ 80.0f, 80.0f });
    PumpMessages();
    EXPECT_NEAR(later.getPad().position.x, 0.77f, 1e-6) << "unbound, the pad keeps the user's position";

    auto element = std::make_unique<KitElement>("Later");
    element->SetFloatParameter(ids.x, 0.6f);
    engine.AddChild(std::move(element));
    PumpMessages();
    EXPECT_NEAR(later.getPad().position.x, 0.6f, 1e-6);
    EXPECT_NEAR(later.getPad().position.y, 0.5f, 1e-6);
}

} // namespace
} // namespace qel::test
