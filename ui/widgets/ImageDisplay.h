#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"

namespace qel
{

/** A passive picture from the UI resources at its natural size (pixel size divided by its
    "__ScaleFactor"), drawn with an opacity and a placement into its bounds; by default centred and
    never enlarged. It takes no mouse clicks: the components below it receive them. A path that
    does not resolve leaves it empty and unsized. Message thread. */
class ImageDisplay : public juce::Component
{
public:
    /** Loads the resource at the main display's density (the resource loader caches every image,
        so both forms share the cache). */
    ImageDisplay(const String& resourcePath, bool cached);

    /** Replaces the image and sizes the component to it. */
    void SetImage(const juce::Image& newImage);
    [[nodiscard]] const juce::Image& GetImage() const noexcept { return image; }

    float opacity = 1.0f;
    /** juce::RectanglePlacement flags; the script UI writes its widget's value here. */
    int placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;

    void paint(juce::Graphics&) override;

private:
    void SizeToImage();

    juce::Image image;
};

} // namespace qel
