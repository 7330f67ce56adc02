#pragma once

// Header only: foundation's library itself links no GUI module; the engine and UI code that
// turn decoded pixels into the toolkit's images include this.

#include <juce_graphics/juce_graphics.h>

#include "foundation/ImageDecoder.h"

namespace qel
{

/** Decoded pixels as the toolkit's loaders give them: ARGB (premultiplied) with transparency,
    else RGB. Message or loading thread. */
inline juce::Image DecodedImageToJuce(const ImageDecoder::Image& decoded)
{
    const auto width = static_cast<int>(decoded.width);
    const auto height = static_cast<int>(decoded.height);
    juce::Image image(decoded.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* in = decoded.rgba.data() + static_cast<std::size_t>(y) * decoded.width * 4;
        for (int x = 0; x < width; ++x, in += 4)
            pixels.setPixelColour(x, y, juce::Colour(in[0], in[1], in[2], in[3]));
    }
    return image;
}

} // namespace qel
