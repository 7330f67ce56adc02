/*
 * Builds the main screen and keeps it in step with the plug-in's program loads. The constructor
 * creates the fixed children in every form, since the layout subclasses place them without testing
 * for null, and connects the loader's signals to the handlers that show and hide the loader view.
 * The preferences menu and the keyboard dock open further views through the editor's root
 * component, which can be missing. The subclasses end their layout with ReportDevice, which passes
 * the page size to the plug-in and may request the script load, at most once.
 */
#include "app/ui/MainView.h"

#include <algorithm>

#include "app/MyPlugin.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MyPluginUI.h"
#include "foundation/TraceLog.h"
#include "ui/views/MenuRunner.h"

namespace qel
{
namespace
{

constexpr const char* programPath = "/qel/Part/Program";

unsigned GainParameter(EngineProxy& proxy)
{
    auto* part = proxy.GetElementProxy(MyPlugin::partPath);
    // An id of 0 goes to the volume control when the part has no proxy.
    return part != nullptr ? part->GetParameterIdByName("Gain") : 0;
}

} // namespace

MainView::MainView(EngineProxy& engineProxy) : juce::Component("MainView"), proxy(engineProxy)
{
    auto& drawing = DrawingUtilities::Instance();
    const bool extension = IsExtension();

    // Created even where it is not shown, because the layouts set its bounds. Children added later
    // are drawn in front, so the picture comes first.
    background = std::make_shared<juce::ImageComponent>("Background");
    background->setImage(drawing.getImage("_bkg.png"), juce::RectanglePlacement::stretchToFit);
    background->setInterceptsMouseClicks(false, false);
    // The plug-in's editor shows what the standalone shows: the picture behind the knobs too.
    if (! extension || drawing.IsIpad())
        addAndMakeVisible(background.get());

    scriptDisplay = std::make_shared<ScriptDisplay>(proxy);
    addAndMakeVisible(scriptDisplay.get());

    header = std::make_shared<HeaderView>();
    addAndMakeVisible(header.get());

    preferencesButton = std::make_shared<DrawnButton>(juce::String(), 9);
    setButtonDrawables(*preferencesButton, drawing.mResourceFolder + "btn_prefs_off.svg", drawing.mResourceFolder + "btn_prefs_on.svg");
    preferencesButton->addListener(this);
    header->addAndMakeVisible(preferencesButton.get());

    presetBar = MainViewSlots::MakePresetBar(proxy, ".kszpreset", MyPlugin::scriptModulePath);
    header->addAndMakeVisible(presetBar.get());

    levelMeter = std::make_shared<AudioMeter>(proxy, "/qel", 1, 0, true);
    levelMeter->SetShowScale(false);
    levelMeter->setColour(0x20022004, juce::Colour(0xff21c46a));
    levelMeter->setColour(0x20022006, juce::Colour(0x00000000));
    levelMeter->setAlpha(0.5f);
    header->addAndMakeVisible(levelMeter.get());

    volumeControl = std::make_shared<VolumeControl>(proxy, MyPlugin::partPath, GainParameter(proxy),
                                                    drawing.getImage(DrawingUtilities::getCommonResourcePath("volume.png")));
    header->addAndMakeVisible(volumeControl.get());

    auto* plugin = Plugin();
    cpuDisplay = std::make_shared<CpuLoadUI>(plugin != nullptr ? &plugin->GetCpuLoadMeter() : nullptr);
    header->addAndMakeVisible(cpuDisplay.get());

    // In the extension the dock gets no parent, but it still exists for the layouts and for the
    // comparison in mouseDown.
    keyboardDock = MainViewSlots::MakeKeyboardDock(proxy);
    if (! extension)
        addAndMakeVisible(keyboardDock.get());

    keyboardToggle = std::make_shared<DrawnButton>("Open", 11);
    keyboardToggle->mColours[0] = keyboardToggle->mColours[1] = juce::Colour(0xff000000);
    setButtonDrawable(*keyboardToggle, DrawingUtilities::getCommonResourcePath("keyboard_toggle.svg"));
    addAndMakeVisible(keyboardToggle.get());

    loaderView = std::make_shared<ProgramLoaderView>(proxy);

    // With true, presses on nested children arrive too, so mouseDown hears the toggle without a
    // listener of its own on it.
    addMouseListener(this, true);

    // With a plug-in that is not a MyPlugin the view still works as a screen but follows no loads.
    if (plugin != nullptr)
    {
        plugin->GetProgramLoader().started.Connect(this, &MainView::OnProgramWillChange);
        plugin->GetProgramLoader().done.Connect(this, &MainView::OnProgramChanged);
        plugin->presetLoaded.Connect(this, &MainView::OnScriptRefreshed);
        // A program that finished loading before this view existed is shown at once.
        scriptDisplay->onScriptLoaded(programPath);
    }
}

MainView::~MainView()
{
    removeMouseListener(this);
    // The view can go away during a load, while the timer started by OnProgramWillChange is still
    // running.
    loaderView->stopTimer();
}

MyPlugin* MainView::Plugin() const
{
    // The cast gives null when the proxy belongs to another type of plug-in, so callers test the
    // result.
    return dynamic_cast<MyPlugin*>(&proxy.GetPlugin());
}

MyPluginUI* MainView::EditorRoot() const
{
    auto* plugin = Plugin();
    return plugin != nullptr ? plugin->GetMainWindow() : nullptr;
}

bool MainView::IsExtension() const noexcept
{
    return DrawingUtilities::Instance().IsExtension();
}

void MainView::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void MainView::LayOutVolume(juce::Rectangle<int> volume, juce::Rectangle<int> meter)
{
    // The volume control is placed first, because the slider's position inside it is read next.
    // The meter's left edge is then held between its own two ends: for a volume at 493 and a meter
    // from 517 to 651, a slider at 40 starts the meter at 533, while a slider at 10 gives 503 and
    // leaves it at 517.
    volumeControl->setBounds(volume);
    const int sliderLeft = volume.getX() + volumeControl->GetSlider().getX();
    levelMeter->setBounds(meter.withLeft(std::max(meter.getX(), std::min(sliderLeft, meter.getRight()))));
}

juce::PopupMenu MainView::BuildPreferencesMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(options, "Options...");
    if (! IsExtension())
    {
        menu.addItem(audioMidiPreferences, "Audio/MIDI Preferences...");
        menu.addItem(about, "About...");
    }
    return menu;
}

