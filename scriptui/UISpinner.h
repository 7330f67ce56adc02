#pragma once

#include <memory>

#include "scriptui/WidgetWrapper.h"

namespace qel
{
class EngineProxy;
class ParamSpinnerLabel;
} // namespace qel

namespace qel::ScriptUI
{

/** The view of a spinner: the name label left, the parameter-bound text field the user drags on
    the right, over a background image or a rounded rectangle in the label background colour.
    Message thread. */
class UISpinner : public WidgetWrapper
{
public:
    static constexpr juce::uint32 kValueTextColour = 0xff71caff;

    UISpinner(const String& caption, EngineProxy& proxy, const String& elementPath, std::uint32_t paramId);
    ~UISpinner() override;

    [[nodiscard]] ParamSpinnerLabel& GetControl() const noexcept { return *control; }

    void SetBackgroundImage(const juce::Image& image);
    [[nodiscard]] const juce::Image& GetBackgroundImage() const noexcept { return background; }

    void SetDisplayText(const String& text) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    std::shared_ptr<ParamSpinnerLabel> control;
    juce::Image background;
};

} // namespace qel::ScriptUI
