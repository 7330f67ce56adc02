// PNG and JPEG files as wavetables, UI and script-UI images read them: a damaged file is refused
// with a message, never decoded past its bytes or into a buffer of the wrong size.
//
// An input that starts with '<' (or a UTF-8 byte-order mark) is an SVG drawable instead, loaded as
// the UI loads one (DrawableCache) from a folder that also holds "whole.png", "cut.png" (its first
// half) and "bad-crc.png" (a bad IDAT checksum): every image it embeds or links goes through the
// decoder, never the toolkit's loaders, and the drawing loads and is drawn into a small image, as a
// widget draws it, without ending the process.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/ImageDecoder.h"
#include "ui/widgets/UiResources.h"
#include "vfs/VFSHolder.h"

namespace
{
// The folder the SVG inputs are written to, with the images they may link beside them; kept to
// the end of the process, whose exit handlers delete it.
const juce::File& SvgFolder()
{
    static const juce::File* const folder = new juce::File([] {
        qel::VFSHolder::GetInstance().MountNativeRoot();
        const juce::File made = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile("qel-fuzz-image-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
        juce::Image image(juce::Image::ARGB, 8, 8, true);
        image.clear(image.getBounds(), juce::Colours::orange.withAlpha(0.5f));
        juce::MemoryOutputStream png;
        if (! made.createDirectory() || ! juce::PNGImageFormat().writeImageToStream(image, png))
            std::abort();
        juce::MemoryBlock whole = png.getMemoryBlock();
        juce::MemoryBlock badCrc = whole;
        static_cast<char*>(badCrc.getData())[badCrc.getSize() - 13] ^= 0x5a; // the last CRC byte before IEND
        if (! made.getChildFile("whole.png").replaceWithData(whole.getData(), whole.getSize())
            || ! made.getChildFile("cut.png").replaceWithData(whole.getData(), whole.getSize() / 2)
            || ! made.getChildFile("bad-crc.png").replaceWithData(badCrc.getData(), badCrc.getSize()))
            std::abort();
        std::atexit([] { (void) SvgFolder().deleteRecursively(); });
        return made;
    }());
    return *folder;
}

int LoadSvg(const std::uint8_t* data, std::size_t size)
{
    const juce::File file = SvgFolder().getChildFile("input.svg");
    if (! file.replaceWithData(data, size))
        std::abort();
    qel::DrawableCache::Clear();
    if (const auto drawable = qel::DrawableCache::Get(qel::String(file.getFullPathName().toRawUTF8())))
    {
        juce::Image image(juce::Image::ARGB, 24, 24, true);
        juce::Graphics g(image);
        drawable->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    qel::DrawableCache::Clear();
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool marked = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    if ((size > 0 && data[0] == '<') || marked)
        return LoadSvg(data, size);
    const qel::ImageDecoder::Result result = qel::ImageDecoder::Decode(data, size);
    if (! result.Succeeded())
    {
        if (result.error.IsEmpty())
            std::abort();
        return 0;
    }
    const qel::ImageDecoder::Image& image = result.image;
    if (image.width > qel::ImageDecoder::maxSide || image.height > qel::ImageDecoder::maxSide
        || image.rgba.size() != std::size_t { image.width } * image.height * 4)
        std::abort();
    // Every pixel is read (uninitialised or stale bytes show under the sanitizers).
    unsigned sum = 0;
    for (const std::uint8_t byte : image.rgba)
        sum += byte;
    return sum == 1 ? 1 : 0;
}
