// Images, SVG drawings, XY pads and audio meters on the script page through real components.

#include <gtest/gtest.h>

#include "plugin/framework/EngineProxy.h"
#include "scriptui/ImageDisplay.h"
#include "scriptui/JucePushButton.h"
#include "scriptui/PushButton.h"
#include "scriptui/ParamXY.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UIManager.h"
#include "scriptui/WidgetKinds.h"
#include "scriptui/WidgetWrapper.h"
#include "tests/scriptui/ScriptPageTestSupport.h"
#include "tests/scriptui/ScriptUITestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/views/AudioMeter.h"
#include "ui/widgets/Button.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{
namespace
{

struct DisplayPageFixture : ScriptPageFixture
{
    DisplayPageFixture()
    {
        for (const auto kinds : ScriptUI::AllWidgetKinds())
            tree.binding.AddKinds(kinds);
        MountNativeRootOnce(); // the pictures beside the script are device files
        (void) folder.createDirectory();
        juce::Image picture(juce::Image::ARGB, 40, 30, true);
        juce::Graphics(picture).fillAll(juce::Colour(0xffd04020));
        juce::FileOutputStream out(folder.getChildFile("logo.png"));
        juce::PNGImageFormat().writeImageToStream(picture, out);
        (void) folder.getChildFile("shape.svg")
            .replaceWithText(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                             R"(<rect x="0" y="0" width="10" height="10" fill="#2060d0"/></svg>)");
    }
    ~DisplayPageFixture() override
    {
        page.reset();
        (void) folder.deleteRecursively();
    }

    [[nodiscard]] std::shared_ptr<ScriptUI::WidgetWrapper> View(const char* global)
    {
        lua_getglobal(tree.State(), global);
        auto* widget = lua::Stack<ScriptUI::Widget*>::Get(tree.State(), -1);
        lua_pop(tree.State(), 1);
        return widget != nullptr ? page->FindView(*widget) : nullptr;
    }

    [[nodiscard]] std::string File(const char* name) const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }

    juce::File folder = juce::File::createTempFile("scriptui-display");
};

TEST_F(DisplayPageFixture, AnImageSizesTheWidgetUntilTheScriptSizesIt)
{
    ASSERT_TRUE(tree.Load("img = _Image('Logo'); local _ = __mainPanel + img; img.image = '" + File("logo.png") +
                          "'\nfixed = _Image('Fixed'); local _ = __mainPanel + fixed; fixed.bounds = { 60, 0, 80, 80 }"
                          "\nfixed.image = '" + File("logo.png") + "'\n__mainPanel.size = { 200, 100 }"))
        << tree.Log();
    Show();
    auto view = View("img");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getWidth(), 40);
    EXPECT_EQ(view->getHeight(), 30);
    // The size reaches the model on the script thread, at the next block.
    tree.Render(256);
    EXPECT_EQ(tree.Eval("img.width .. 'x' .. img.height"), "40x30");

    // A widget the script sized keeps its size; the image is centred inside, never enlarged.
    auto fixed = View("fixed");
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->getBounds(), juce::Rectangle<int>(60, 0, 80, 80));
    EXPECT_EQ(tree.Eval("fixed.width"), "80");
    EXPECT_EQ(ProbePixel(*fixed, 40, 40), juce::Colour(0xffd04020));
    EXPECT_EQ(ProbePixel(*fixed, 5, 5).getAlpha(), 0);
    SaveScreenshot(*page, "scriptui_page_image");
}

TEST_F(DisplayPageFixture, AnSvgIsFittedIntoTheWidget)
{
    ASSERT_TRUE(tree.Load("v = _SVG('Shape'); local _ = __mainPanel + v; v.svg = '" + File("shape.svg") +
                          "'; v.bounds = { 10, 10, 50, 50 }\n__mainPanel.size = { 100, 100 }"))
        << tree.Log();
    Show();
    auto view = View("v");
    ASSERT_NE(view, nullptr);
    EXPECT_NE(dynamic_cast<juce::Drawable*>(view->GetInner()), nullptr);
    EXPECT_EQ(ProbePixel(*view, 25, 25), juce::Colour(0xff2060d0));
    SaveScreenshot(*page, "scriptui_page_svg");

    // The same path again asks for nothing; a missing file leaves no drawing.
    EXPECT_EQ(tree.Run("v.svg = '" + File("shape.svg") + "'"), "");
    EXPECT_FALSE(tree.Widgets().GetUIManager().PopUpdate().has_value());
    EXPECT_EQ(tree.Run("v.svg = 'missing.svg'"), "");
    page->DrainUpdates();
    EXPECT_EQ(view->GetInner(), nullptr);
}

