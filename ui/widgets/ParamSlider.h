#pragma once

#include <memory>
#include <optional>

#include "ui/views/ElementView.h"
#include "ui/widgets/Slider.h"

namespace qel
{

class ParamValueFormatter;
class SimpleEditionSettingsPanel;

/** A slider bound to one parameter of the element at a path. Float parameters are handled in
    normalised form through the description's control mapper (zero-centred when the range spans
    0); int and bool parameters show their values directly. User changes are written with the
    element's deferred setters, between the engine proxy's gesture start and end. Alt-click and a
    double click reset to the default; a secondary click opens the MIDI-learn and automation panel
    for learnable parameters (flag 0x100). Disabled while unbound. Message thread. */
class ParamSlider : public Slider, public SimpleElementParameterView
{
public:
    ParamSlider(EngineProxy& proxy, SliderStyle style);
    ParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex, SliderStyle style);
    ~ParamSlider() override;

    /** Takes ownership (null returns to the description's texts) and re-shows the value. */
    void setValueFormatter(ParamValueFormatter* formatter);

    void setModulationPanelEnabled(bool on) noexcept { modulationPanelEnabled = on; }
    void setControlPanelEnabled(bool on) noexcept { controlPanelEnabled = on; }
    void setHostAutomationInPanel(bool on) noexcept { hostAutomationInPanel = on; }
    void setDefaultOverride(std::optional<float> value) noexcept { defaultOverride = value; }

    [[nodiscard]] SimpleEditionSettingsPanel* getPanel() const noexcept { return panel.get(); }
    [[nodiscard]] bool isGestureActive() const noexcept { return gestureActive; }
    [[nodiscard]] bool isZeroCentred() const noexcept { return zeroCentred; }
    /** True while the element's "SyncToHost" is on for a tempo-syncable float parameter: the
        slider then steps through the 30 note values of NoteValueScale. */
    [[nodiscard]] bool isShowingNoteValues() const noexcept { return syncState.value_or(false); }

    /** Also listens to the element's "SyncToHost" switch for tempo-syncable float parameters. */
    void SetParameter(const String& newPath, unsigned newIndex) override;

    /** Resets the parameter to its default (inside a gesture of its own). */
    void ResetToDefault();

    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void valueChanged() override;
    double getValueFromText(const juce::String& text) override;
    juce::String getTextFromValue(double value) override;

protected:
    void ElementChanged(const ElementChange& change) override;
    void FloatParameterChanged(const ParameterChange<float>& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;
    void BoolParameterChanged(const ParameterChange<bool>& change) override;

private:
    void ApplyFloatRange();
    void ApplyIntRange();
    [[nodiscard]] float SliderToNatural(double sliderValue) const;
    [[nodiscard]] double NaturalToSlider(float natural) const;
    void BeginGesture();
    void EndGesture();
    void OpenPanel(bool modulation);
    [[nodiscard]] bool IsLearnable() const;

    std::unique_ptr<ParamValueFormatter> formatter;
    bool zeroCentred = false;
    float zeroOffset = 0.0f;
    float lastFloatValue = 0.0f;
    bool gestureActive = false;
    std::optional<bool> syncState; // the element's "SyncToHost" as last seen
    std::optional<float> defaultOverride;
    bool deferredWrites = true;
    bool modulationPanelEnabled = true;
    bool controlPanelEnabled = true;
    bool hostAutomationInPanel = true;
    std::unique_ptr<SimpleEditionSettingsPanel> panel;
};

/** A parameter slider shown as text only: vertical dragging and the Up and Down keys change it,
    and clicks may be limited to the text. */
class ParamSpinnerLabel : public ParamSlider
{
public:
    ParamSpinnerLabel(EngineProxy& proxy, const String& path, unsigned parameterIndex);

    void setTextWhenUnbound(const juce::String& text);
    void setHitTestOnlyOnText(bool on) noexcept { hitTestOnlyOnText = on; }

    void mouseDown(const juce::MouseEvent&) override;
    bool hitTest(int x, int y) override;
    bool keyPressed(const juce::KeyPress& key) override;

protected:
    void ElementChanged(const ElementChange& change) override;

private:
    juce::String textWhenUnbound;
    bool hitTestOnlyOnText = true;
};

} // namespace qel