void MainView::buttonClicked(juce::Button* button)
{
    if (button != preferencesButton.get())
        return;
    const juce::PopupMenu menu = BuildPreferencesMenu();
    // The view may be deleted while the menu is open, so the choice is handled only if it still
    // exists. Nothing after RunMenu may touch members before that test.
    const juce::Component::SafePointer<MainView> safe(this);
    const int id = RunMenu(menu, *preferencesButton);
    if (safe != nullptr)
        HandleMenuChoice(id);
}

void MainView::HandleMenuChoice(int id)
{
    auto* root = EditorRoot();
    switch (id)
    {
        case audioMidiPreferences:
            proxy.GetPlugin().AudioSettingsRequestSignal.Emit();
            break;
        case options:
            optionsPanel = MainViewSlots::MakeOptionsPanel(proxy, [safe = juce::Component::SafePointer<MainView>(this)](juce::Component& panel) {
                // Deleted after its own click has returned, and only if it is still this view's.
                juce::MessageManager::callAsync([safe, closed = &panel] {
                    // The closed pointer is only compared, never followed: by the time this runs,
                    // another panel may have taken its place and must stay.
                    if (safe != nullptr && safe->optionsPanel.get() == closed)
                        safe->optionsPanel.reset();
                });
            });
            optionsPanel->setBounds(0, 0, getWidth(), getHeight());
            if (root != nullptr)
                root->SetView(optionsPanel.get());
            break;
        case about:
            // The previous about view is still on the view stack only if it was never closed.
            if (aboutView != nullptr && root != nullptr && root->GetCurrentView() == aboutView.get())
                return;
            aboutView = std::make_unique<AboutView>(proxy);
            if (root != nullptr)
                root->SetView(aboutView.get());
            aboutView->resized();
            break;
        default:
            break;
    }
}

