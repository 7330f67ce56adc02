#include "foundation/ImageDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace qel
{

namespace image_decoder
{

constexpr std::size_t messageBytes = 200;
// Deflate expands its input at most 1032 times, so a PNG whose rows need more bytes than that
// times the file's size cannot hold them: refused before the pixels are allocated.
constexpr std::uint64_t deflateMostExpansion = 1032;
constexpr std::uint64_t pngMostChunkBytes = 8u << 20;
// Progressive JPEGs may carry any number of scans, each a pass over the whole image.
constexpr int jpegMostScans = 500;
constexpr long jpegMostWorkingBytes = 256l << 20;

// Grows the pixels to hold the rows up to row (counted from 1) by doubling, so that a file that
// ends early costs memory in proportion to the rows it carried, not to the size it announced.
void GrowToRows(ImageDecoder::Image& image, std::uint32_t rows, std::uint32_t width, std::uint32_t height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (image.rgba.size() >= rows * rowBytes)
        return;
    const std::size_t grown = std::max<std::size_t>(image.rgba.size() * 2, rows * rowBytes);
    image.rgba.resize(std::min<std::size_t>(grown, height * rowBytes));
}

bool PixelCountAllowed(std::uint64_t width, std::uint64_t height) noexcept
{
    return width > 0 && height > 0 && width <= ImageDecoder::maxSide && height <= ImageDecoder::maxSide
        && width * height <= ImageDecoder::maxPixels;
}

//==================================================================================================
// PNG. Every libpng error comes to PngError, which longjmps back to the setjmp in DecodePngFrame;
// nothing between them owns anything that needs a destructor.

struct PngSource
{
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    char message[messageBytes] = {};
};

void PngError(png_structp png, png_const_charp text)
{
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", text != nullptr ? text : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are about ancillary chunks libpng skips (their CRC included); the pixels are whole.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, std::size_t bytes)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (bytes > source->size - source->position)
        png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->position, bytes);
    source->position += bytes;
}

bool DecodePngFrame(png_structp png, png_infop info, PngSource& source, ImageDecoder::Image& image)
{
    if (setjmp(png_jmpbuf(png)))
        return false;

    png_set_read_fn(png, &source, PngRead);
    png_set_user_limits(png, ImageDecoder::maxSide, ImageDecoder::maxSide);
    png_set_chunk_malloc_max(png, pngMostChunkBytes);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (! PixelCountAllowed(width, height))
        png_error(png, "the image is too large");
    const std::uint64_t rawBytes = (static_cast<std::uint64_t>(png_get_rowbytes(png, info)) + 1) * height;
    if (rawBytes > deflateMostExpansion * source.size)
        png_error(png, "the image data is shorter than the image");

    image.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4)
        png_error(png, "unsupported pixel layout");

    // Interlaced rows are filled pass by pass, so they need the whole image at once.
    if (passes > 1)
        image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
        {
            GrowToRows(image, y + 1, width, height);
            png_read_row(png, image.rgba.data() + static_cast<std::size_t>(y) * width * 4, nullptr);
        }
    // The rest of the file: the last IDAT's checksum and the chunks up to IEND.
    png_read_end(png, nullptr);
    image.width = width;
    image.height = height;
    return true;
}

//==================================================================================================
// JPEG. libjpeg's error_exit, and every warning about corrupt data, longjmp back to the setjmp in
// DecodeJpegFrame; its buffers come from libjpeg's own pools, freed by jpeg_destroy_decompress.

