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
    g.drawImageWithin(image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement(placement), false);
}

} // namespace qel
