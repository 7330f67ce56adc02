/*
 * Ties the preset bar to one element and to the plugin's preset files. Binding an element connects
 * the signals and builds the navigator; from then on the menu, the step buttons and the save
 * dialog all end in the plugin's load or save call. Results come back through signals, which renew
 * the label and the current path. The "modified" mark rests on a map of values taken when a
 * gesture starts, and later change notices are compared with it. Every load, save or rebind
 * empties that map.
 */
#include "app/ui/ModulePresetDisplay.h"

#include <optional>

#include "app/FileLocations.h"
#include "app/MyPlugin.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/FileSaverUI.h"
#include "app/ui/MyLookAndFeel.h"
#include "engine/element/Element.h"
#include "engine/element/ElementSignals.h"
#include "foundation/TraceLog.h"
#include "foundation/UserAction.h"
#include "plugin/framework/ElementProxy.h"
#include "ui/views/FilePopupMenu.h"
#include "ui/views/MenuRunner.h"

namespace qel
{
namespace
{

constexpr const char* presetPathKey = "PresetPath";

// The listener is registered as a plain pointer, so it has to outlive the button or be removed
// from it. Here it is the bar, which holds the buttons in its own members.
std::shared_ptr<DrawnButton> MakeStepButton(const char* text, const String& normal, const String& down,
                                            juce::Button::Listener& listener)
{
    auto button = std::make_shared<DrawnButton>(text, 11);
    setButtonDrawables(*button, normal, down);
    button->addListener(&listener);
    return button;
}

/** The value of a float, int or bool parameter of the element; none for other kinds. */
std::optional<double> ParameterValue(const Element& element, unsigned id)
{
    // The info lookup decides the kind: a getter is called only after its own lookup found the id.
    // Everything becomes a double so that one map can hold all three kinds, with a bool as 1.0 or
    // 0.0.
    if (element.GetFloatParameterInfo(id) != nullptr)
        return static_cast<double>(element.GetFloatParameter(id));
    if (element.GetIntParameterInfo(id) != nullptr)
        return static_cast<double>(element.GetIntParameter(id));
    if (element.GetBoolParameterInfo(id) != nullptr)
        return element.GetBoolParameter(id) ? 1.0 : 0.0;
    return std::nullopt;
}

} // namespace

// The navigator starts with two empty folders. ElementChanged() replaces it once an element is
// bound, and the handlers that use it from the buttons and the menu return before that.
ModulePresetDisplay::ModulePresetDisplay(EngineProxy& engineProxy, const String& extensionList, bool withSave)
    : juce::Component("PresetDisplay"), SimpleElementView(&engineProxy), proxy(engineProxy), extensions(extensionList),
      navigator({}, {}, extensionList)
{
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff555555));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff454545));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xff000000));

    label.setFont(MyLookAndFeel::AppFont("Helvetica Neue", "Condensed", 12.0f));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setMinimumHorizontalScale(1.0f);
    label.setColour(juce::Label::textColourId, juce::Colour(0xffcaa152));
    // Presses on the text pass through to the bar, whose mouseDown() opens the menu.
    label.setInterceptsMouseClicks(false, false);

    const String folder = DrawingUtilities::Instance().mResourceFolder;
    menuButton = MakeStepButton("Open", folder + "btn_preset-menu.svg", folder + "btn_preset-menu.svg", *this);
    prevButton = MakeStepButton("Prev", folder + "btn_preset-bw_off.svg", folder + "btn_preset-bw_on.svg", *this);
    nextButton = MakeStepButton("Next", folder + "btn_preset-fw_off.svg", folder + "btn_preset-fw_on.svg", *this);
    if (withSave)
    {
        saveButton = std::make_shared<DrawnButton>("Save", 9);
        saveButton->EvictBackground();
        saveButton->mColours[2] = juce::Colour(0xff3b3b3b);
        saveButton->mColours[3] = juce::Colour(0xff131313);
        saveButton->mColours[0] = saveButton->mColours[1] = juce::Colour(0xff09d4bb);
        saveButton->addListener(this);
    }

    addAndMakeVisible(label);
    addAndMakeVisible(menuButton.get());
    addAndMakeVisible(prevButton.get());
    addAndMakeVisible(nextButton.get());
    if (saveButton != nullptr)
        addAndMakeVisible(saveButton.get());
}

