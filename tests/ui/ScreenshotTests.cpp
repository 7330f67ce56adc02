// One picture of each widget kind in its states, written to <build>/tests/screenshots for review.
// Each picture is also checked for something drawn (more than one colour).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "element/TestElements.h"
#include "engine/element/Engine.h"
#include "engine/synth/Part.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/UiTestSupport.h"
#include "ui/views/AudioMeter.h"
#include "ui/widgets/Button.h"
#include "ui/widgets/MidiKeyboardView.h"
#include "ui/widgets/ParamLabel.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"
#include "ui/widgets/UiResources.h"

namespace qel::test
{
namespace
{

/** A grey board holding widgets side by side, each with a caption. */
struct Board : juce::Component
{
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3a3d42)); }

    // Puts the widget to the right of the ones before it, under its caption. The board owns the
    // captions but not the widgets, so a test declares the board first: each widget is then
    // destroyed before it and leaves its parent in its own destructor.
    void Add(juce::Component& c, const juce::String& caption, int w, int h)
    {
        auto label = std::make_unique<juce::Label>(caption, caption);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setFont(juce::Font(12.0f));
        label->setBounds(x, 4, std::max(w, 90), 16);
        addAndMakeVisible(*label);
        captions.push_back(std::move(label));
        c.setBounds(x, 24, w, h);
        addAndMakeVisible(c);
        // A column is at least 90 wide, so the caption of a narrow widget keeps its room. A first
        // widget of width 160 puts the next at 8 + 160 + 12 = 180; one of width 30 then moves x by
        // 90 + 12 to 282.
        x += std::max(w, 90) + 12;
        // 24 above the widget and 8 below it make the 32. The height only grows, so the tallest
        // widget added so far decides it: 120 gives 152.
        setSize(x, std::max(getHeight(), h + 32));
    }

    int x = 8;
    // addAndMakeVisible with a reference takes no ownership, so the labels are kept alive here.
    std::vector<std::unique_ptr<juce::Label>> captions;
};

// Looks at every second pixel of every second row, so the result is a lower bound on the colours
// present. Alpha counts as part of a colour, and an empty image gives 0.
std::size_t DistinctColours(const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert(image.getPixelAt(x, y).getARGB());
    return colours.size();
}

struct ScreenshotFixture : ::testing::Test
{
    ScreenshotFixture()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        // The engine owns the element and params only borrows it. The cast relies on AddChild
        // returning the element just handed over. Its name is what the widgets' path "/Params"
        // refers to.
        params = static_cast<ParameterElement*>(&engine.AddChild(std::make_unique<ParameterElement>("Params")));
        params->SetFloatParameter(ids.gain, 0.65f);
        params->SetIntParameter(ids.mode, 3);
    }
    // The destructor body runs before the members are destroyed, so the toolkit returns to its own
    // default while lookAndFeel still exists.
    ~ScreenshotFixture() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    // Pending messages are delivered first, so that updates the widgets have posted are in the
    // picture. The board is then rendered a second time for the colour count, which must be at
    // least five over the whole board.
    void Shoot(Board& board, const std::string& name)
    {
        PumpMessages();
        const juce::File file = SaveScreenshot(board, name);
        EXPECT_TRUE(file.existsAsFile()) << name;
        EXPECT_GT(DistinctColours(Snapshot(board)), 4u) << name;
    }

    QelLookAndFeel lookAndFeel;
    // Declared before proxy, which takes its address, and therefore also destroyed after it.
    Engine engine { "qel" };
    ParameterElement* params = nullptr;
    EngineProxy proxy { nullptr, &engine, true };
    const ParameterElementIds& ids = ParameterElementIds::Get();
};

