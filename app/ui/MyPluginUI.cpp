/*
 * Builds the editor's component tree and runs its view switching. Init creates the look-and-feel
 * and the main view, then hangs contentHolder in the viewport; view changes go through
 * SetViewInternal, which empties contentHolder, refills it and emits viewChanged so that floating
 * parts can add themselves again. resized uses ViewAreaFor to turn the editor's size into a
 * logical area and a scale. Panels that own themselves are tracked by SafePointer, so the
 * destructor can delete those still open before it takes the tree apart.
 */
#include "app/ui/MyPluginUI.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/MyPlugin.h"
#include "app/ui/CustomAlertBox.h"
#include "app/ui/DialogSampleSavePrompts.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/IOSAudioSettingsDisplay.h"
#include "app/ui/LoadMessageAlert.h"
#include "app/ui/MainViewIpad.h"
#include "app/ui/MainViewIphone.h"
#include "app/ui/MyLookAndFeel.h"
#include "app/ui/ScriptDisplay.h"
#include "foundation/TraceLog.h"

namespace qel
{
namespace
{

// Shared by the whole process and read once in Init, so a change affects editors whose Init runs
// later, not one already open.
std::atomic<bool> ratingPromptEnabled { false };

MainPluginWindowBase* CreateEditor(MyPlugin& plugin)
{
    // The editor is registered with the plugin before Init runs, so code called from Init can
    // already find it through the plugin.
    auto* editor = new MyPluginUI(plugin);
    plugin.SetMainWindow(editor);
    editor->Init();
    return editor;
}

} // namespace

void MyPluginUI::InstallAsEditor() noexcept
{
    MyPlugin::SetEditorCreator(&CreateEditor);
    ScriptDisplay::InstallScriptUI();
    DialogSampleSavePrompts::InstallForProcess();
}

void MyPluginUI::SetRatingPromptEnabled(bool enabled) noexcept
{
    ratingPromptEnabled.store(enabled);
}

MyPluginUI::MyPluginUI(MyPlugin& owner) : DefaultPluginWindow(&owner, false), plugin(owner)
{
    setColour(backgroundColourId, juce::Colours::black);
}

MyPluginUI::~MyPluginUI()
{
    // Open panels own themselves and go at the end of their closing slide; with the editor gone
    // they would outlive what they point at, so they go now, in the content or not (a view
    // switch during a closing slide drops a panel from it).
    for (auto& panel : openPanels)
        delete panel.getComponent();

    // The audio settings panel owns itself while it is open; the editor going first takes it.
    for (auto& panel : settingsPanels)
        delete panel.getComponent();

    // Connections go first, so no signal reaches the editor while its parts are being taken down.
    DisconnectAll();
    removeAllChildren();
    contentHolder.removeAllChildren();
    transportBar.reset();
    viewport.setViewedComponent(nullptr, false);
    mainView.reset();
    // Another editor may have been registered in the meantime; its entry must stay.
    if (plugin.GetMainWindow() == this)
        plugin.SetMainWindow(nullptr);
    // The look-and-feel goes after every component that might still use it.
    lookAndFeel.reset();
}

void MyPluginUI::Init()
{
    lookAndFeel = std::make_shared<MyLookAndFeel>();
    setBounds(DrawingUtilities::Instance().getPluginBounds());
    plugin.AudioSettingsSignal.Connect(this, &MyPluginUI::OpenAudioMidiSettings);

    resetMainView();

    if (plugin.GetFormat() == Plugin::PluginFormat::Standalone && ratingPromptEnabled.load())
    {
        auto& settings = plugin.GetOptionValues();
        // A countdown kept in the settings: each pass lowers it by one, and the prompt comes when
        // it is read as 0. It stays 0 until the user answers, so an unanswered prompt returns at
        // the next pass.
        const int remaining = settings.getIntValueFor(OptionValues::Rate);
        if (remaining != 0)
            settings.setValueFor(OptionValues::Rate, remaining - 1, true);
        else
            popupShouldAskRateApp();
    }

    // Without an engine proxy resetMainView builds nothing, so this may pass null, which leaves
    // the content without a view.
    SetViewInternal(mainView.get());

    addAndMakeVisible(viewport);
    // The false keeps ownership here: contentHolder is a member, and the viewport must not delete
    // it.
    viewport.setViewedComponent(&contentHolder, false);
    // The content always fits the editor: nothing to scroll.
    viewport.setScrollBarsShown(false, false, false, false);
    // The setBounds above came before the main view existed, so the layout runs again now that all
    // parts are in place.
    resized();

    if (auto* proxy = GetEngineProxy())
        loadMessages = std::make_unique<LoadMessageAlert>(*proxy, *this);
}

void MyPluginUI::resetMainView()
{
    auto* proxy = GetEngineProxy();
    if (proxy == nullptr)
        return;
    // The old main view is destroyed further down by the assignment to mainView; a currentView
    // still pointing at it would dangle in resized.
    if (currentView == mainView.get())
        currentView = nullptr;
    if (mainView != nullptr)
        contentHolder.removeChildComponent(mainView.get());
    const auto& drawing = DrawingUtilities::Instance();
    // The extension's host has its own transport: no bar.
    if (! drawing.IsExtension())
    {
        // Kept across rebuilds, as the bar holds a reference to it; only the bar itself is made
        // anew.
        if (hostTransport == nullptr)
            hostTransport = std::make_unique<AudioBusHostTransport>(*proxy);
        transportBar.reset(); // the old bar lets go of the source before the new one takes it
        transportBar = std::make_shared<IAAHostTransport>(*hostTransport, drawing.mDeviceType, [](const String& name) {
            return DrawingUtilities::getCommonResourcePath(name);
        });
    }
    if (drawing.IsIpad())
        mainView = std::make_unique<MainViewIpad>(*proxy);
    else
        mainView = std::make_unique<MainViewIphone>(*proxy);
    mainView->setVisible(true);
    // With views on the stack the new main view stays out of the content until RestoreView has
    // emptied the stack.
    if (viewStack.empty())
        SetViewInternal(mainView.get());
}

void MyPluginUI::SetViewInternal(juce::Component* view)
{
    // Detaches the children without deleting them; the views belong to others.
    contentHolder.removeAllChildren();
    if (view != nullptr)
    {
        contentHolder.addAndMakeVisible(view, 0);
        // A transform left on the view would move or scale the bounds set next.
        view->setTransform({});
        view->setBounds(contentHolder.getLocalBounds());
    }
    if (transportBar != nullptr)
    {
        contentHolder.addAndMakeVisible(transportBar.get());
        transportBar->setAlwaysOnTop(true);
    }
    // The panels were detached above too. Adding them after the view keeps them in front of it;
    // entries whose panel has closed are null.
    for (auto& panel : settingsPanels)
        if (panel != nullptr)
            contentHolder.addAndMakeVisible(panel.getComponent());
    currentView = view;
    // Emitted last, so listeners see the new currentView and what they add is not cleared again.
    viewChanged.Emit();
}

void MyPluginUI::SetView(juce::Component* view)
{
    if (view == nullptr)
        return;
    SetViewInternal(view);
    // The stack holds pushed views, never the main view on its own account. Listeners to
    // viewChanged run before this push and still see the old stack size.
    viewStack.push_back(view);
}

void MyPluginUI::RestoreView()
{
    if (! viewStack.empty())
        viewStack.pop_back();
    // With A and B pushed, the first call shows A again and the second the main view; a call on an
    // empty stack just shows the main view.
    SetViewInternal(viewStack.empty() ? static_cast<juce::Component*>(mainView.get()) : viewStack.back());
}

void MyPluginUI::AddComponent(juce::Component* component, int zOrder)
{
    if (component == nullptr)
        return;
    contentHolder.addAndMakeVisible(component, zOrder);
}

void MyPluginUI::RemoveComponent(juce::Component* component)
{
    contentHolder.removeChildComponent(component);
}

void MyPluginUI::KeepOpenPanel(juce::Component& panel)
{
    // Pointers to panels that have deleted themselves turn null; they are dropped here so the list
    // doesn't grow with each alert.
    std::erase_if(openPanels, [](const auto& open) { return open == nullptr; });
    for (const auto& open : openPanels)
        if (open == &panel)
            return;
    openPanels.emplace_back(&panel);
}

void MyPluginUI::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId, true));
}

