// The parameter toggle button bound to a real element: clicks through the window's peer write the
// on and off values inside one gesture, parameter changes set the toggle, secondary clicks open
// the learn panel or nothing, and the look-and-feel creates it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/WidgetKit.h"
#include "ui/widgets/ParamButton.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"

namespace qel::test
{
namespace
{

using Mods = juce::ModifierKeys;

struct ParamButtonTest : WidgetKitFixture
{
    // Creates the button through the look and puts it in the window, so that mouse events sent to
    // the window can reach it. The fixture owns one button at a time: each call destroys the
    // previous one, and references returned earlier must not be used afterwards.
    ParamButton& Make(std::uint32_t id)
    {
        button.reset(look.createParamButton(&proxy, "/Kit", id));
        button->setBounds(10, 10, 80, 24);
        window.addAndMakeVisible(*button);
        return *button;
    }

    std::unique_ptr<ParamButton> button;
};

TEST_F(ParamButtonTest, ClicksWriteTheOnAndOffValueOfEachKindInsideOneGesture)
{
    struct Case
    {
        const char* what;
        std::uint32_t id;
        std::function<void(ParamButton&)> configure;
        std::function<float()> read; // the parameter as a float
        float off, on;
    };
    // Each kind has its own on and off values and its own reader, so one loop can compare them all
    // as floats. For the int case a click must write 3 and the next one 1, not 1 and 0.
    const Case cases[] = {
        { "bool", ids.on, [](ParamButton&) {}, [&] { return kit->GetBoolParameter(ids.on) ? 1.0f : 0.0f; }, 0.0f,
          1.0f },
        { "int", ids.level, [](ParamButton& b) { b.SetIntValues(1, 3); },
          [&] { return static_cast<float>(kit->GetIntParameter(ids.level)); }, 1.0f, 3.0f },
        { "float", ids.x, [](ParamButton& b) { b.SetFloatValues(0.2f, 0.8f); },
          [&] { return kit->GetFloatParameter(ids.x); }, 0.2f, 0.8f },
    };
    PeerMouse mouse(window);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParamButton& b = Make(c.id);
        c.configure(b);
        ASSERT_TRUE(b.isEnabled());
        EXPECT_EQ(b.getName(), "ParamButton");
        EXPECT_FALSE(b.getToggleState());
        // The log is cleared for each case, so the totals of two starts and two ends below count
        // this case's two clicks only.
        gestures = {};

        mouse.Press(b, { 20.0f, 12.0f });
        // The gesture opens on the press, before any value is written, and closes on the release,
        // so the write falls inside it.
        EXPECT_EQ(gestures.started, std::vector<unsigned>({ c.id }));
        EXPECT_TRUE(gestures.ended.empty()) << "the gesture lasts until the release";
        mouse.Release(b, { 20.0f, 12.0f });
        EXPECT_TRUE(b.getToggleState());
        EXPECT_FLOAT_EQ(c.read(), c.on);
        // The new value can already be read back, yet it is still marked as pending.
        EXPECT_TRUE(kit->IsPending(c.id)) << "written for the next block";
        EXPECT_EQ(gestures.ended, std::vector<unsigned>({ c.id }));

        mouse.Click(b, { 20.0f, 12.0f });
        EXPECT_FALSE(b.getToggleState());
        EXPECT_FLOAT_EQ(c.read(), c.off);
        EXPECT_EQ(gestures.started.size(), 2u);
        EXPECT_EQ(gestures.ended.size(), 2u);
    }
}

TEST_F(ParamButtonTest, TheToggleFollowsTheParameterExceptWhileHeld)
{
    ParamButton& b = Make(ids.level);
    b.SetIntValues(0, 4);
    SetFromElsewhere(ids.level, 4);
    EXPECT_TRUE(b.getToggleState());
    // The value 3 is neither the off value 0 nor the on value 4, and it has to show as off.
    SetFromElsewhere(ids.level, 3);
    EXPECT_FALSE(b.getToggleState()) << "only the on value turns it on";

    PeerMouse mouse(window);
    mouse.Press(b, { 20.0f, 12.0f });
    SetFromElsewhere(ids.level, 4);
    EXPECT_FALSE(b.getToggleState()) << "a change arriving while held is not shown";
    // The toggle stayed off while held, so the release turns it on and writes 4. Had it followed
    // the change to 4, the same release would have turned it off and written 0.
    mouse.Release(b, { 20.0f, 12.0f });
    EXPECT_EQ(kit->GetIntParameter(ids.level), 4) << "the click wrote the on value";
}

TEST_F(ParamButtonTest, AnImmediateParameterIsWrittenAtOnce)
{
    ParamButton& b = Make(ids.now);
    EXPECT_FALSE(b.WritesDeferred());
    PeerMouse mouse(window);
    mouse.Click(b, { 20.0f, 12.0f });
    EXPECT_TRUE(kit->GetBoolParameter(ids.now));
    EXPECT_FALSE(kit->IsPending(ids.now));
    // This check comes last because Make destroys the button that b refers to.
    EXPECT_TRUE(Make(ids.on).WritesDeferred());
}

TEST_F(ParamButtonTest, SecondaryClicksOpenTheLearnPanelOnlyForLearnableParametersAndNeverToggle)
{
    PeerMouse mouse(window);
    ParamButton& local = Make(ids.local);
    // A right click and a Ctrl left click both count as secondary. For this parameter neither may
    // open a panel, toggle the button or start a gesture.
    mouse.Click(local, { 20.0f, 12.0f }, Mods(Mods::rightButtonModifier));
    mouse.Click(local, { 20.0f, 12.0f }, Mods(Mods::leftButtonModifier | Mods::ctrlModifier));
    EXPECT_EQ(local.GetLearnPanel(), nullptr);
    EXPECT_FALSE(local.getToggleState());
    EXPECT_FALSE(kit->GetBoolParameter(ids.local));
    EXPECT_TRUE(gestures.started.empty());

    ParamButton& on = Make(ids.on);
    mouse.Click(on, { 20.0f, 12.0f }, Mods(Mods::rightButtonModifier | Mods::altModifier));
    SimpleEditionSettingsPanel* panel = on.GetLearnPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->GetAmountSlider(), nullptr) << "Alt asks for the modulation form, with its amount";
    EXPECT_TRUE(panel->isCurrentlyModal());
    // The panel is a child of the window, not of the button, so it is not confined to the button's
    // 80 x 24 area.
    EXPECT_EQ(panel->getParentComponent(), &window);
    // A second secondary click (straight to the button: the panel is modal) opens no other panel.
    MouseDriver direct(on);
    direct.Click({ 20.0f, 12.0f }, Mods(Mods::rightButtonModifier));
    EXPECT_EQ(on.GetLearnPanel(), panel);
    EXPECT_FALSE(on.getToggleState());
    EXPECT_FALSE(kit->GetBoolParameter(ids.on));

