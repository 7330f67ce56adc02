// Buttons, menus and spinners on the script page through real components: clicks and choices
// reach the script at the next block, push() flashes, and the views draw what the script set.

#include <gtest/gtest.h>

#include "plugin/framework/EngineProxy.h"
#include "scriptui/ItemComboBox.h"
#include "scriptui/ItemStateButton.h"
#include "scriptui/JucePushButton.h"
#include "scriptui/ParamOnOffButton.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UISpinner.h"
#include "scriptui/WidgetKinds.h"
#include "scriptui/WidgetWrapper.h"
#include "tests/scriptui/ScriptPageTestSupport.h"
#include "tests/scriptui/ScriptUITestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{
namespace
{

using ScriptUI::ScriptUIContent;

constexpr const char* ControlsScript = R"(
pushes = 0; toggles = 0; modes = 0; waves = 0
go = _PushButton("Go"); local _ = __mainPanel + go; go.bounds = { 5, 5, 110, 20 }
go.changed = function() pushes = pushes + 1 end
mute = _OnOffButton("Mute", false); local _ = __mainPanel + mute; mute.bounds = { 125, 5, 110, 20 }
mute.changed = function() toggles = toggles + 1 end
mode = _MultiStateButton("Mode", { "Soft", "Hard", "Loud" }, 1); local _ = __mainPanel + mode
mode.bounds = { 245, 5, 110, 45 }
mode.changed = function() modes = modes + 1 end
wave = _Menu("Wave", { "One", "--", "Two" }, 1); local _ = __mainPanel + wave; wave.bounds = { 365, 5, 110, 45 }
wave.changed = function() waves = waves + 1 end
tune = _IntSpinner("Tune", 3, 0, 10); local _ = __mainPanel + tune; tune.bounds = { 485, 5, 110, 20 }
__mainPanel.size = { 600, 60 }
)";

struct KindPageFixture : ScriptPageFixture
{
    KindPageFixture()
    {
        for (const auto kinds : ScriptUI::AllWidgetKinds())
            tree.binding.AddKinds(kinds);
    }

    /** The inner control of the widget held by a Lua global. */
    template <typename Control>
    Control* Inner(const char* global)
    {
        lua_getglobal(tree.State(), global);
        const lua::Holder* holder = lua::ToHolder(tree.State(), -1);
        auto* widget = holder != nullptr ? static_cast<ScriptUI::Widget*>(lua::CastHolder(
                                               tree.State(), *holder, &lua::ClassId<ScriptUI::Widget>::tag))
                                         : nullptr;
        lua_pop(tree.State(), 1);
        if (widget == nullptr)
            return nullptr;
        auto view = page->FindView(*widget);
        return view != nullptr ? dynamic_cast<Control*>(view->GetInner()) : nullptr;
    }

    void Click(juce::Component& control)
    {
        // A real release still names the button released; the engine buttons check it.
        MouseDriver mouse(control);
        const auto centre = control.getLocalBounds().getCentre().toFloat();
        mouse.Press(centre);
        mouse.Release(centre, juce::ModifierKeys::leftButtonModifier);
        PumpMessages();
        tree.Render(256);
        tree.Render(256);
    }

};

TEST_F(KindPageFixture, ClicksReachTheScriptAtTheNextBlock)
{
    ASSERT_TRUE(tree.Load(ControlsScript)) << tree.Log();
    Show();
    ASSERT_EQ(page->getWidth(), 600);
    SaveScreenshot(*page, "scriptui_page_buttons_menu_spinner");

    auto* go = Inner<ScriptUI::JucePushButton>("go");
    auto* mute = Inner<ScriptUI::ParamOnOffButton>("mute");
    auto* mode = Inner<ScriptUI::ItemStateButton>("mode");
    ASSERT_NE(go, nullptr);
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(go->getButtonText(), "Go");
    EXPECT_EQ(mode->getNumStates(), 3u);
    EXPECT_EQ(mode->getButtonText(), "Soft");

    Click(*go);
    EXPECT_EQ(tree.Eval("pushes"), "1");

    Click(*mute);
    EXPECT_EQ(tree.Eval("tostring(mute.value) .. ' ' .. toggles"), "true 1");
    PumpMessages();
    EXPECT_TRUE(mute->getToggleState());

    Click(*mode);
    EXPECT_EQ(tree.Eval("mode.value .. ' ' .. mode.selectedText .. ' ' .. modes"), "2 Hard 1");
    PumpMessages();
    EXPECT_EQ(mode->getButtonText(), "Hard");
}

TEST_F(KindPageFixture, PushFlashesTheButtonForAMoment)
{
    ASSERT_TRUE(tree.Load(ControlsScript)) << tree.Log();
    Show();
    auto* go = Inner<ScriptUI::JucePushButton>("go");
    ASSERT_NE(go, nullptr);

    EXPECT_EQ(tree.Run("go:push(false)"), "");
    page->DrainUpdates();
    EXPECT_EQ(go->getState(), juce::Button::buttonDown);
    EXPECT_EQ(tree.Eval("pushes"), "0");
    // Generous: the flash lasts 100 ms.
    for (int tick = 0; tick < 500 && go->getState() != juce::Button::buttonNormal; ++tick)
        PumpMessages(10);
    EXPECT_EQ(go->getState(), juce::Button::buttonNormal);
}