TEST_F(DisplayPageFixture, TheXYPadFollowsAndWritesBothParameters)
{
    ASSERT_TRUE(tree.Load(R"(a = _FloatKnob("A", 0, 0, 1); b = _IntKnob("B", 0, 0, 10)
xy = _XY("Pad", "A", "B"); local _ = __mainPanel + xy; xy.bounds = { 0, 0, 100, 100 }
xy.backgroundColour = 'ff101010'; xy.handleColour = 'ffe0e040'
none = _XY("None", "nothing", "B"); local _ = __mainPanel + none
__mainPanel.size = { 120, 120 })"))
        << tree.Log();
    Show();
    auto* xy = dynamic_cast<ScriptUI::ParamXY*>(View("xy")->GetInner());
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(View("none")->getWidth(), 0); // never sized: invisible

    // Dragging the handle writes both parameters (deferred to the next block).
    MouseDriver mouse(xy->GetPad());
    mouse.Press({ 50.0f, 50.0f });
    mouse.Drag({ 99.0f, 1.0f });
    mouse.Release({ 99.0f, 1.0f });
    tree.Render(256);
    EXPECT_NEAR(std::stod(tree.Eval("a.value")), 0.99, 0.011);
    EXPECT_EQ(tree.Eval("b.value"), "9"); // 0.99 of 0..10, truncated
    SaveScreenshot(*page, "scriptui_page_xy");

    // Turning a knob moves the handle.
    EXPECT_EQ(tree.Run("a.value = 0.25"), "");
    PumpMessages(20);
    EXPECT_NEAR(xy->GetPad().GetPosition().x, 0.25f, 0.01f);
    EXPECT_EQ(ProbePixel(xy->GetPad(), 2, 50), juce::Colour(0xff101010));
}

TEST_F(DisplayPageFixture, TheMeterTakesItsOrientationAndStyle)
{
    ASSERT_TRUE(tree.Load(R"(m = _AudioMeter("Level", nil, false, 0, true); local _ = __mainPanel + m
m.bounds = { 0, 0, 120, 30 }; m.displayAsMono = true; m.displayScale = true
__mainPanel.size = { 120, 40 })"))
        << tree.Log();
    Show();
    auto* meter = dynamic_cast<AudioMeter*>(View("m")->GetInner());
    ASSERT_NE(meter, nullptr);
    EXPECT_FALSE(meter->IsVertical());
    EXPECT_EQ(meter->GetBars().size(), 1u); // one bar for all channels
    SaveScreenshot(*page, "scriptui_page_meter");
}

TEST_F(DisplayPageFixture, ButtonsUseImagesOnlyWhenNormalAndPressedLoad)
{
    const std::string logo = File("logo.png");
    ASSERT_TRUE(tree.Load("text = _PushButton('Text'); local _ = __mainPanel + text; text.normalImage = '" + logo +
                          "'\ntwo = _PushButton('Two'); local _ = __mainPanel + two; two.normalImage = '" + logo +
                          "'; two.pressedImage = '" + logo + "'\nthree = _PushButton('Three'); local _ = __mainPanel + three\n"
                          "three.normalImage = '" + logo + "'; three.pressedImage = '" + logo + "'; three.overImage = '" + logo +
                          "'\ntoggle = _OnOffButton('Toggle', false); local _ = __mainPanel + toggle\n"
                          "toggle.normalImage = '" + logo + "'; toggle.pressedImage = '" + logo + "'; toggle.overPressedImage = '" +
                          logo + "'\nfour = _OnOffButton('Four', false); local _ = __mainPanel + four\n"
                          "four.normalImage = '" + logo + "'; four.pressedImage = '" + logo + "'; four.overImage = '" + logo +
                          "'; four.overPressedImage = '" + logo + "'"))
        << tree.Log();
    Show();
    const std::pair<const char*, int> cases[] = {
        { "text", qel::Button::Text },          { "two", qel::Button::TwoImages },
        { "three", qel::Button::ThreeImages },  { "toggle", qel::Button::TwoImages }, // over-pressed needs over
        { "four", qel::Button::FourImages },
    };
    for (const auto& [global, style] : cases)
    {
        auto view = View(global);
        ASSERT_NE(view, nullptr) << global;
        auto* button = dynamic_cast<qel::Button*>(view->GetInner());
        ASSERT_NE(button, nullptr) << global;
        EXPECT_EQ(button->GetStyle(), style) << global;
    }
}

TEST_F(DisplayPageFixture, ADraggedFileIsFoundBesideTheScript)
{
    VFSHolder::GetInstance().MountNativeRoot();
    tree.processor->SetProperty(String("ScriptPath"), ElementProperty(String(File("main.lua"))));
    ASSERT_TRUE(tree.Load("b = _PushButton('Drag')")) << tree.Log();
    lua_getglobal(tree.State(), "b");
    auto* button = lua::Stack<ScriptUI::PushButton*>::Get(tree.State(), -1);
    lua_pop(tree.State(), 1);
    ASSERT_NE(button, nullptr);

    const struct
    {
        std::string path;
        juce::File expected;
    } cases[] = {
        { File("logo.png"), folder.getChildFile("logo.png") },
        { "logo.png", folder.getChildFile("logo.png") }, // beside the script
        { "missing.png", juce::File() },
        { File("missing.png"), juce::File() },
    };
    for (const auto& c : cases)
    {
        bool canMove = true;
        EXPECT_EQ(ScriptUI::JucePushButton::FileToDrag(*button, String(c.path), canMove), c.expected) << c.path;
        EXPECT_FALSE(canMove) << c.path; // device files are never moved
    }
}

} // namespace
} // namespace qel::test