MyPluginUI::ViewArea MyPluginUI::ViewAreaFor(int width, int height, bool iPadLayout) noexcept
{
    // At least one point per side, so the scale below can't become zero and divide.
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (! iPadLayout)
        return { { width, height }, 1.0f };
    // The tighter side sets the scale. For 2048 x 1024 the ratios are 2 and 1.333, so the scale is
    // 1.333 and the area 1536 x 768; for 512 x 768 the scale is 0.5 and the area 1024 x 1536.
    const float scale = std::min(static_cast<float>(width) / 1024.0f, static_cast<float>(height) / 768.0f);
    // Rounded up, so that the scaled views reach the editor's last row and column.
    const auto logical = [scale](int side) { return static_cast<int>(std::ceil(static_cast<float>(side) / scale - 0.001f)); };
    // The 0.001 taken off above stops float noise from rounding a whole result up by a point; the
    // maximum here stops it from falling below the layout's least size.
    return { { std::max(1024, logical(width)), std::max(768, logical(height)) }, scale };
}

void MyPluginUI::resized()
{
    const ViewArea area = ViewAreaFor(getWidth(), getHeight(), DrawingUtilities::Instance().IsIpad());
    // Compared before contentHolder gets its new bounds; afterwards the two would be equal and
    // viewChanged would never be sent.
    const bool changed = area.logical != contentHolder.getBounds();
    // A scale of 1 sets no transform below, so an earlier scale has to be cleared here.
    viewport.setTransform({});
    viewport.setBounds(area.logical);
    contentHolder.setBounds(area.logical);
    if (area.scale != 1.0f)
        viewport.setTransform(juce::AffineTransform::scale(area.scale));
    if (currentView != nullptr)
        currentView->setBounds(area.logical);
    for (auto& panel : settingsPanels)
        if (panel != nullptr)
            panel->setBounds(area.logical);
    repaint();
    // Floating panels take the new area as after a view switch.
    if (changed)
        viewChanged.Emit();
}