TEST_F(ScreenshotFixture, Sliders)
{
    Board board;
    ParamSlider linear(proxy, "/Params", ids.gain, juce::Slider::LinearHorizontal);
    ParamSlider vertical(proxy, "/Params", ids.gain, juce::Slider::LinearVertical);
    ParamSlider rotary(proxy, "/Params", ids.gain, juce::Slider::RotaryVerticalDrag);
    // No element is added under this path, so this shows the slider without a parameter; the end
    // of the test expects it to be disabled.
    ParamSlider unbound(proxy, "/Nothing", ids.gain, juce::Slider::RotaryVerticalDrag);
    ParamSlider bar(proxy, "/Params", ids.gain, juce::Slider::LinearBar);
    ParamSpinnerLabel spinner(proxy, "/Params", ids.mode);
    Slider strip(juce::Slider::RotaryVerticalDrag, false);
    strip.setFilmstripImage(GetScaledResourceImage("images/knob.png", 1));
    strip.setValue(7.0, juce::dontSendNotification);
    strip.setRange(0.0, 10.0);
    // 7 on a range of 0 to 10 lies at 0.7 of the travel, away from both ends.
    strip.setValue(7.0, juce::dontSendNotification);
    Slider gradient(juce::Slider::LinearHorizontal, false);
    gradient.setRange(-1.0, 1.0);
    gradient.setValue(0.5, juce::dontSendNotification);
    // The gradient points lie in a unit square: the first gradient runs from left to right, the
    // second from top to bottom.
    gradient.setGradients(juce::ColourGradient(juce::Colours::orange, 0, 0, juce::Colours::red, 1, 0, false),
                          juce::ColourGradient(juce::Colour(0xff202020), 0, 0, juce::Colour(0xff404040), 0, 1, false));

    board.Add(linear, "linear", 160, 30);
    board.Add(vertical, "vertical", 30, 120);
    board.Add(rotary, "rotary", 70, 70);
    board.Add(unbound, "unbound", 70, 70);
    board.Add(bar, "bar", 120, 24);
    board.Add(spinner, "spinner", 60, 24);
    board.Add(strip, "film strip", 32, 32);
    board.Add(gradient, "gradients", 120, 20);

    // Drawables: a dark disc and a pointer turned with the value (0.75 of the travel).
    Slider drawn(juce::Slider::RotaryVerticalDrag, false);
    {
        auto disc = std::make_unique<juce::DrawablePath>();
        juce::Path circle;
        circle.addEllipse(0.0f, 0.0f, 100.0f, 100.0f);
        disc->setPath(circle);
        disc->setFill(juce::Colour(0xff30343a));
        auto pointer = std::make_unique<juce::DrawablePath>();
        juce::Path pointerBar;
        // The bar spans 46 to 54 across and 8 to 50 down, so it is centred on the disc and its
        // lower end meets the disc's centre at (50, 50).
        pointerBar.addRoundedRectangle(46.0f, 8.0f, 8.0f, 42.0f, 3.0f);
        // Two specks in opposite corners stretch the path's bounds to the disc's 100 x 100.
        // Without them the bounds would be the bar's own 8 x 42 with their middle at (50, 29), and
        // the pointer would no longer match the disc when scaled or turned.
        pointerBar.addRectangle(0.0f, 0.0f, 0.1f, 0.1f);
        pointerBar.addRectangle(99.9f, 99.9f, 0.1f, 0.1f);
        pointer->setPath(pointerBar);
        pointer->setFill(juce::Colours::orange);
        drawn.setDrawables(std::move(disc), std::move(pointer));
    }
    drawn.setRange(0.0, 1.0);
    drawn.setValue(0.75, juce::dontSendNotification);
    board.Add(drawn, "drawables", 60, 60);

    // The value bubble while hovered.
    MouseDriver(linear).Enter({ 60.0f, 15.0f });
    // A missing bubble ends the test here, before a picture without it is written.
    ASSERT_NE(linear.getBubble(), nullptr);
    Shoot(board, "sliders");
    EXPECT_FALSE(unbound.isEnabled());
}

