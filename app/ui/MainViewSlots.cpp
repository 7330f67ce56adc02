#include "app/ui/MainViewSlots.h"

#include "app/ui/MenuOptions.h"
#include "app/ui/MidiKeyboardUI.h"
#include "app/ui/MidiKeyboardUIDock.h"
#include "app/ui/ModulePresetDisplay.h"
#include "scriptui/ScriptUIContent.h"

namespace qel::MainViewSlots
{
namespace
{

/** An empty stand-in that takes no clicks from the components around it. */
class Placeholder final : public juce::Component
{
public:
    explicit Placeholder(const juce::String& role) : juce::Component(role) { setInterceptsMouseClicks(false, false); }
};

/** The script processor's page (its widgets' views), filling this slot; the page decides the
    size it would like. */
class ScriptWidgetPage final : public ScriptPage
{
public:
    ScriptWidgetPage(EngineProxy& proxy, const String& scriptPath) : content(proxy, scriptPath, false)
    {
        setName("ScriptPage");
        addAndMakeVisible(content);
    }

    [[nodiscard]] int GetPreferredWidth() const override { return content.GetPreferredWidth(); }
    [[nodiscard]] int GetPreferredHeight() const override { return content.GetPreferredHeight(); }
    [[nodiscard]] ScriptUI::ScriptUIContent* GetContent() override { return &content; }

    void resized() override { content.setBounds(getLocalBounds()); }

private:
    // The preferred sizes are read through a const page: the content computes them lazily.
    mutable ScriptUI::ScriptUIContent content;
};

} // namespace

std::unique_ptr<juce::Component> MakePresetBar(EngineProxy& proxy, const String& extension, const String& modulePath)
{
    auto bar = std::make_unique<ModulePresetDisplay>(proxy, extension, true);
    bar->SetPath(modulePath);
    return bar;
}

std::unique_ptr<juce::Component> MakeKeyboardDock(EngineProxy& proxy)
{
    return MidiKeyboardUIDock::newInstance(proxy);
}

KeyboardPanel MakeKeyboardPanel(EngineProxy& proxy)
{
    auto panel = MidiKeyboardUI::newInstance(proxy);
    auto* keyboards = panel.get();
    return { std::move(panel), [keyboards] { keyboards->reloadSettings(); } };
}

std::unique_ptr<juce::Component> MakeOptionsPanel(EngineProxy& proxy, std::function<void(juce::Component&)> closed)
{
    auto panel = MenuOptions::newInstance(proxy, [closed = std::move(closed)](MenuOptions& options) {
        if (closed)
            closed(options);
    });
    if (panel == nullptr)
        return std::make_unique<Placeholder>("MenuOptions");
    return panel;
}

std::unique_ptr<ScriptPage> MakeScriptPage(EngineProxy& proxy, const String& scriptPath)
{
    return std::make_unique<ScriptWidgetPage>(proxy, scriptPath);
}

} // namespace qel::MainViewSlots
