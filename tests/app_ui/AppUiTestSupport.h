#pragma once

// An editor of the piano over the real plugin (temporary roots, the generated tone soundbank)
// with the app's pictures in its resource folder, in a chosen layout and form (the standalone's,
// or the extension's: its shared folders, a plugin of the extension format and the views'
// extension form).

#include <memory>

#include "app/MyPlugin.h"
#include "app/ui/DrawingUtilities.h"
#include "app/ui/MainView.h"
#include "app/ui/MyPluginUI.h"
#include "app/ui/ScriptDisplay.h"
#include "app/ui/UiVariant.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UIKnob.h"
#include "tests/app/PluginStartupSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::test
{

/** The views' form and layout for one scope: the standalone form and the display's layout after. */
class ScopedUiForm
{
public:
    ScopedUiForm(UiVariant::Form form, const juce::String& layout)
    {
        UiVariant::Set(form);
        DrawingUtilities::SetLayoutOverride(layout);
        DrawingUtilities::Reset();
    }

    ~ScopedUiForm()
    {
        UiVariant::Set(UiVariant::Form::standalone);
        DrawingUtilities::SetLayoutOverride({});
        DrawingUtilities::Reset();
    }

    ScopedUiForm(const ScopedUiForm&) = delete;
    ScopedUiForm& operator=(const ScopedUiForm&) = delete;
};

class AppUiHarness
{
public:
    explicit AppUiHarness(const juce::String& layout, bool withSoundbank = false,
                          UiVariant::Form form = UiVariant::Form::standalone)
        : startup(withSoundbank, form == UiVariant::Form::extension), uiForm(form, layout)
    {
        (void) juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(startup.roots.root.getChildFile("resources/resource"));
        MyPluginUI::InstallAsEditor();
        plugin = startup.Start(form == UiVariant::Form::extension ? Plugin::PluginFormat::AudioUnitExtension
                                                                  : Plugin::PluginFormat::Standalone);
        editor.reset(dynamic_cast<MyPluginUI*>(plugin->CreateMainPluginWindow()));
    }

    ~AppUiHarness()
    {
        editor.reset();
        plugin.reset();
    }

    AppUiHarness(const AppUiHarness&) = delete;
    AppUiHarness& operator=(const AppUiHarness&) = delete;

    [[nodiscard]] MainView& View() const { return *editor->GetMainView(); }

    PianoStartup startup;
    ScopedUiForm uiForm;
    std::unique_ptr<MyPlugin> plugin;
    std::unique_ptr<MyPluginUI> editor;
};

/** Runs the message loop for at least the given time. */
inline void PumpFor(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

/** An image for review, written to <build>/tests/screenshots/<name>.png. */
inline juce::File SaveReviewImage(const juce::Image& image, const juce::String& name)
{
    const juce::File shots = juce::File::getCurrentWorkingDirectory().getChildFile("screenshots");
    (void) shots.createDirectory();
    const juce::File file = shots.getChildFile(name + ".png");
    (void) file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        (void) png.writeImageToStream(image, out);
    return file;
}

/** Screenshots of the app's panels for review, written to <build>/tests/screenshots/<name>.png. */
inline juce::File SavePanelScreenshot(juce::Component& component, const juce::String& name)
{
    return SaveReviewImage(component.createComponentSnapshot(component.getLocalBounds()), name);
}

/** The knob on the main view's script page bound to the script parameter of that name, or null. */
inline ScriptUI::UIKnob* FindScriptPageKnob(MainView& mainView, const char* name)
{
    auto* slot = mainView.GetScriptDisplay().GetPage();
    auto* page = slot != nullptr ? slot->GetContent() : nullptr;
    if (page == nullptr || page->GetProcessor() == nullptr)
        return nullptr;
    const auto id = page->GetProcessor()->GetParameterIdByName(name);
    for (const auto& view : page->GetViews())
        if (auto* knob = dynamic_cast<ScriptUI::UIKnob*>(view.get()))
            if (id != 0 && knob->GetControl().GetParameterIndex() == id)
                return knob;
    return nullptr;
}

} // namespace qel::test
