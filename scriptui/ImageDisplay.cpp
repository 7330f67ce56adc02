/*
 * Draws one picture by its placement flags and caches its natural size, which is worked out when
 * the picture is set.
 */
#include "scriptui/ImageDisplay.h"

#include <cmath>

namespace qel::ScriptUI
{

// Mouse clicks pass through to what lies behind, as the picture itself handles none.
ImageDisplay::ImageDisplay()
{
    setInterceptsMouseClicks(false, false);
}

// A 201 x 100 picture with scale 2 gives 100 x 50, as fractions are cut off. A zero or non-finite
// scale gives (0, 0), because the division could yield a value that has no int form.
juce::Point<int> ImageDisplay::NaturalSizeOf(const juce::Image& picture)
{
    if (! picture.isValid())
        return {};
    const juce::var* scaleProperty = picture.getProperties() != nullptr
                                         ? picture.getProperties()->getVarPointer("__ScaleFactor")
                                         : nullptr;
    const double scale = scaleProperty != nullptr ? static_cast<double>(*scaleProperty) : 1.0;
    if (scale == 0.0 || ! std::isfinite(scale))
        return {};
    return { static_cast<int>(picture.getWidth() / scale), static_cast<int>(picture.getHeight() / scale) };
}

void ImageDisplay::SetImage(const juce::Image& picture)
{
    image = picture;
    natural = NaturalSizeOf(picture);
    repaint();
}

void ImageDisplay::SetPlacement(int flags)
{
    placement = flags;
    repaint();
}

void ImageDisplay::paint(juce::Graphics& g)
{
    if (image.isValid())
        g.drawImage(image, getLocalBounds().toFloat(), juce::RectanglePlacement(placement));
}

} // namespace qel::ScriptUI
