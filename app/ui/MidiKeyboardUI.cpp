/*
 * Shows one or two keyboards under a row of buttons and keeps the Sustain button in step with the
 * pedal position in the engine's part. A press goes to pedal, whose events leave through
 * PostToEngine; in the other direction PollPart takes over the part's position when its controller
 * stamp has moved. keyboard2 exists exactly while Split is on, which the constructor, the Split
 * click and reloadSettings each keep to. A keyboard made after construction has no bounds until
 * resized is called.
 */
#include "app/ui/MidiKeyboardUI.h"

#include "app/MyPlugin.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyPluginUI.h"
#include "engine/element/ProcessingElement.h"
#include "engine/synth/Part.h"

namespace qel
{
namespace
{

using R = juce::Rectangle<int>;

// Positions are in the panel's own coordinates. splitHeight is the height of one of the two
// keyboards.
struct PanelLayout
{
    int keyboardY;
    int splitHeight;
    int singleHeight;
    R hide, unlock, split, sustain;
};

// "Sustain" keeps to the panel's right end (its designed distance from it), so it stays there
// in a window wider than the layout's.
PanelLayout LayoutFor(int type, int w, int h, bool splitOn)
{
    switch (type)
    {
        case DrawingUtilities::iPad: case DrawingUtilities::iPadRetina: case DrawingUtilities::iPad3x:
        case DrawingUtilities::iPadLarge:
            return { 53, h / 2 - 26, h - 53, {}, { 0, 0, 160, 52 }, { 165, 0, 160, 52 }, { w - 163, 0, 160, 52 } };
        case DrawingUtilities::iPhone480:
            return { 29, 130, 260, { 215, 0, 51, 24 }, { 5, 1, 82, 27 }, { 90, 0, 82, 27 }, { w - 88, 1, 82, 27 } };
        case DrawingUtilities::iPhone568: case DrawingUtilities::iPhone568_3x:
            return { 30, 130, 260, { 259, 0, 51, 24 }, { 4, 1, 82, 27 }, { 89, 1, 82, 27 }, { w - 86, 1, 82, 27 } };
        case DrawingUtilities::iPhone667: case DrawingUtilities::iPhone667_3x:
            return { 34, 152, 304, { 301, 0, 51, 24 }, { 4, 1, 92, 30 }, { 99, 1, 92, 30 }, { w - 97, 1, 92, 30 } };
        case DrawingUtilities::iPhone896: case DrawingUtilities::iPhone896_3x: case DrawingUtilities::iPhone812:
            return { splitOn ? 39 : 37, h / 2 - 19, h - 39, { w / 2 - 33, 0, 66, 31 }, { 5, 2, 95, 31 },
                     { 103, 2, 95, 31 }, { w - 100, 2, 95, 31 } };
        // As in the other fixed layouts, two split keyboards fill the height of the single one: 2
        // * 169 = 338. The second starts at 37 + 169 = 206 and ends at 375.
        default:
            return { 37, 169, 338, { 332, 0, 66, 31 }, { 5, 2, 95, 31 }, { 103, 2, 95, 31 }, { w - 100, 2, 95, 31 } };
    }
}

// Null when the proxy's plugin is not a MyPlugin.
OptionValues* SettingsOf(EngineProxy& proxy)
{
    auto* plugin = dynamic_cast<MyPlugin*>(proxy.FindPlugin());
    return plugin != nullptr ? &plugin->GetOptionValues() : nullptr;
}

} // namespace

std::unique_ptr<MidiKeyboardUI> MidiKeyboardUI::newInstance(EngineProxy& proxy)
{
    return std::make_unique<MidiKeyboardUI>(proxy, ! DrawingUtilities::Instance().IsIpad());
}

MidiKeyboardUI::MidiKeyboardUI(EngineProxy& engineProxy, bool withHideButton)
    : juce::Component("MidiKeyboardUI"), proxy(engineProxy), settings(SettingsOf(engineProxy)),
      pedal([this](const RenderEvent& event) { return PostToEngine(event); })
{
    keyboard1 = MakeKeyboard("KB1");
    keyboard2 = MakeKeyboard("KB2");

    if (withHideButton)
    {
        hideButton = std::make_shared<DrawnButton>("Hide", 11);
        hideButton->setName("Hide");
        setButtonDrawable(*hideButton, DrawingUtilities::getCommonResourcePath("keyboard_toggle_down.svg"));
        hideButton->addListener(this);
    }
    unlockButton = MakeButton("UnLock", "btn_keyboard_unlock-off.svg", "btn_keyboard_unlock-on.svg");
    sustainButton = MakeButton("Sustain", "btn_keyboard_sustain-off.svg", "btn_keyboard_sustain-on.svg");
    splitButton = MakeButton("Split", "btn_keyboard_split-off.svg", "btn_keyboard_split-on.svg");

    // The pedal starts where the part's is.
    seenStamp = ReadPartStamp();
    // The stamp is read before the position. If a controller moves in between, the next poll finds
    // a new stamp and reads again; in the opposite order that change would go unnoticed.
    if (auto* part = dynamic_cast<Part*>(proxy.GetElementProxy(MyPlugin::partPath)))
    {
        (void) pedal.ControllerChanged(SustainPedal::controller, part->GetMidiState().GetController(SustainPedal::controller));
        sustainButton->setToggleState(pedal.ShowsOn(), juce::dontSendNotification);
    }

    addAndMakeVisible(splitButton.get());
    if (hideButton != nullptr)
        addAndMakeVisible(hideButton.get());
    addAndMakeVisible(unlockButton.get());
    addAndMakeVisible(sustainButton.get());

    const bool split = settings.GetValue(OptionValues::DuplicatePitchKeyboard) != 0.0;
    if (split)
    {
        addAndMakeVisible(keyboard2.get());
        addAndMakeVisible(keyboard1.get());
    }
    else
    {
        addAndMakeVisible(keyboard1.get());
        keyboard2.reset();
    }
    // The keyboards already match the setting; a notification would run the Split click, which
    // writes the setting and builds KB2 again.
    splitButton->setToggleState(split, juce::dontSendNotification);
    startTimer(pollIntervalMs);
}

MidiKeyboardUI::~MidiKeyboardUI()
{
    stopTimer();
    // The keyboards release the keys still held on them as they go.
    keyboard2.reset();
    keyboard1.reset();
}

MyPlugin* MidiKeyboardUI::Plugin() const
{
    return dynamic_cast<MyPlugin*>(proxy.FindPlugin());
}

std::shared_ptr<KeyboardView> MidiKeyboardUI::MakeKeyboard(const char* name)
{
    return std::make_shared<KeyboardView>(proxy, name, settings, baseKeyWidth);
}

std::shared_ptr<DrawnButton> MidiKeyboardUI::MakeButton(const char* caption, const char* normal, const char* down)
{
    auto button = std::make_shared<DrawnButton>(caption, 11);
    button->setName(caption);
    // With this, the toggle state has already changed when the click arrives, so buttonClicked
    // reads the new state from the button.
    button->setClickingTogglesState(true);
    setButtonDrawables(*button, DrawingUtilities::getCommonResourcePath(normal), DrawingUtilities::getCommonResourcePath(down));
    button->addListener(this);
    return button;
}

void MidiKeyboardUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff000000));
}

