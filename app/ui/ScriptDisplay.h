#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/OptionValues.h"
#include "app/ui/MainViewSlots.h"
#include "foundation/Trackable.h"
#include "ui/views/ElementView.h"

namespace qel
{

class ScriptProcessor;

/** The main view's script page: the widgets of the loaded program's script processor that
    declares a program page, centred in a scrollable viewport. Keeps the app's "Polyphony" and
    "Pedal Noise" settings and the script's "Polyphony" and "Pedal_Noise" parameters in step:
    when a page is bound a set setting wins over the script and an unset one takes the script's
    value; from then on a change of either side reaches the other (a knob turned on the page is
    what the options panel shows and keeps).

    Thread safety: message thread only; parameters are written deferred.
*/
class ScriptDisplay : public juce::Component, public SimpleElementView, public Trackable
{
public:
    explicit ScriptDisplay(EngineProxy& proxy);
    ~ScriptDisplay() override;

    /** Makes the script processors of every program the plugin loads from now on bind the script
        UI with all its widget kinds, so their pages can be shown. Message thread, at start-up. */
    static void InstallScriptUI();

    /** Finds the script processor of the program at programPath and shows its page. */
    void onScriptLoaded(const String& programPath);

    void OnSettingsValueChanged(OptionValues::OptionValuesId id, juce::var value);

    /** Setting to parameter: below 20 gives 1, else min(v / 20, 5). */
    [[nodiscard]] static int PolyphonyParameterFor(int setting) noexcept;
    /** Setting to parameter: clamped to -24 .. 12. */
    [[nodiscard]] static float PedalNoiseParameterFor(float setting) noexcept;

    [[nodiscard]] MainViewSlots::ScriptPage* GetPage() const noexcept { return page.get(); }
    [[nodiscard]] const String& GetScriptPath() const noexcept { return scriptPath; }
    [[nodiscard]] juce::Viewport& GetViewport() noexcept { return viewport; }

    void paint(juce::Graphics&) override {}
    void resized() override;

protected:
    void ElementChanged(const ElementChange& change) override;

private:
    /** Carries changes of the script's two parameters (a knob turned, a preset) into the
        settings. Message thread. */
    class ParameterFollower final : public ElementParameterView
    {
    public:
        explicit ParameterFollower(ScriptDisplay& display);
        /** Follows the parameters of the script at path (none: stops following). */
        void Follow(const String& path, unsigned polyphonyId, unsigned pedalNoiseId);

    private:
        void IntParameterChanged(const ParameterChange<int>& change) override;
        void FloatParameterChanged(const ParameterChange<float>& change) override;

        ScriptDisplay& owner;
        unsigned polyphonyId = 0;
        unsigned pedalNoiseId = 0;
    };

    [[nodiscard]] OptionValues* Settings() const;
    void TakeScriptSettings(ScriptProcessor& processor);

    EngineProxy& proxy;
    ParameterFollower follower { *this };
    std::unique_ptr<MainViewSlots::ScriptPage> page;
    juce::Viewport viewport;
    String scriptPath;
};

} // namespace qel