ModulePresetDisplay::~ModulePresetDisplay()
{
    // Also leaves a save dialog that is still open reporting to nobody.
    DisconnectAll();
    RemoveAllPathListeners();
}

MyPlugin* ModulePresetDisplay::Plugin() const
{
    return dynamic_cast<MyPlugin*>(proxy.FindPlugin());
}

FileSaverUI* ModulePresetDisplay::GetSaveDialog() const noexcept
{
    // The SafePointer turns null when the dialog is deleted, and the cast then yields null too, so
    // callers must check the result.
    return dynamic_cast<FileSaverUI*>(saveDialog.getComponent());
}

// Rebinds the bar. The old connections are dropped first, so that binding twice does not leave a
// handler connected twice or listening to the former element.
void ModulePresetDisplay::ElementChanged(const ElementChange& change)
{
    SimpleElementView::ElementChanged(change);
    DisconnectAll();

    valuesAtGesture.clear();
    modified = false;
    if (auto* plugin = Plugin())
        plugin->presetFileLoaded.Connect(this, &ModulePresetDisplay::OnPresetFileLoaded);
    proxy.gestureStarted.Connect(this, &ModulePresetDisplay::OnGestureStarted);

    if (Element* bound = GetElement())
    {
        // The factory folder lies under the resource path, and the user folder is the documents
        // path.
        navigator = PresetNavigator(FileLocationsManager::ResourcePath() / Path("/resource/presets/"),
                                    Path(FileLocationsManager::DocumentsPath()), extensions);
        // A proxy only stands in for the element, so the signals and the property are taken from
        // the first element behind it. It may have none, hence the null check.
        auto* elementProxy = dynamic_cast<ElementProxy*>(bound);
        Element* target = elementProxy != nullptr ? elementProxy->GetFirstElement() : bound;
        if (target != nullptr)
        {
            target->GetSignals().propertyChanged.Connect(this, &ModulePresetDisplay::OnPropertyChanged);
            target->GetSignals().parameterChangedAsync.Connect(this, &ModulePresetDisplay::OnModuleParameterChanged);
            // The connection reports later changes only. Calling the handler once by hand brings
            // the label to the present value and clears the mark.
            OnPropertyChanged(presetPathKey, target->GetProperty(presetPathKey));
        }
    }
    // resized() does nothing while unbound, so the children get their bounds here.
    resized();
}

void ModulePresetDisplay::OnPropertyChanged(const String& key, const ElementProperty& value)
{
    // The signal reports every property of the element, and only the preset path matters here.
    if (! (key == presetPathKey))
        return;
    // Loads and saves set the property: what the label names is what the module holds again.
    presetPath = value.value.IsValid() ? value.value.Get() : String();
    valuesAtGesture.clear();
    SetModified(false);
}

void ModulePresetDisplay::OnPresetFileLoaded(const Path& path)
{
    // Sets the path used for stepping and for the menu's tick. The label's name comes from
    // presetPath, which only OnPropertyChanged() writes.
    currentPreset = path;
    valuesAtGesture.clear();
    SetModified(false);
}

const Element* ModulePresetDisplay::ModuleOf(const Element& element) const
{
    // A view's element proxy stands for the elements it mirrors; the first carries the values.
    const auto first = [](const Element* e) -> const Element* {
        const auto* elementProxy = dynamic_cast<const ElementProxy*>(e);
        return elementProxy != nullptr ? elementProxy->GetFirstElement() : e;
    };
    // Both sides are resolved before their addresses are compared, so a gesture on any proxy whose
    // first element is the module counts as the module's own.
    const Element* module = first(GetElement());
    return module != nullptr && module == first(&element) ? module : nullptr;
}

void ModulePresetDisplay::OnGestureStarted(const Element& element, unsigned parameterId)
{
    // try_emplace keeps the first value: after gestures starting at 0.2 and then at 0.5, the
    // baseline stays 0.2 until a load or save clears the map.
    if (const Element* module = ModuleOf(element))
        if (const auto value = ParameterValue(*module, parameterId))
            valuesAtGesture.try_emplace(parameterId, *value);
}

