#pragma once

#include <memory>

#include "scriptui/WidgetWrapper.h"

namespace qel
{
class EngineProxy;
class ParamLabel;
class ParamSlider;
} // namespace qel

namespace qel::ScriptUI
{

/** The view of a knob: a parameter-bound rotary control, the name label and a value label bound
    to the same parameter. Both labels use the look's default font at height 13, never narrowed
    to fit (a text too long for its label ends in an ellipsis).
    Message thread. */
class UIKnob : public WidgetWrapper
{
public:
    static constexpr juce::uint32 kValueTextColour = 0xff71caff;

    UIKnob(const String& caption, EngineProxy& proxy, const String& elementPath, std::uint32_t paramId);
    ~UIKnob() override;

    [[nodiscard]] ParamSlider& GetControl() const noexcept { return *control; }
    [[nodiscard]] ParamLabel& GetValueLabel() const noexcept { return *valueLabel; }

    /** The path of the film strip the control shows; empty while it draws the rotary knob. */
    [[nodiscard]] const String& GetStripPath() const noexcept { return stripPath; }
    void SetStripPath(const String& path) { stripPath = path; }

    void SetDisplayText(const String& text) override;
    void resized() override;
    void lookAndFeelChanged() override;

private:
    std::shared_ptr<ParamSlider> control;
    std::unique_ptr<ParamLabel> valueLabel;
    String stripPath;
};

} // namespace qel::ScriptUI
