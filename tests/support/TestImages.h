#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test
{

/** Image files made in memory for the decoder and its callers, and damaged copies of them. */
using ImageBytes = std::vector<std::uint8_t>;

/** An RGBA PNG of a grey ramp (pixel x, y has grey (x + 3y) mod 256, alpha 255 - y mod 256),
    written chunk by chunk; withRows < height writes only that many rows of image data, with a
    valid deflate stream and valid checksums, so that the data is shorter than the header says. */
ImageBytes MakeTestPng(std::uint32_t width, std::uint32_t height, std::uint32_t withRows = ~0u);
/** An opaque JPEG of a noisy ramp, written by the toolkit. */
ImageBytes MakeTestJpeg(int width, int height);

struct DamagedImage
{
    std::string what;
    ImageBytes bytes;
};

/** Damaged PNGs and JPEGs: IDAT shorter than the header claims, a bad IDAT checksum, each file
    cut in half, junk in the middle of the JPEG's scan. */
std::vector<DamagedImage> DamagedTestImages();

} // namespace qel::test
