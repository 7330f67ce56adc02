#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::ScriptUI
{

/** One image drawn into the component with a rectangle placement; its natural size is the
    image's size divided by the image's scale factor ("__ScaleFactor", 1 when absent).
    Message thread. */
class ImageDisplay : public juce::Component
{
public:
    ImageDisplay();

    void SetImage(const juce::Image& image);
    [[nodiscard]] const juce::Image& GetImage() const noexcept { return image; }
    void SetPlacement(int flags);
    [[nodiscard]] int GetPlacement() const noexcept { return placement; }

    /** (0, 0) without an image. */
    [[nodiscard]] juce::Point<int> GetNaturalSize() const noexcept { return natural; }
    [[nodiscard]] static juce::Point<int> NaturalSizeOf(const juce::Image& image);

    void paint(juce::Graphics& g) override;

private:
    juce::Image image;
    int placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;
    juce::Point<int> natural;
};

} // namespace qel::ScriptUI