void MidiKeyboardUI::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool splitOn = splitButton->getToggleState();
    const PanelLayout layout = LayoutFor(DrawingUtilities::Instance().mDeviceType, w, h, splitOn);
    if (hideButton != nullptr)
        hideButton->setBounds(layout.hide);
    unlockButton->setBounds(layout.unlock);
    splitButton->setBounds(layout.split);
    sustainButton->setBounds(layout.sustain);

    if (splitOn && keyboard2 != nullptr)
    {
        keyboard1->setBounds(0, layout.keyboardY, w, layout.splitHeight);
        keyboard2->setBounds(0, layout.keyboardY + layout.splitHeight, w, layout.splitHeight);
    }
    else
    {
        keyboard1->setBounds(0, layout.keyboardY, w, layout.singleHeight);
    }
}

void MidiKeyboardUI::buttonClicked(juce::Button* button)
{
    if (button == hideButton.get())
    {
        if (auto* plugin = Plugin(); plugin != nullptr && plugin->GetMainWindow() != nullptr)
            plugin->GetMainWindow()->RemoveComponent(this);
    }
    else if (button == unlockButton.get())
    {
        // The button says unlock and the keyboards are told to lock, hence the negation.
        const bool lock = ! unlockButton->getToggleState();
        for (auto* keyboard : { keyboard1.get(), keyboard2.get() })
            if (keyboard != nullptr)
                keyboard->setKeyboardViewLock(lock);
    }
    else if (button == splitButton.get())
    {
        const bool on = splitButton->getToggleState();
        settings.SetValue(OptionValues::DuplicatePitchKeyboard, on ? 1.0 : 0.0);
        keyboard2.reset();
        if (on)
        {
            keyboard2 = MakeKeyboard("KB2");
            addAndMakeVisible(keyboard2.get());
            // The new keyboard knows nothing of earlier presses of the unlock button, so it is
            // told here.
            keyboard2->setKeyboardViewLock(! unlockButton->getToggleState());
        }
        resized();
    }
}

