#include "support/TestImages.h"

#include <algorithm>
#include <cstring>

#include <juce_graphics/juce_graphics.h>
#include <zlib.h>

namespace qel::test
{

namespace test_images
{

void PutBigEndian(ImageBytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutChunk(ImageBytes& out, const char* type, const ImageBytes& data)
{
    PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBigEndian(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Position of the first chunk of a type in a PNG (its length field); the file's size if none.
std::size_t FindChunk(const ImageBytes& png, const char* type)
{
    for (std::size_t at = 8; at + 8 <= png.size();)
    {
        const std::uint32_t length = (std::uint32_t { png[at] } << 24) | (std::uint32_t { png[at + 1] } << 16)
                                   | (std::uint32_t { png[at + 2] } << 8) | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0)
            return at;
        at += 12 + length;
    }
    return png.size();
}

ImageBytes FirstHalf(const ImageBytes& bytes)
{
    return ImageBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
}

} // namespace test_images


ImageBytes MakeTestPng(std::uint32_t width, std::uint32_t height, std::uint32_t withRows)
{
    ImageBytes raw;
    for (std::uint32_t y = 0; y < std::min(height, withRows); ++y)
    {
        raw.push_back(0); // filter: none
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const auto grey = static_cast<std::uint8_t>(x + 3 * y);
            raw.insert(raw.end(), { grey, grey, grey, static_cast<std::uint8_t>(255 - y) });
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    ImageBytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);

    ImageBytes header;
    test_images::PutBigEndian(header, width);
    test_images::PutBigEndian(header, height);
    header.insert(header.end(), { 8, 6, 0, 0, 0 }); // 8 bits, RGBA, deflate, adaptive filters, not interlaced
    ImageBytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    test_images::PutChunk(png, "IHDR", header);
    test_images::PutChunk(png, "IDAT", packed);
    test_images::PutChunk(png, "IEND", {});
    return png;
}

ImageBytes MakeTestJpeg(int width, int height)
{
    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Random random(17);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(x * 2 + random.nextInt(40)),
                                                static_cast<juce::uint8>(y * 2), static_cast<juce::uint8>(random.nextInt(256))));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(image, out);
    const auto* data = static_cast<const std::uint8_t*>(out.getData());
    return ImageBytes(data, data + out.getDataSize());
}

std::vector<DamagedImage> DamagedTestImages()
{
    const ImageBytes png = MakeTestPng(96, 64);
    ImageBytes badCrc = png;
    const std::size_t idat = test_images::FindChunk(badCrc, "IEND") - 1; // the IDAT's last CRC byte
    badCrc[idat] ^= 0x5a;

    const ImageBytes jpeg = MakeTestJpeg(96, 64);
    ImageBytes junkScan = jpeg;
    // The entropy-coded data starts after the start-of-scan marker and its header.
    std::size_t scan = 2;
    while (scan + 3 < junkScan.size() && ! (junkScan[scan] == 0xff && junkScan[scan + 1] == 0xda))
        ++scan;
    scan += 2 + ((std::size_t { junkScan[scan + 2] } << 8) | junkScan[scan + 3]);
    std::uint32_t lcg = 12345;
    for (std::size_t i = scan + (junkScan.size() - scan) / 3; i < junkScan.size() - 2; ++i)
    {
        lcg = lcg * 1664525u + 1013904223u;
        junkScan[i] = static_cast<std::uint8_t>(lcg >> 24);
    }

    return {
        { "PNG whose IDAT is shorter than its header claims", MakeTestPng(96, 64, 20) },
        { "PNG with a bad IDAT checksum", badCrc },
        { "PNG cut in half", test_images::FirstHalf(png) },
        { "JPEG with a junk scan", junkScan },
        { "JPEG cut in half", test_images::FirstHalf(jpeg) },
    };
}

} // namespace qel::test