void MainView::mouseDown(const juce::MouseEvent& event)
{
    // The listener hears presses from all over the view; originalComponent is the one actually
    // pressed. The others are left to their own handlers.
    if (event.originalComponent != keyboardDock.get() && event.originalComponent != keyboardToggle.get())
        return;
    OpenKeyboardPanel();
}

void MainView::OpenKeyboardPanel()
{
    auto* root = EditorRoot();
    // The root must let go of the old panel before the assignment below drops this view's hold on
    // it.
    if (keyboardPanel.component != nullptr && root != nullptr)
        root->RemoveComponent(keyboardPanel.component.get());
    keyboardPanel = MainViewSlots::MakeKeyboardPanel(proxy);

    // The panel starts at a height that depends on the device and fills the rest of the view: on
    // an iPhone667 page 375 points high it starts at 36 and is 339 high.
    int top = 39;
    switch (DrawingUtilities::Instance().mDeviceType)
    {
        case DrawingUtilities::iPad: case DrawingUtilities::iPadRetina: case DrawingUtilities::iPad3x:
        case DrawingUtilities::iPadLarge: top = 135; break;
        case DrawingUtilities::iPhone480: case DrawingUtilities::iPhone568: case DrawingUtilities::iPhone568_3x: top = 31; break;
        case DrawingUtilities::iPhone667: case DrawingUtilities::iPhone667_3x: top = 36; break;
        default: break;
    }
    keyboardPanel.component->setBounds(0, top, getWidth(), getHeight() - top);
    if (root != nullptr)
        root->AddComponent(keyboardPanel.component.get(), 1);
}

void MainView::OnProgramWillChange()
{
    addAndMakeVisible(loaderView.get());
    // The loader view is a child only while a program loads. It is raised above the other children
    // without taking the keyboard focus.
    loaderView->toFront(false);
    loaderView->startTimerHz(15);
}

void MainView::OnProgramChanged(bool)
{
    // The success flag is not used: after a failed load too, the page is refreshed and the loader
    // view removed, so the screen does not stay covered.
    scriptDisplay->onScriptLoaded(programPath);
    loaderView->stopTimer();
    removeChildComponent(loaderView.get());
}

void MainView::OnScriptRefreshed()
{
    scriptDisplay->onScriptLoaded(programPath);
    // A preset can change the keyboard settings as well, so an existing panel reads them again if
    // it offers a way to.
    if (keyboardPanel.reloadSettings)
        keyboardPanel.reloadSettings();
}

void MainView::ReportDevice()
{
    const bool iPad = DrawingUtilities::Instance().IsIpad();
    ScriptProcessor::GlobalDeviceInfo info;
    // The size is read from the script page, so the layouts must have placed it before they call
    // this. Any device that is not an iPad is reported as "iPhone".
    info.height = scriptDisplay->getHeight();
    info.width = scriptDisplay->getWidth();
    info.device = iPad ? "iPad" : "iPhone";
    info.pluginFormat = iPad ? String("AU3") : proxy.GetPlugin().GetFormatName();

    auto* plugin = Plugin();
    // Leaving here keeps reported false, so the first report is still to come.
    if (plugin == nullptr)
        return;
    // The first call always counts as a change. After a first report of 736 x 364, a layout with
    // the same size ends here, while 800 x 364 is sent on but loads nothing.
    const bool changed = ! reported || info.width != lastReport.width || info.height != lastReport.height
                         || ! (info.device == lastReport.device) || ! (info.pluginFormat == lastReport.pluginFormat);
    if (! changed)
        return;
    TraceStream() << juce::SystemStats::getCpuModel() << std::endl;
    // Set before the load is requested below, so the script is built with the current size.
    plugin->setDeviceInfos(info);
    lastReport = info;
    // Loading the script again on a resize would re-apply the state to the running program; the
    // new size reaches the scripts built from now on.
    // A program already installed or on its way (the standalone asks at start-up) is not
    // requested again: that would re-apply the state to it.
    auto& loader = plugin->GetProgramLoader();
    // Only the first report can request the load; if a program is ready or on its way at that
    // moment, this view makes no request later either.
    if (! reported && ! plugin->IsReady() && ! loader.isThreadRunning() && ! loader.IsInstallPending())
    {
        plugin->requestLoadScript();
        ++scriptLoadRequests;
    }
    reported = true;
}

} // namespace qel