void MyPluginUI::OpenAudioMidiSettings(juce::AudioDeviceManager& deviceManager, juce::ApplicationProperties& properties)
{
    auto* settings = properties.getUserSettings();
    if (settings == nullptr)
        return;
    auto& drawing = DrawingUtilities::Instance();
    auto* panel = new IOSAudioSettingsDisplay(deviceManager, *settings, drawing.mDeviceType, drawing.getImage("_about.png"));
    panel->setBounds(GetViewBounds());
    contentHolder.addAndMakeVisible(panel);
    panel->toFront(false);
    std::erase_if(settingsPanels, [](const auto& open) { return open == nullptr; });
    // Held by SafePointer, so the entry becomes null when the panel deletes itself, and later
    // layouts skip it.
    settingsPanels.emplace_back(panel);
}

void MyPluginUI::popupShouldAskRateApp()
{
    auto* proxy = GetEngineProxy();
    if (proxy == nullptr)
        return;
    auto* box = new CustomAlertBox(*proxy, rateTitle, rateMessage);
    // The numbers are the entry ids that callbackAlertBoxAskRateApp receives.
    box->addEntry(1, "Rate Now", true);
    box->addEntry(2, "Later", false);
    box->addEntry(3, "No, Thanks", false);
    box->mResultSignal.Connect(this, &MyPluginUI::callbackAlertBoxAskRateApp);
    box->Display();
}

void MyPluginUI::callbackAlertBoxAskRateApp(int entry)
{
    auto& settings = plugin.GetOptionValues();
    // "Later" stores 5: the next five passes through Init count down to 0 and the sixth asks
    // again. The other answers store 500.
    settings.setValueFor(OptionValues::Rate, entry == 2 ? 5 : 500, true);
}

} // namespace qel
