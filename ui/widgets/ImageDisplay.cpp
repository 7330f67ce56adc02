#include "ui/widgets/ImageDisplay.h"

#include "ui/widgets/UiResources.h"

namespace qel
{

ImageDisplay::ImageDisplay(const String& resourcePath, bool) : juce::Component("ImageDisplay")
{
    image = GetResourceImage(resourcePath, true);
    SizeToImage();
    repaint();
}

void ImageDisplay::SetImage(const juce::Image& newImage)
{
    image = newImage;
    SizeToImage();
    repaint();
}

void ImageDisplay::SizeToImage()
{
    if (image.isValid())
    {
        const int scale = GetImageScaleFactor(image);
        setSize(image.getWidth() / scale, image.getHeight() / scale);
    }
    setInterceptsMouseClicks(false, false);
}

void ImageDisplay::paint(juce::Graphics& g)
{
    if (! image.isValid())
        return;
    g.setOpacity(opacity);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // Placed at its natural size, not its pixel size: a 2x image would otherwise be let grow to
    // twice its natural size before "only reduce" stops it.
    const int scale = GetImageScaleFactor(image);
    const juce::Rectangle<float> natural(0.0f, 0.0f, static_cast<float>(image.getWidth() / scale),
                                         static_cast<float>(image.getHeight() / scale));
    g.drawImage(image, juce::RectanglePlacement(placement).appliedTo(natural, getLocalBounds().toFloat()));
}

} // namespace qel
