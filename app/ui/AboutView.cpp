/*
 * Shows the about picture with the product name, version and sample credit drawn over it, and
 * closes on a click. resized places the picture, and paintOverChildren shifts the layout's text
 * box by the picture's position, so the text follows the picture.
 */
#include "app/ui/AboutView.h"

#include "app/MyPlugin.h"
#include "app/platform/NativeHooks.h"
#include "plugin/framework/EngineProxy.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyLookAndFeel.h"
#include "app/ui/MyPluginUI.h"

namespace qel
{
namespace
{

// A text area in the picture's own coordinates, with the font height that suits it.
struct TextBox
{
    juce::Rectangle<int> bounds;
    float fontHeight;
};

// Device types that share a picture layout share a box; a type not listed gets the default one, so
// a new layout still shows its text.
TextBox VersionBox(int type)
{
    switch (type)
    {
        case DrawingUtilities::iPad: case DrawingUtilities::iPadRetina: case DrawingUtilities::iPad3x:
        case DrawingUtilities::iPadLarge: return { { 214, 171, 181, 52 }, 14.0f };
        case DrawingUtilities::iPhone480: return { { 108, 87, 102, 30 }, 12.0f };
        case DrawingUtilities::iPhone568: case DrawingUtilities::iPhone568_3x: case DrawingUtilities::iPhone667:
        case DrawingUtilities::iPhone667_3x: return { { 113, 87, 102, 30 }, 12.0f };
        case DrawingUtilities::iPhone896: case DrawingUtilities::iPhone896_3x: return { { 180, 105, 125, 36 }, 12.0f };
        case DrawingUtilities::iPhone812: return { { 160, 95, 125, 36 }, 12.0f };
        default: return { { 133, 102, 125, 36 }, 12.0f };
    }
}

} // namespace

AboutView::AboutView(EngineProxy& engineProxy) : juce::Component("AboutView"), proxy(engineProxy)
{
    image.setImage(DrawingUtilities::Instance().getImage("_about.png"));
    // Lets clicks pass through the picture to this view, whose mouseDown closes it.
    image.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(image);
}

juce::String AboutView::VersionText()
{
    const LinuxNativeHooks hooks;
    return "Version " + hooks.getAppVersion() + " (" + hooks.getAppBuildNumber() + ")";
}

void AboutView::resized()
{
    // The picture keeps the layout's size, centred in whatever area the editor gives the view.
    const auto& drawing = DrawingUtilities::Instance();
    // Every iPad type uses 1024 by 768. In a 1200 by 800 view the picture then lands at (88, 16);
    // in a smaller view the offset stops at 0, so the top left corner stays visible.
    const auto picture = drawing.IsIpad() ? juce::Rectangle<int>(0, 0, 1024, 768) : drawing.getPluginBounds().withZeroOrigin();
    image.setBounds(picture.withCentre(getLocalBounds().getCentre()).withPosition(
        std::max(0, (getWidth() - picture.getWidth()) / 2), std::max(0, (getHeight() - picture.getHeight()) / 2)));
}

void AboutView::paint(juce::Graphics& g)
{
    // Black fills whatever the picture leaves uncovered.
    g.fillAll(juce::Colours::black);
}

// The picture is a child component and would cover anything drawn in paint, so the text is drawn
// after the children.
void AboutView::paintOverChildren(juce::Graphics& g)
{
    auto box = VersionBox(DrawingUtilities::Instance().mDeviceType);
    // With the picture at (88, 16), the iPad box moves from (214, 171) to (302, 187). The name
    // then starts at y 115, which is 187 less the gap of 20 and the box height of 52.
    box.bounds.translate(image.getX(), image.getY());
    const juce::Colour colour(0xffffb246);
    // The name stands on the picture's rule, which runs a little above the version.
    DrawingUtilities::drawTextLayout(g, productName, box.bounds.getX(), box.bounds.getY() - 20 - box.bounds.getHeight(),
                                     std::max(box.bounds.getWidth() * 3, 300), box.bounds.getHeight(),
                                     juce::Justification::bottomLeft, colour,
                                     MyLookAndFeel::AppFont("Helvetica Neue", "Condensed", box.fontHeight * 1.6f));
    DrawingUtilities::drawTextLayout(g, VersionText(), box.bounds.getX(), box.bounds.getY(), box.bounds.getWidth(),
                                     box.bounds.getHeight(), juce::Justification::left, colour,
                                     MyLookAndFeel::AppFont("Helvetica Neue", "Condensed", box.fontHeight));
    // The piano samples' licence asks for the credit wherever the instrument says who made it.
    DrawingUtilities::drawTextLayout(g, sampleCredit, box.bounds.getX(), box.bounds.getBottom(),
                                     std::max(box.bounds.getWidth() * 3, 300), box.bounds.getHeight(), juce::Justification::left,
                                     colour, MyLookAndFeel::AppFont("Helvetica Neue", "Condensed", box.fontHeight));
}

void AboutView::mouseDown(const juce::MouseEvent&)
{
    // With another kind of plugin, or while there is no main window, the click does nothing.
    auto* plugin = dynamic_cast<MyPlugin*>(&proxy.GetPlugin());
    if (auto* root = plugin != nullptr ? plugin->GetMainWindow() : nullptr)
        root->RestoreView();
}

} // namespace qel
