#include "app/ui/MainViewSlots.h"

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

std::unique_ptr<juce::Component> MakePresetBar(EngineProxy&, const String&, const String&)
{
    return std::make_unique<Placeholder>("ModulePresetDisplay");
}

std::unique_ptr<juce::Component> MakeKeyboardDock(EngineProxy&)
{
    auto dock = std::make_unique<juce::Component>("MidiKeyboardUIDock");
    return dock;
}

KeyboardPanel MakeKeyboardPanel(EngineProxy&)
{
    return { std::make_unique<Placeholder>("MidiKeyboardUI"), [] {} };
}

std::unique_ptr<juce::Component> MakeOptionsPanel(EngineProxy&)
{
    return std::make_unique<Placeholder>("MenuOptions");
}

std::unique_ptr<ScriptPage> MakeScriptPage(EngineProxy&, const String&)
{
    return std::make_unique<EmptyScriptPage>();
}

} // namespace qel::MainViewSlots