TEST_F(KindPageFixture, MenuChoicesSeparatorsAndSubmenus)
{
    ASSERT_TRUE(tree.Load(ControlsScript)) << tree.Log();
    Show();
    auto* wave = Inner<ScriptUI::ItemComboBox>("wave");
    ASSERT_NE(wave, nullptr);
    // "--" is a separator, not an item; the ids keep the values.
    EXPECT_EQ(wave->getNumItems(), 2);
    EXPECT_EQ(wave->getItemId(1), 3);
    EXPECT_EQ(wave->getText(), "One");

    {
        ScopedMenuScript menus({ 3 });
        wave->showPopup();
        PumpMessages();
    }
    tree.Render(256);
    tree.Render(256);
    EXPECT_EQ(tree.Eval("wave.value .. ' ' .. wave.selectedText .. ' ' .. waves"), "3 Two 1");

    // Hierarchical texts: labels are the last part; the popup nests them.
    EXPECT_EQ(tree.Run("wave.items = { 'Pads/Warm', 'Pads/Cold', 'Keys' }; wave.hierarchical = true; wave.value = 1"), "");
    page->DrainUpdates();
    PumpMessages();
    EXPECT_EQ(wave->getText(), "Warm");
    const juce::PopupMenu popup = wave->BuildPopup();
    juce::PopupMenu::MenuItemIterator top(popup);
    ASSERT_TRUE(top.next());
    EXPECT_EQ(top.getItem().text, "Pads");
    ASSERT_NE(top.getItem().subMenu, nullptr);
    EXPECT_TRUE(top.getItem().isTicked); // holds the selected item
    ASSERT_TRUE(top.next());
    EXPECT_EQ(top.getItem().text, "Keys");
    EXPECT_FALSE(top.next());
}

TEST_F(KindPageFixture, SpinnerTakesItsStyleAndDrawsItsBackground)
{
    ASSERT_TRUE(tree.Load(ControlsScript)) << tree.Log();
    Show();
    lua_getglobal(tree.State(), "tune");
    auto* widget = lua::Stack<ScriptUI::Widget*>::Get(tree.State(), -1);
    lua_pop(tree.State(), 1);
    auto* spinner = dynamic_cast<ScriptUI::UISpinner*>(page->FindView(*widget).get());
    ASSERT_NE(spinner, nullptr);
    // Name label left two thirds, value text right.
    EXPECT_EQ(spinner->GetControl().getBounds(), juce::Rectangle<int>(75, 0, 35, 20));
    // No background colour and no image: a black rounded rectangle.
    EXPECT_EQ(ProbePixel(*spinner, 55, 10), juce::Colour(0xff000000));

    EXPECT_EQ(tree.Run("tune.textColour = 'ff00ff00'; tune.align = 'topLeft'; tune.backgroundColour = 'ff0000ff'"), "");
    page->DrainUpdates();
    juce::Label* text = spinner->GetControl().getValueLabel();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->findColour(juce::Label::textColourId), juce::Colour(0xff00ff00));
    EXPECT_EQ(text->getJustificationType().getFlags(), juce::Justification::topLeft);
    EXPECT_EQ(ProbePixel(*spinner, 55, 10), juce::Colour(0xff0000ff));
}

TEST_F(KindPageFixture, MenuPresentationReachesTheComboBoxAsProperties)
{
    ASSERT_TRUE(tree.Load(ControlsScript)) << tree.Log();
    Show();
    auto* wave = Inner<ScriptUI::ItemComboBox>("wave");
    ASSERT_NE(wave, nullptr);
    const juce::NamedValueSet& properties = wave->getProperties();
    EXPECT_TRUE(static_cast<bool>(properties["DisplayArrow"]));
    EXPECT_FALSE(static_cast<bool>(properties["UseCustomFont"]));
    EXPECT_FALSE(properties.contains("CustomFontSize"));
    EXPECT_FALSE(properties.contains("menuHeight"));

    EXPECT_EQ(tree.Run("wave.fontSize = 9; wave.menuHeight = 30; wave.displayArrow = false; wave.font = 'nowhere.ttf'"), "");
    page->DrainUpdates();
    EXPECT_DOUBLE_EQ(static_cast<double>(properties["CustomFontSize"]), 9.0);
    EXPECT_EQ(static_cast<int>(properties["menuHeight"]), 30);
    EXPECT_FALSE(static_cast<bool>(properties["DisplayArrow"]));
    EXPECT_FALSE(static_cast<bool>(properties["UseCustomFont"])); // a font that cannot load

    EXPECT_EQ(tree.Run("wave.fontSize = 0; wave.menuHeight = 0"), "");
    page->DrainUpdates();
    EXPECT_FALSE(properties.contains("CustomFontSize"));
    EXPECT_FALSE(properties.contains("menuHeight"));
}

} // namespace
} // namespace qel::test