struct JpegErrors
{
    jpeg_error_mgr manager {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JpegFail(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace output
    // A warning is about damaged data (a junk or cut scan, bytes between markers) that libjpeg
    // would decode into grey blocks; a few are harmless notes on the file's headers.
    switch (info->err->msg_code)
    {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
        return;
    default:
        JpegFail(info);
    }
}

void JpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (info->is_decompressor && decompress->input_scan_number > jpegMostScans)
    {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", jpegMostScans);
        std::longjmp(errors->jump, 1);
    }
}

bool DecodeJpegFrame(jpeg_decompress_struct& info, JpegErrors& errors, jpeg_progress_mgr& progress,
                     const unsigned char* data, std::size_t size, ImageDecoder::Image& image)
{
    if (setjmp(errors.jump))
        return false;

    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = jpegMostWorkingBytes;
    progress.progress_monitor = JpegProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (! PixelCountAllowed(info.image_width, info.image_height))
    {
        std::snprintf(errors.message, sizeof errors.message, "the image is too large");
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);

    const std::uint32_t width = info.output_width;
    const std::uint32_t height = info.output_height;
    const int components = info.output_components;
    if (! PixelCountAllowed(width, height) || components != (cmyk ? 4 : 3))
    {
        std::snprintf(errors.message, sizeof errors.message, "unsupported image layout");
        return false;
    }
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               width * static_cast<JDIMENSION>(components), 1);
    while (info.output_scanline < height)
    {
        const JDIMENSION y = info.output_scanline;
        GrowToRows(image, y + 1, width, height);
        if (jpeg_read_scanlines(&info, row, 1) != 1)
        {
            std::snprintf(errors.message, sizeof errors.message, "the file ends early");
            return false;
        }
        std::uint8_t* out = image.rgba.data() + static_cast<std::size_t>(y) * width * 4;
        const JSAMPLE* in = row[0];
        for (std::uint32_t x = 0; x < width; ++x, out += 4)
        {
            if (cmyk)
            {
                // Adobe's files store CMYK inverted: each value is the amount of paper left.
                const unsigned k = in[4 * x + 3];
                out[0] = static_cast<std::uint8_t>(in[4 * x] * k / 255);
                out[1] = static_cast<std::uint8_t>(in[4 * x + 1] * k / 255);
                out[2] = static_cast<std::uint8_t>(in[4 * x + 2] * k / 255);
            }
            else
            {
                out[0] = in[3 * x];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x + 2];
            }
            out[3] = 0xff;
        }
    }
    jpeg_finish_decompress(&info);
    image.width = width;
    image.height = height;
    return true;
}

ImageDecoder::Result Refused(const char* format, const char* message)
{
    ImageDecoder::Result result;
    result.error = String("Damaged %1 image: %2").Arg(format).Arg(message[0] != 0 ? message : "unknown error");
    return result;
}

} // namespace image_decoder


bool ImageDecoder::IsPng(const void* data, std::size_t size) noexcept
{
    return data != nullptr && size >= 8 && png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) == 0;
}

bool ImageDecoder::IsJpeg(const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return data != nullptr && size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

ImageDecoder::Result ImageDecoder::Decode(const void* data, std::size_t size)
{
    if (IsPng(data, size))
        return DecodePng(data, size);
    if (IsJpeg(data, size))
        return DecodeJpeg(data, size);
    Result result;
    result.error = "Not a PNG or JPEG image";
    return result;
}

ImageDecoder::Result ImageDecoder::DecodePng(const void* data, std::size_t size)
{
    image_decoder::PngSource source;
    source.data = static_cast<const unsigned char*>(data);
    source.size = data != nullptr ? size : 0;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, image_decoder::PngError,
                                             image_decoder::PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    Result result;
    bool decoded = false;
    try
    {
        decoded = info != nullptr && image_decoder::DecodePngFrame(png, info, source, result.image);
    }
    catch (const std::bad_alloc&)
    {
        std::snprintf(source.message, sizeof source.message, "out of memory");
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (decoded)
        return result;
    return image_decoder::Refused("PNG", source.message);
}

ImageDecoder::Result ImageDecoder::DecodeJpeg(const void* data, std::size_t size)
{
    jpeg_decompress_struct info {};
    image_decoder::JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = image_decoder::JpegFail;
    errors.manager.emit_message = image_decoder::JpegMessage;
    jpeg_progress_mgr progress {};
    Result result;
    bool decoded = false;
    if (data == nullptr || size == 0)
        std::snprintf(errors.message, sizeof errors.message, "the file is empty");
    else
        try
        {
            decoded = image_decoder::DecodeJpegFrame(info, errors, progress, static_cast<const unsigned char*>(data),
                                                     size, result.image);
        }
        catch (const std::bad_alloc&)
        {
            std::snprintf(errors.message, sizeof errors.message, "out of memory");
        }
    jpeg_destroy_decompress(&info);
    if (decoded)
        return result;
    return image_decoder::Refused("JPEG", errors.message);
}

} // namespace qel