void ModulePresetDisplay::OnModuleParameterChanged(const Element& element, unsigned parameterId)
{
    // Once set, the mark stays until a load, save or rebind, even if the knob returns to its old
    // value. A parameter without a recorded gesture is ignored.
    const auto at = valuesAtGesture.find(parameterId);
    if (modified || at == valuesAtGesture.end())
        return;
    // The comparison is exact: a knob grabbed at 0.5 and still at 0.5 marks nothing, while any
    // other value does.
    if (const auto value = ParameterValue(element, parameterId); value && *value != at->second)
        SetModified(true);
}

void ModulePresetDisplay::SetModified(bool on)
{
    modified = on;
    // The text is rebuilt from presetPath each time, so marks never pile up at its end.
    label.setText(PresetNavigator::LabelText(presetPath) + (on ? modifiedMark : ""), juce::dontSendNotification);
}

Path ModulePresetDisplay::GetPresetToTick() const
{
    if (! currentPreset.IsEmpty())
        return currentPreset;
    // Before the bar loaded anything the module holds the preset the program started with, which
    // the label names.
    if (presetPath.IsEmpty())
        return {};
    // Only the bare file name is compared, so the folder and extension in the property do not
    // matter. The first match in walking order wins, and the result is empty when Step() runs out.
    const juce::String name = Path(presetPath).GetFileNameWithoutExtension().ToJuce();
    const Path& factory = navigator.GetFactoryFolder();
    for (auto preset = navigator.FindFirstPreset(factory); preset; preset = navigator.Step(*preset, false))
        if (preset->GetFileNameWithoutExtension().ToJuce() == name)
            return *preset;
    return {};
}

void ModulePresetDisplay::buttonClicked(juce::Button* button)
{
    if (GetElement() == nullptr)
        return;
    if (button == menuButton.get())
    {
        openMenu();
    }
    else if (button == prevButton.get() || button == nextButton.get())
    {
        doPrevNext(currentPreset, button == prevButton.get());
    }
    else if (saveButton != nullptr && button == saveButton.get())
    {
        // saveDialog only watches the dialog and does not own it. The signal is connected before
        // Display(), so the handler is in place when the dialog appears.
        auto* dialog = new FileSaverUI(proxy, navigator.GetUserFolder(), defaultSaveName, extensions, true, saveTitle);
        dialog->mSaveSignal.Connect(this, &ModulePresetDisplay::OnSave);
        saveDialog = dialog;
        dialog->Display();
    }
}

void ModulePresetDisplay::mouseDown(const juce::MouseEvent& event)
{
    if (label.getBounds().contains(event.getPosition()))
        openMenu();
}

void ModulePresetDisplay::openMenu()
{
    if (GetElement() == nullptr)
        return;
    const Path& user = navigator.GetUserFolder();
    const Path& factory = navigator.GetFactoryFolder();
    if (! user.GetInfo().exists)
        (void) user.CreateDirectory();
    // The user folder also holds files that are no presets (the plug-in's readme): the user
    // section counts presets only.
    const bool userPresets = navigator.FindFirstPreset(user).has_value();

    // Item numbering starts at 2 whichever section comes first, which leaves 0 to mean that the
    // menu was closed without a choice.
    FilePopupMenu menu { GetPresetToTick() };
    int nextId = 1;
    if (factory.GetInfo().isDirectory)
    {
        menu.addSectionHeader(" - FACTORY PRESETS - ");
        ++nextId;
        menu.AddItems(menu, nextId, factory, extensions, FilePopupMenu::AllPaths);
    }
    if (! userPresets)
    {
        menu.addSectionHeader(" - NO USER PRESETS - ");
    }
    else
    {
        menu.addSectionHeader(" - USER PRESETS - ");
        ++nextId;
        menu.AddItems(menu, nextId, user, extensions, FilePopupMenu::AllPaths);
    }

    // The bar can be deleted while the menu is open, so this pointer is tested before any member
    // is touched again. The menu itself is a local and stays valid.
    const juce::Component::SafePointer<ModulePresetDisplay> safe(this);
    const int id = RunMenu(menu, *this);
    if (safe == nullptr || id == 0)
        return;
    // The file may have been removed while the menu was open, so it is looked up again before
    // loading.
    const Path chosen = menu.GetPath(id);
    if (! chosen.IsEmpty() && chosen.GetInfo().isFile)
        Load(chosen);
}

void ModulePresetDisplay::Load(const Path& path)
{
    // The result can be dropped because a successful load is announced through presetFileLoaded,
    // which updates the bar.
    if (auto* plugin = Plugin())
        (void) plugin->loadPresetFromFile(path);
}

