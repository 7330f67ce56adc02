#pragma once

#include "ui/views/ElementView.h"
#include "ui/widgets/Button.h"
#include "ui/widgets/LearnPanelHolder.h"

namespace qel
{

/** A toggle button bound to one float, int or bool parameter of the element at a path. Clicking
    writes the on or off value of the parameter's kind (deferred, unless the parameter takes effect
    at once), bracketed by the engine proxy's gesture start at the press and gesture end at the
    release; parameter changes set the toggle (not while the button is held). A secondary click
    opens the MIDI-learn and automation panel for learnable parameters and never toggles.
    Disabled while unbound. Message thread. */
class ParamButton : public Button, public SimpleElementParameterView
{
public:
    ParamButton(EngineProxy* proxy, const String& path, unsigned parameterIndex);
    ~ParamButton() override;

    /** The values written for off and on, and matched against parameter values. Bool: (false,
        true); int: (0, 1); float: (0, 1) unless set. */
    void SetIntValues(int off, int on) noexcept { intValues = { off, on }; }
    void SetFloatValues(float off, float on) noexcept { floatValues = { off, on }; }
    void SetBoolValues(bool off, bool on) noexcept { boolValues = { off, on }; }

    /** A grey veil over the disabled button (the script UI turns it off). */
    bool dimWhenDisabled = true;

    [[nodiscard]] bool WritesDeferred() const noexcept { return deferredWrites; }
    [[nodiscard]] bool IsGestureActive() const noexcept { return gestureActive; }
    [[nodiscard]] SimpleEditionSettingsPanel* GetLearnPanel() const noexcept { return learnPanel.Get(); }

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paintOverChildren(juce::Graphics&) override;

protected:
    void clicked() override;
    void ElementChanged(const ElementChange& change) override;
    void BoolParameterChanged(const ParameterChange<bool>& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;
    void FloatParameterChanged(const ParameterChange<float>& change) override;

private:
    template <typename T>
    struct OffOn
    {
        T off, on;
    };

    template <typename T>
    void ShowValue(const ParameterChange<T>& change, const OffOn<T>& values);

    bool deferredWrites = true;
    OffOn<bool> boolValues { false, true };
    OffOn<int> intValues { 0, 1 };
    OffOn<float> floatValues { 0.0f, 1.0f };
    LearnPanelHolder learnPanel;
    bool gestureActive = false;
};

} // namespace qel
