#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ui/CustomParamSlider.h"
#include "ui/widgets/ParamLabel.h"

namespace qel
{

/** The header's volume control: the part's "Gain" as a slider drawn as its handle picture (the
    level meter shows through behind it), with its name and its value beside it in the look's
    font. From twice textAreaWidth points up the texts take the left textAreaWidth points on one
    line; a narrower control stacks them in its left two fifths. Message thread. */
class VolumeControl : public juce::Component
{
public:
    static constexpr const char* caption = "Volume";
    static constexpr int textAreaWidth = 112;
    static constexpr juce::uint32 captionColour = 0xffe3d7ca;
    static constexpr juce::uint32 valueColour = 0xff71caff;
    static constexpr juce::uint32 trackColour = 0x40ffffff;

    VolumeControl(EngineProxy& proxy, const String& partPath, unsigned gainId, const juce::Image& handle);

    [[nodiscard]] CustomParamSlider& GetSlider() noexcept { return slider; }
    [[nodiscard]] juce::Label& GetCaption() noexcept { return name; }
    [[nodiscard]] ParamLabel& GetValueLabel() noexcept { return value; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;

private:
    [[nodiscard]] juce::Font TextFont() const;

    CustomParamSlider slider;
    juce::Label name { "VolumeCaption", caption };
    ParamLabel value;
};

} // namespace qel
