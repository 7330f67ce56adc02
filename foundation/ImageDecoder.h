#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/String.h"

namespace qel
{

/** PNG and JPEG files decoded by the system's libpng and libjpeg into plain 8-bit RGBA pixels.

    Every image file is outside input. Damaged data (a bad CRC, a short or cut file, a junk scan,
    anything the codecs warn about as corrupt) is refused with a message, never decoded into a
    half image, and never ends the process: the codecs' errors return through setjmp/longjmp into
    the decoding frame. Width, height, pixel count and the bytes the file can possibly expand to
    are checked before any pixel buffer is allocated.

    Thread safety: any thread; no shared state.
*/
class ImageDecoder
{
public:
    /** Largest width or height, and most pixels, of an image that is decoded. */
    static constexpr std::uint32_t maxSide = 16384;
    static constexpr std::uint64_t maxPixels = std::uint64_t { 1 } << 24;

    struct Image
    {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        /** True when the file carries transparency (an alpha channel or a transparent colour). */
        bool hasAlpha = false;
        /** Row after row from the top, 4 bytes a pixel: red, green, blue, alpha (not premultiplied). */
        std::vector<std::uint8_t> rgba;

        [[nodiscard]] bool IsValid() const noexcept { return width > 0 && height > 0; }
    };

    struct Result
    {
        Image image;
        /** Empty on success, else why the file was refused. */
        String error;

        [[nodiscard]] bool Succeeded() const noexcept { return error.IsEmpty() && image.IsValid(); }
    };

    /** True for data that starts with the PNG or the JPEG signature. */
    [[nodiscard]] static bool IsPng(const void* data, std::size_t size) noexcept;
    [[nodiscard]] static bool IsJpeg(const void* data, std::size_t size) noexcept;

    /** Decodes a whole PNG or JPEG file held in memory (the format from its signature). */
    [[nodiscard]] static Result Decode(const void* data, std::size_t size);
    [[nodiscard]] static Result DecodePng(const void* data, std::size_t size);
    [[nodiscard]] static Result DecodeJpeg(const void* data, std::size_t size);
};

} // namespace qel