void MidiKeyboardUI::buttonStateChanged(juce::Button* button)
{
    // JUCE also calls this for hovering and pressing. The comparison lets a real change through
    // and nothing else, so one press gives one pedal change.
    if (button == sustainButton.get() && sustainButton->getToggleState() != pedal.ShowsOn())
    {
        // Until the engine has run this pedal event, the part holds an older position: the poll
        // follows the part again only once its controllers have changed after this.
        seenStamp = ReadPartStamp();
        // This follows the reading of the stamp. The other way round, the stamp could already
        // count the engine's handling of this event, and the poll would not see it.
        pedal.ButtonChanged(sustainButton->getToggleState());
    }
}

std::uint32_t MidiKeyboardUI::ReadPartStamp() const
{
    auto* part = dynamic_cast<Part*>(proxy.GetElementProxy(MyPlugin::partPath));
    return part != nullptr ? part->GetMidiState().GetControllerStamp() : 0;
}

// False, when there is no root element or it does not take the event, tells the pedal that nothing
// was delivered; PollPart calls Retry for such events.
bool MidiKeyboardUI::PostToEngine(const RenderEvent& event)
{
    auto* root = dynamic_cast<ProcessingElement*>(proxy.GetElementProxy("/"));
    return root != nullptr && root->PushPendingEvent(event);
}

void MidiKeyboardUI::PollPart()
{
    // Retry comes first, so that HasPendingEvent below speaks of what is left after this attempt.
    pedal.Retry();
    const std::uint32_t stamp = ReadPartStamp();
    if (stamp == seenStamp)
        return;
    // Noted even if the next check returns: once the engine has run the waiting event, the
    // controllers change again and a new stamp leads back here.
    seenStamp = stamp;
    // A pedal event of ours still waiting for the ring is newer than what the part holds.
    if (pedal.HasPendingEvent())
        return;
    auto* part = dynamic_cast<Part*>(proxy.GetElementProxy(MyPlugin::partPath));
    if (part == nullptr)
        return;
    (void) pedal.ControllerChanged(SustainPedal::controller, part->GetMidiState().GetController(SustainPedal::controller));
    // Sent without notification, so that a position read from the part does not come back through
    // the listener as a press by the user.
    sustainButton->setToggleState(pedal.ShowsOn(), juce::dontSendNotification);
}

void MidiKeyboardUI::reloadSettings()
{
    const bool split = settings.GetValue(OptionValues::DuplicatePitchKeyboard) != 0.0;
    // The keyboards made below are not told a lock state, so the button goes back to off, as after
    // construction. It does so before the Split click, which reads it.
    unlockButton->setToggleState(false, juce::dontSendNotification);
    // A change of Split runs its click: KB2 made or dropped, the setting written.
    splitButton->setToggleState(split, juce::sendNotification);
    // A toggle that already has the wanted state sends no click, so the keyboards are rebuilt here
    // whether or not Split has changed.
    if (keyboard1 != nullptr)
    {
        keyboard1 = MakeKeyboard("KB1");
        addAndMakeVisible(keyboard1.get());
    }
    if (keyboard2 != nullptr)
    {
        keyboard2 = MakeKeyboard("KB2");
        addAndMakeVisible(keyboard2.get());
    }
    resized();
}

} // namespace qel