TEST_F(ScreenshotFixture, LabelsButtonsAndMeter)
{
    Board board;
    ParamLabel label(&proxy, "/Params", ids.mode);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    ParamLabel unbound(&proxy, "/Nothing", ids.mode);
    unbound.setTextWhenUnbound("unbound");
    unbound.setColour(juce::Label::textColourId, juce::Colours::white);
    Button text("Close", "Close");
    Button toggle("", "");
    toggle.setToggleState(true, juce::dontSendNotification);
    Button icon("", "");
    Button::DrawableInfo info;
    info.name = "icons/close.svg";
    info.colour = juce::Colours::orange;
    info.width = 28;
    info.height = 28;
    icon.SetDrawable(info, false);

    // This proxy has no engine behind it, so the meters' levels are set by hand on their bars
    // below.
    EngineProxy none(nullptr, nullptr, false);
    AudioMeter meter(none, "/Nothing", 0, 0, true);
    board.Add(label, "label", 60, 24);
    board.Add(unbound, "label unbound", 90, 24);
    board.Add(text, "button", 80, 26);
    board.Add(toggle, "toggle", 30, 30);
    board.Add(icon, "drawable", 28, 28);
    board.Add(meter, "meter", 40, 160);
    meter.GetBars()[0]->SetLevel(1.0f);
    meter.GetBars()[1]->SetLevel(0.25f);

    // A film strip of 20 frames, each a bar filled to its share of the height.
    juce::Image strip(juce::Image::ARGB, 12, 20 * 120, true);
    {
        juce::Graphics g(strip);
        for (int i = 0; i < 20; ++i)
        {
            g.setColour(juce::Colour(0xff141414));
            g.fillRect(0, 120 * i, 12, 120);
            g.setColour(juce::Colour(0xff28a028));
            // Multiplied before dividing, since (i + 1) / 20 in integers would be 0 for all but
            // the last frame. Frame 0 gets 6 pixels, frame 4 gets 30 and frame 19 the full 120.
            const int filled = 120 * (i + 1) / 20;
            // Filled from the bottom of the frame upwards: frame 4 spans rows 480 to 600 and its
            // bar starts at 570. One dark column stays on each side.
            g.fillRect(1, 120 * i + 120 - filled, 10, filled);
        }
    }
    AudioMeter stripMeter(none, "/Nothing", 0, 0, true);
    stripMeter.SetShowScale(false);
    // The count must match the strip drawn above: 2400 rows in 20 frames of 120.
    stripMeter.SetImage(strip, 20);
    board.Add(stripMeter, "film strip meter", 40, 160);
    stripMeter.GetBars()[0]->SetLevel(1.0f);
    stripMeter.GetBars()[1]->SetLevel(0.1f);
    Shoot(board, "labels_buttons_meter");
}

TEST_F(ScreenshotFixture, KeyboardAndLearnPanel)
{
    auto owned = std::make_shared<Part>(0, 0, false);
    Part* part = owned.get();
    // Added before the view is made, as the view is given the part's path. The local pointer also
    // keeps the part alive to the end of the test.
    engine.InsertChildSorted(owned);
    Board board;
    MidiKeyboardView keyboard(proxy, "/" + part->GetName(), 0);
    // Notes 48 to 72 are two octaves and the closing C, which makes 15 white keys; at 24 pixels
    // each they fill the width of 15 * 24 passed to Add.
    keyboard.setAvailableRange(48, 72);
    keyboard.setKeyWidth(24.0f);
    keyboard.setShowKeyColours(true);
    // 144 is a note-on on the first MIDI channel; note 60 is a C and 63 the D# above it, both with
    // velocity 100.
    part->GetMidiState().ProcessMessage(0, 144, 60, 100);
    part->GetMidiState().ProcessMessage(0, 144, 63, 100);
    // Comes after the two notes, so that the view can pick them up before the picture.
    keyboard.Poll();
    keyboard.GetKeyboard().SetKeyColour(67, juce::Colour(0xff4169e1)); // as the view does for a script
    board.Add(keyboard, "keyboard: C and D# played, G coloured", 15 * 24, 80);

    SimpleEditionSettingsPanel panel(proxy, "/Params", ids.gain, false, true, true);
    board.Add(panel, "MIDI learn", 400, 150);
    Shoot(board, "keyboard_learn_panel");
}

