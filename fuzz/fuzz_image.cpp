// PNG and JPEG files as wavetables, UI and script-UI images read them: a damaged file is refused
// with a message, never decoded past its bytes or into a buffer of the wrong size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