void ModulePresetDisplay::doPrevNext(const Path& from, bool previous)
{
    if (const auto next = navigator.Step(from, previous))
        Load(*next);
}

void ModulePresetDisplay::OnSave(juce::String text)
{
    if (text.isEmpty())
        return;
    // Yields nothing when the text does not name a file of the user preset folder.
    const auto target = navigator.SaveTarget(text);
    if (! target)
    {
        TraceStream() << "Preset not saved: " << text << " is not a file of the user preset folder" << std::endl;
        return;
    }
    // The dialog labels its button "Override" when the file exists: only that confirms replacing it.
    auto* dialog = GetSaveDialog();
    // Without an open dialog nothing counts as confirmed, so a direct call cannot replace an
    // existing preset.
    const bool overrideConfirmed = dialog != nullptr && dialog->GetSaveButton().getButtonText() == "Override";
    if (! PresetNavigator::MayWrite(*target, overrideConfirmed))
    {
        TraceStream() << "Preset not saved: " << text << " exists and was not confirmed" << std::endl;
        return;
    }
    auto* plugin = Plugin();
    const UserAction asked; // the save may ask about the samples it keeps
    // The path, the baselines and the mark change only after the plugin reports success. A failed
    // save leaves the bar as it was.
    if (plugin != nullptr && plugin->savePresetToFile(*target))
    {
        currentPreset = *target;
        valuesAtGesture.clear();
        SetModified(false);
    }
}

void ModulePresetDisplay::resized()
{
    if (GetElement() == nullptr)
        return;
    using R = juce::Rectangle<int>;
    // Each box is x, y, width, height in the bar's own coordinates, fixed per device and
    // independent of the bar's actual width. On iPads the label ends at 431 where the menu button
    // starts, the other gaps are 2, and Save ends at 593 + 73 = 666.
    R labelBox, menuBox, prevBox, nextBox, saveBox;
    switch (DrawingUtilities::Instance().mDeviceType)
    {
        case DrawingUtilities::iPad: case DrawingUtilities::iPadRetina: case DrawingUtilities::iPad3x:
        case DrawingUtilities::iPadLarge:
            labelBox = { 0, 2, 431, 36 }; menuBox = { 431, 2, 34, 36 }; prevBox = { 467, 2, 61, 36 };
            nextBox = { 530, 2, 61, 36 }; saveBox = { 593, 2, 73, 36 };
            break;
        case DrawingUtilities::iPhone480:
            labelBox = { 0, 2, 156, 26 }; menuBox = { 156, 2, 34, 26 }; prevBox = { 192, 2, 39, 24 };
            nextBox = { 231, 2, 39, 24 }; saveBox = { 270, 2, 48, 26 };
            break;
        case DrawingUtilities::iPhone568: case DrawingUtilities::iPhone568_3x:
            labelBox = { 0, 2, 194, 26 }; menuBox = { 194, 2, 34, 26 }; prevBox = { 230, 2, 41, 26 };
            nextBox = { 273, 2, 41, 26 }; saveBox = { 316, 2, 50, 26 };
            break;
        case DrawingUtilities::iPhone667: case DrawingUtilities::iPhone667_3x:
        {
            // GetPlugin() is reached only after FindPlugin() found one. In the extension format
            // Save sits 2 further left, at 370 instead of 372.
            const bool extension = proxy.FindPlugin() != nullptr &&
                                   proxy.GetPlugin().GetFormat() == qel::Plugin::PluginFormat::AudioUnitExtension;
            labelBox = { 0, 2, 227, 31 }; menuBox = { 227, 2, 37, 29 }; prevBox = { 268, 2, 46, 29 };
            nextBox = { 318, 2, 48, 29 }; saveBox = { extension ? 370 : 372, 2, 56, 29 };
            break;
        }
        default:
            labelBox = { 0, 2, 247, 32 }; menuBox = { 249, 2, 43, 32 }; prevBox = { 296, 2, 52, 32 };
            nextBox = { 352, 2, 52, 32 }; saveBox = { 408, 2, 65, 34 };
            break;
    }
    label.setBounds(labelBox);
    menuButton->setBounds(menuBox);
    prevButton->setBounds(prevBox);
    nextButton->setBounds(nextBox);
    if (saveButton != nullptr)
        saveButton->setBounds(saveBox);
}

} // namespace qel