TEST_F(ScreenshotFixture, ToolkitWidgetsInTheEngineLook)
{
    Board board;
    juce::ToggleButton off, on, disabled, withText("With text");
    on.setToggleState(true, juce::dontSendNotification);
    disabled.setToggleState(true, juce::dontSendNotification);
    disabled.setEnabled(false);
    withText.setToggleState(true, juce::dontSendNotification);
    juce::ComboBox box, boxDisabled;
    for (juce::ComboBox* b : { &box, &boxDisabled })
    {
        b->addItem("First", 1);
        // Item ids start at 1 because the toolkit uses 0 for no selection.
        b->setSelectedId(1, juce::dontSendNotification);
    }
    boxDisabled.setEnabled(false);
    juce::TextEditor editor;
    editor.setText("text", false);
    juce::TabbedComponent tabs(juce::TabbedButtonBar::TabsAtTop);
    // The final true makes the tabs delete the page component created here.
    tabs.addTab("One", juce::Colours::lightgrey, new juce::Component(), true);
    tabs.addTab("Two", juce::Colours::lightblue, new juce::Component(), true);
    juce::TableHeaderComponent header;
    header.addColumn("Name", 1, 80);
    header.addColumn("Size", 2, 60);
    header.setSortColumnId(1, true);
    juce::PropertyPanel properties;
    juce::Array<juce::PropertyComponent*> section;
    section.add(new juce::TextPropertyComponent(juce::Value(juce::var("value")), "Property", 20, false));
    // The panel takes ownership of the components in the array and deletes them.
    properties.addSection("Section", section);

    struct Drawn : juce::Component
    {
        // Must be set before the first paint, as calling an empty function throws.
        std::function<void(juce::Graphics&, int, int)> draw;
        void paint(juce::Graphics& g) override { draw(g, getWidth(), getHeight()); }
    };
    Drawn tooltip, fileRows, panels;
    tooltip.draw = [this](juce::Graphics& g, int w, int h) { lookAndFeel.drawTooltip(g, "A tooltip", w, h); };
    fileRows.draw = [this](juce::Graphics& g, int w, int) {
        // Each row as a list would draw it: clipped to its own height.
        {
            // Restores the full clip region after the first row. Clip regions only shrink, so
            // without it the second row's area (24 to 48) would be cut with the first's (0 to 24)
            // and nothing of it would show.
            const juce::Graphics::ScopedSaveState row(g);
            g.reduceClipRegion(0, 0, w, 24);
            lookAndFeel.drawFileRow(g, w, 24, "Folder", nullptr, {}, {}, 1);
        }
        g.setOrigin(0, 24);
        g.reduceClipRegion(0, 0, w, 24);
        lookAndFeel.drawFileRow(g, w, 24, "Selected.wav", nullptr, "1 MB", "today", 0x100);
    };
    panels.draw = [this, &panels](juce::Graphics& g, int w, int h) {
        lookAndFeel.drawRoundedFrame(g, panels);
        lookAndFeel.drawRoundedPanel(g, panels, w / 2, h / 2);
    };

    board.Add(off, "toggle off", 30, 30);
    board.Add(on, "toggle on", 30, 30);
    board.Add(disabled, "disabled", 30, 30);
    board.Add(withText, "with text", 110, 24);
    board.Add(box, "combo box", 110, 24);
    board.Add(boxDisabled, "combo disabled", 110, 24);
    board.Add(editor, "text editor", 90, 24);
    board.Add(tabs, "tabs", 160, 80);
    board.Add(header, "table header", 140, 24);
    board.Add(properties, "property panel", 220, 60);
    board.Add(tooltip, "tooltip", 90, 30);
    board.Add(fileRows, "file rows", 200, 48);
    board.Add(panels, "panels", 80, 50);
    Shoot(board, "toolkit_widgets");
}

} // namespace
} // namespace qel::test
