/*
 * Lays out, animates and finally destroys a panel that owns itself. Entries are added first, then
 * Display puts the darkening and the panel on the editor root and slides the panel in. A tapped
 * entry emits its number and calls Close, whose slide ends in the animator's change callback, and
 * that posts Finish to delete the panel. The closing flag ties these steps together: it tells the
 * end of the closing slide from the end of the opening one, and decides how a change of view is
 * handled.
 */
#include "app/ui/CustomAlertBox.h"

#include "app/MyPlugin.h"
#include "plugin/framework/EngineProxy.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyLookAndFeel.h"
#include "app/ui/MyPluginUI.h"

namespace qel
{

void CustomAlertBox::BackgroundFill::paint(juce::Graphics& g)
{
    g.saveState();
    g.fillAll(juce::Colour(0xaa000000));
    g.restoreState();
}

CustomAlertBox::CustomAlertBox(EngineProxy& engineProxy, const juce::String& titleText, juce::String messageText)
    : title(titleText), message(std::move(messageText)), proxy(engineProxy)
{
    // The panel rectangle is computed here first, because the starting offset on the next line
    // needs its height.
    resized();
    setTopLeftPosition(0, -static_cast<int>(panel.getHeight()));
}

CustomAlertBox::~CustomAlertBox()
{
    animator.removeChangeListener(this);
    if (auto* root = EditorRoot())
    {
        root->RemoveComponent(this);
        root->RemoveComponent(&background);
    }
}

// Null when the plugin is not a MyPlugin or has no main window, so each caller checks the result
// before using it.
MyPluginUI* CustomAlertBox::EditorRoot() const
{
    auto* plugin = dynamic_cast<MyPlugin*>(&proxy.GetPlugin());
    return plugin != nullptr ? plugin->GetMainWindow() : nullptr;
}

// Numbers are not checked for duplicates when added; with two equal ones this returns the entry
// added first.
DrawnButton* CustomAlertBox::GetEntryButton(int number) const
{
    for (const auto& [entryNumber, button] : entries)
        if (entryNumber == number)
            return button.get();
    return nullptr;
}

void CustomAlertBox::addEntry(int number, const juce::String& text, bool bold)
{
    auto button = std::make_shared<DrawnButton>(text, 12);
    if (bold)
        button->mFont.setTypefaceStyle("Bold");
    button->addListener(this);
    addAndMakeVisible(button.get(), 1);
    entries.emplace_back(number, std::move(button));
    // Each entry makes the panel one row taller, so the panel is centred again and all the buttons
    // move.
    resized();
}

juce::Rectangle<int> CustomAlertBox::ViewBounds() const
{
    // The editor's view area, whatever size the editor was given; the device's window before
    // the panel knows its editor.
    if (auto* root = EditorRoot())
        return root->GetViewBounds();
    return DrawingUtilities::Instance().getPluginBounds();
}

void CustomAlertBox::resized()
{
    const auto bounds = ViewBounds();
    const int w = bounds.getWidth();
    const int h = bounds.getHeight();
    // When the size changes, JUCE calls resized again from inside setSize; that nested call finds
    // the size already set, so the recursion stops there.
    setSize(w, h);

    const bool iPhone = ! DrawingUtilities::Instance().IsIpad();
    // Example for an iPad view of 1024 x 768 with a message and two entries: the header is 182 and
    // the height 2 * 57 + 182 = 296, so y is 384 - 148 = 236 and the buttons start at 418 and 475.
    const int header = (message.isEmpty() ? 142 : 182) - (iPhone ? 40 : 0);
    const int row = iPhone ? 36 : 57;
    const int x = iPhone ? w / 2 - w / 4 : w / 2 - 200;
    const int width = iPhone ? w / 2 : 400;
    const int height = static_cast<int>(entries.size()) * row + header;
    const int y = h / 2 - height / 2;
    panel = juce::Rectangle<int>(x, y, width, height).toFloat();

    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].second->setBounds(x, y + header + static_cast<int>(i) * row, width, row);
}

