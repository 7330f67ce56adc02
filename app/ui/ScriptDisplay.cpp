/*
 * Shows the script page of the loaded program and carries two settings to and from the script's
 * parameters. onScriptLoaded stores the script's path and binds it; ElementChanged then drops the
 * old page, builds the new one, brings settings and parameters into agreement and only then starts
 * the follower. After that OnSettingsValueChanged carries a setting to the script and the follower
 * carries a parameter back. Both directions use scriptPath to find or recognise the script.
 */
#include "app/ui/ScriptDisplay.h"

#include <algorithm>

#include "app/MyPlugin.h"
#include "engine/element/ProcessingElement.h"
#include "foundation/TraceLog.h"
#include "script/ScriptProcessor.h"
#include "scriptui/LuaScriptUI.h"
#include "scriptui/WidgetKinds.h"

namespace qel
{

ScriptDisplay::ScriptDisplay(EngineProxy& engineProxy) : SimpleElementView(&engineProxy), proxy(engineProxy)
{
    viewport.setScrollBarThickness(12);
    if (auto* settings = Settings())
        settings->valueChanged.Connect(this, &ScriptDisplay::OnSettingsValueChanged);
}

ScriptDisplay::~ScriptDisplay()
{
    // The page belongs to the unique_ptr, so the viewport lets go of it without deleting it.
    viewport.setViewedComponent(nullptr, false);
}

void ScriptDisplay::InstallScriptUI()
{
    // Lives as long as the process: script processors keep a plain pointer to it.
    static ScriptUI::LuaScriptUI binding(ScriptUI::AllWidgetKinds());
    MyPlugin::SetScriptUIBinding(&binding);
}

// Null when the plugin is not a MyPlugin; callers then leave settings and parameters alone.
OptionValues* ScriptDisplay::Settings() const
{
    auto* plugin = dynamic_cast<MyPlugin*>(&proxy.GetPlugin());
    return plugin != nullptr ? &plugin->GetOptionValues() : nullptr;
}

int ScriptDisplay::PolyphonyParameterFor(int setting) noexcept
{
    // Integer division rounds down: 45 gives 2, and 100 or more gives 5. Zero and negative
    // settings give 1.
    return setting < 20 ? 1 : std::min(setting / 20, 5);
}

float ScriptDisplay::PedalNoiseParameterFor(float setting) noexcept
{
    return setting < -24.0f ? -24.0f : std::min(setting, 12.0f);
}

ScriptDisplay::ParameterFollower::ParameterFollower(ScriptDisplay& display)
    : ElementParameterView(&display.proxy), owner(display)
{
}

void ScriptDisplay::ParameterFollower::Follow(const String& path, unsigned polyphony, unsigned pedalNoise)
{
    // Old listeners go first, so a call replaces what was followed before. An id of 0 stands for a
    // parameter the script does not have.
    RemoveAllParameterListeners();
    polyphonyId = polyphony;
    pedalNoiseId = pedalNoise;
    if (path.IsEmpty())
        return;
    if (polyphonyId != 0)
        AddParameterListener(path, polyphonyId);
    if (pedalNoiseId != 0)
        AddParameterListener(path, pedalNoiseId);
}

void ScriptDisplay::ParameterFollower::IntParameterChanged(const ParameterChange<int>& change)
{
    OptionValues* settings = owner.Settings();
    if (settings == nullptr || change.id != polyphonyId || change.path != owner.scriptPath)
        return;
    // A setting that already maps to this parameter value stays as it is (no write, no loop).
    const int setting = settings->getIntValueFor(OptionValues::Polyphony);
    // Several settings share one parameter value: 70 maps to 3, so a change to 3 keeps 70 instead
    // of lowering it to 60.
    if (! OptionValues::IsPolyphonyUnset(setting) && PolyphonyParameterFor(setting) == change.value)
        return;
    // The inverse of PolyphonyParameterFor for 1 to 5: 4 is stored as 80, which maps back to 4.
    settings->setValueFor(OptionValues::Polyphony, change.value * 20, true);
}

void ScriptDisplay::ParameterFollower::FloatParameterChanged(const ParameterChange<float>& change)
{
    OptionValues* settings = owner.Settings();
    if (settings == nullptr || change.id != pedalNoiseId || change.path != owner.scriptPath)
        return;
    const auto setting = static_cast<float>(settings->getDoubleValueFor(OptionValues::PedalNoise));
    // Compared after clamping: a setting of 20 maps to 12, so a parameter change to 12 leaves it
    // at 20. Both sides are floats, so a value that came from the parameter compares equal
    // exactly.
    if (! OptionValues::IsPedalNoiseUnset(setting) && PedalNoiseParameterFor(setting) == change.value)
        return;
    settings->setValueFor(OptionValues::PedalNoise, static_cast<double>(change.value), true);
}

void ScriptDisplay::onScriptLoaded(const String& programPath)
{
    auto* program = dynamic_cast<ProcessingElement*>(proxy.GetElementProxy(programPath));
    if (program == nullptr)
    {
        TraceStream() << "NO Program loaded" << std::endl;
        return;
    }
    // The first script processor with a program UI wins; later ones are not looked at.
    for (auto* processor : program->GetEventProcessors())
    {
        auto* script = dynamic_cast<ScriptProcessor*>(processor);
        if (script != nullptr && script->HasProgramUI())
        {
            // Set before binding, because ElementChanged builds a page only for a change whose
            // path equals scriptPath.
            scriptPath = script->GetPath();
            // Binding the same path again still rebuilds the page: the program (and so the
            // element at the path) may be new.
            ClearPath();
            SetPath(scriptPath);
            return;
        }
    }
    TraceStream() << "NO ScriptUI" << std::endl;
}

void ScriptDisplay::ElementChanged(const ElementChange& change)
{
    SimpleElementView::ElementChanged(change);

    // Detached before the reset below destroys the page; false leaves the deleting to the
    // unique_ptr.
    viewport.setViewedComponent(nullptr, false);
    page.reset();
    // An empty path only removes the listeners, so nothing is followed while the settings are
    // being taken.
    follower.Follow({}, 0, 0);

    // With no element, or another path, the display stays without a page and the viewport is given
    // null below.
    if (change.element != nullptr && change.path == scriptPath)
    {
        page = MainViewSlots::MakeScriptPage(proxy, scriptPath);
        if (auto* script = dynamic_cast<ScriptProcessor*>(change.element))
        {
            // The script's values and the settings agreeing again is no change for a host to save.
            if (auto* plugin = dynamic_cast<MyPlugin*>(&proxy.GetPlugin()))
                plugin->QuietStateLoad([&] { TakeScriptSettings(*script); });
            else
                TakeScriptSettings(*script);
            // From here on a knob turned on the page is the setting too. The settings were
            // taken first, so the parameters' values at binding already agree with them.
            follower.Follow(scriptPath, script->GetParameterIdByName("Polyphony"), script->GetParameterIdByName("Pedal_Noise"));
        }
    }

    viewport.setViewedComponent(page.get(), false);
    addAndMakeVisible(viewport);
    // Called directly because a new page can have another preferred size while this component's
    // bounds stay the same.
    resized();
}

// For each parameter the script has, its own value is read first and becomes the setting's
// default, whichever side wins. With a script value of 4 the default is 80: an unset setting
// becomes 80 too, while a setting of 45 stays and sends 2 to the script.
void ScriptDisplay::TakeScriptSettings(ScriptProcessor& processor)
{
    OptionValues* settings = Settings();
    if (settings == nullptr)
        return;

    if (const auto id = processor.GetParameterIdByName("Polyphony"); id != 0)
    {
        const double setting = settings->getDoubleValueFor(OptionValues::Polyphony);
        const int scriptValue = processor.GetIntParameter(id);
        settings->setDefaultValueFor(OptionValues::Polyphony, scriptValue * 20);
        if (! OptionValues::IsPolyphonyUnset(setting))
            processor.SetIntParameterDeferred(id, PolyphonyParameterFor(static_cast<int>(setting)), true);
        else
            settings->setValueFor(OptionValues::Polyphony, scriptValue * 20, true);
    }

    if (const auto id = processor.GetParameterIdByName("Pedal_Noise"); id != 0)
    {
        const auto setting = static_cast<float>(settings->getDoubleValueFor(OptionValues::PedalNoise));
        const float scriptValue = processor.GetFloatParameter(id);
        settings->setDefaultValueFor(OptionValues::PedalNoise, scriptValue);
        // The script gets the clamped value while the setting keeps its own: 20 stays 20 and the
        // parameter is set to 12.
        if (! OptionValues::IsPedalNoiseUnset(setting))
            processor.SetFloatParameterDeferred(id, PedalNoiseParameterFor(setting), true);
        else
            settings->setValueFor(OptionValues::PedalNoise, scriptValue, true);
    }
}

void ScriptDisplay::OnSettingsValueChanged(OptionValues::OptionValuesId id, juce::var value)
{
    if (id != OptionValues::Polyphony && id != OptionValues::PedalNoise)
        return;
    // Before a script is bound there is nothing to write to; TakeScriptSettings reads the stored
    // setting when a page is bound.
    if (scriptPath.IsEmpty())
        return;
    // Looked up by path at each change, so no processor pointer is kept here that a newly loaded
    // program could leave dangling.
    auto* script = dynamic_cast<ScriptProcessor*>(proxy.GetElementProxy(scriptPath));
    if (script == nullptr)
        return;

    if (id == OptionValues::Polyphony)
    {
        // If this write comes back through the follower, the setting already maps to the value and
        // the round ends there.
        if (const auto parameter = script->GetParameterIdByName("Polyphony"); parameter != 0)
            script->SetIntParameterDeferred(parameter, PolyphonyParameterFor(static_cast<int>(value)), true);
    }
    else if (const auto parameter = script->GetParameterIdByName("Pedal_Noise"); parameter != 0)
    {
        script->SetFloatParameterDeferred(parameter, PedalNoiseParameterFor(static_cast<float>(static_cast<double>(value))), true);
    }
}

void ScriptDisplay::resized()
{
    if (page == nullptr)
        return;
    const int pw = page->GetPreferredWidth();
    const int ph = page->GetPreferredHeight();
    // The viewport starts at the centred page's left and top but runs to the far edges: a 400 wide
    // page in a width of 1000 gets x = 300 and a viewport 700 wide. A page larger than the display
    // gets offset 0 and scrolls, as it keeps its preferred size.
    const int x = std::max(0, getWidth() - pw) / 2;
    const int y = std::max(0, getHeight() - ph) / 2;
    viewport.setBounds(x, y, getWidth() - x, getHeight() - y);
    page->setBounds(0, 0, pw, ph);
}

} // namespace qel
