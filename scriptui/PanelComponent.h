#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::ScriptUI
{

/** The inner control of a panel's view: a rounded fill in colour 0x4000001, or the panel's
    background image at its logical size. Message thread. */
class PanelComponent : public juce::Component
{
public:
    [[nodiscard]] const juce::Image& GetBackgroundImage() const noexcept { return background; }
    void SetBackgroundImage(const juce::Image& image);

    void paint(juce::Graphics& g) override;
    void colourChanged() override { repaint(); }

private:
    juce::Image background;
};

/** The inner control of a viewport's view; its own scroll-bar colours go to both scroll bars. */
class ViewportComponent : public juce::Viewport
{
public:
    ViewportComponent() : juce::Viewport(juce::String()) {}
    void colourChanged() override;
};

} // namespace qel::ScriptUI
