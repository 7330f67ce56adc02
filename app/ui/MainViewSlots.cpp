#include "app/ui/MainViewSlots.h"

#include "app/ui/MenuOptions.h"
#include "app/ui/MidiKeyboardUI.h"
#include "app/ui/MidiKeyboardUIDock.h"
#include "app/ui/ModulePresetDisplay.h"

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

/** An empty script page of the iPad script area's size. */
class EmptyScriptPage final : public ScriptPage
{
public:
    EmptyScriptPage() : ScriptPage() { setName("ScriptPage"); }
    [[nodiscard]] int GetPreferredWidth() const override { return 1024; }
    [[nodiscard]] int GetPreferredHeight() const override { return 335; }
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

std::unique_ptr<ScriptPage> MakeScriptPage(EngineProxy&, const String&)
{
    return std::make_unique<EmptyScriptPage>();
}

} // namespace qel::MainViewSlots