    // Ending the modal state does not remove the panel at once; it is gone after the messages have
    // been pumped. The panel pointer must not be used after this.
    panel->exitModalState(0);
    PumpMessages();
    EXPECT_EQ(on.GetLearnPanel(), nullptr) << "the panel goes when its modal state ends";
    direct.Click({ 20.0f, 12.0f }, Mods(Mods::rightButtonModifier));
    ASSERT_NE(on.GetLearnPanel(), nullptr);
    EXPECT_EQ(on.GetLearnPanel()->GetAmountSlider(), nullptr) << "control form without Alt";
    // The second panel is closed as well, so that no modal component is left when the fixture is
    // torn down.
    on.GetLearnPanel()->exitModalState(0);
    PumpMessages();
}

TEST_F(ParamButtonTest, UnboundItIsDisabledVeiledAndWritesNothing)
{
    ParamButton b(&proxy, "/Missing", ids.on);
    b.setBounds(0, 0, 60, 20);
    EXPECT_FALSE(b.isEnabled());
    // The click is posted even though the button is disabled, so the messages are pumped before
    // checking that nothing was written.
    b.triggerClick();
    PumpMessages();
    EXPECT_FALSE(kit->GetBoolParameter(ids.on));
    const juce::Colour veiled = ProbePixel(b, 2, 2);
    b.dimWhenDisabled = false;
    const juce::Colour plain = ProbePixel(b, 2, 2);
    EXPECT_NE(veiled, plain);
    // The veil is grey at half opacity over the normal drawing, so each channel ends up about
    // midway between the plain colour and 0x80. The comparison allows for rounding.
    EXPECT_TRUE(Near(veiled, plain.overlaidWith(juce::Colour(0xff808080).withAlpha(0.5f))));

    auto element = std::make_unique<KitElement>("Missing");
    engine.AddChild(std::move(element));
    // The button looks for its element again once the messages run; it becomes enabled and takes
    // its tooltip from the parameter.
    PumpMessages();
    EXPECT_TRUE(b.isEnabled()) << "bound when the element appears";
    EXPECT_EQ(b.getTooltip(), "UiKitOn");
}

} // namespace
} // namespace qel::test