void CustomAlertBox::PaintPanel(juce::Graphics& g, const char* titleStyle) const
{
    juce::ColourGradient gradient(juce::Colour(0xff6b6b6b), panel.getWidth() / 2, 0.0f, juce::Colour(0xff545454),
                                  panel.getWidth() / 2, panel.getHeight(), false);
    gradient.addColour(0.3, juce::Colour(0xff545454));
    g.setGradientFill(gradient);
    g.fillRoundedRectangle(panel, 2.0f);

    const bool iPhone = ! DrawingUtilities::Instance().IsIpad();
    const auto box = panel.toNearestInt();
    g.setColour(juce::Colours::white);
    g.setFont(MyLookAndFeel::AppFont("Helvetica Neue", titleStyle, iPhone ? 20.0f : 32.0f));
    g.drawFittedText(title, box.getX() + 16, box.getY() + (iPhone ? 20 : 40), box.getWidth() - 32, 64,
                     juce::Justification::centredTop, 2, 1.0f);
    g.setFont(MyLookAndFeel::AppFont("Helvetica Neue", "UltraLight", iPhone ? 16.0f : 20.0f));
    g.drawFittedText(message, box.getX() + 16, box.getY() + (iPhone ? 80 : 102), box.getWidth() - 32, 64,
                     juce::Justification::centredTop, 2, 1.0f);
}

void CustomAlertBox::paint(juce::Graphics& g)
{
    PaintPanel(g, "Bold");
}

void CustomAlertBox::Display()
{
    closing = false;
    animator.addChangeListener(this);
    const auto bounds = ViewBounds();
    animator.animateComponent(this, bounds, 1.0f, slideMs, false, 1.0, 1.0);
    background.setSize(bounds.getWidth(), bounds.getHeight());

    if (auto* root = EditorRoot())
    {
        // The darkening goes in before the panel so that the panel lies above it.
        root->AddComponent(&background, -1);
        root->AddComponent(this, -1);
        root->KeepOpenPanel(*this);
        root->viewChanged.Connect(this, &CustomAlertBox::OnPluginViewChanged);
    }
}

void CustomAlertBox::Close()
{
    // A second call during the closing slide is ignored, so the slide is not restarted.
    if (closing)
        return;
    const auto bounds = ViewBounds();
    animator.animateComponent(this, { bounds.getX(), -static_cast<int>(panel.getHeight()), bounds.getWidth(), bounds.getHeight() },
                              1.0f, slideMs, false, 1.0, 1.0);
    closing = true;
}

void CustomAlertBox::buttonClicked(juce::Button* button)
{
    bool matched = false;
    for (const auto& [number, entry] : entries)
        if (entry.get() == button)
        {
            matched = true;
            // Receivers run inside this loop over the entries, so they must not add entries to
            // this panel. Closing waits until the loop is done.
            mResultSignal.Emit(number);
        }
    if (matched)
        Close();
}

void CustomAlertBox::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The animator also broadcasts when a slide begins, hence the isAnimating test; the end of the
    // opening slide is ignored because closing is still false.
    if (animator.isAnimating(this) || ! closing)
        return;
    // Deleting here would destroy the animator inside its own broadcast; the panel goes once the
    // broadcast is over.
    animator.removeChangeListener(this);
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<CustomAlertBox>(this)] {
        // The safe pointer turns null if the panel is deleted before this message is delivered.
        if (safe != nullptr)
            safe->Finish();
    });
}

void CustomAlertBox::Finish()
{
    if (auto* root = EditorRoot())
    {
        root->RemoveComponent(this);
        root->RemoveComponent(&background);
    }
    // Must stay the last statement, as no member may be touched after it.
    delete this;
}

void CustomAlertBox::OnPluginViewChanged()
{
    if (! isVisible())
        return;
    // An open panel is displayed again, which fits it to the new view's bounds and puts it back on
    // the root.
    if (! closing)
    {
        Display();
        return;
    }
    // A closing panel finishes its slide on top of the new view.
    if (auto* root = EditorRoot())
    {
        root->AddComponent(&background, -1);
        root->AddComponent(this, -1);
    }
}

} // namespace qel
