/*
 * Decodes generated PNG and JPEG bytes and checks the size, the alpha flag and single pixels of
 * the result. Damaged, foreign and oversized input must come back as a failed result with a
 * message instead of an image.
 */
#include <gtest/gtest.h>

#include "foundation/ImageDecoder.h"
#include "support/TestImages.h"

namespace qel::test
{

TEST(ImageDecoder, DecodesPngPixelsUnpremultipliedAndJpegSize)
{
    const ImageBytes png = MakeTestPng(40, 30);
    const ImageDecoder::Result decoded = ImageDecoder::Decode(png.data(), png.size());
    ASSERT_TRUE(decoded.Succeeded()) << decoded.error.View();
    EXPECT_EQ(decoded.image.width, 40u);
    EXPECT_EQ(decoded.image.height, 30u);
    EXPECT_TRUE(decoded.image.hasAlpha);
    // Rows are packed without padding at four bytes a pixel, so this pixel starts at byte 285 * 4
    // = 1140.
    const std::uint8_t* pixel = decoded.image.rgba.data() + (7 * 40 + 5) * 4; // x 5, y 7
    // Alpha is 248 here, so a premultiplied 26 would have become about 25; the exact value tells
    // the two apart.
    EXPECT_EQ(pixel[0], 5 + 21);
    EXPECT_EQ(pixel[2], 5 + 21);
    EXPECT_EQ(pixel[3], 255 - 7);

    const ImageBytes jpeg = MakeTestJpeg(33, 17);
    const ImageDecoder::Result photo = ImageDecoder::Decode(jpeg.data(), jpeg.size());
    ASSERT_TRUE(photo.Succeeded()) << photo.error.View();
    EXPECT_EQ(photo.image.width, 33u);
    EXPECT_EQ(photo.image.height, 17u);
    EXPECT_FALSE(photo.image.hasAlpha);
    // A picture without alpha still has four bytes per pixel, the fourth being opaque.
    EXPECT_EQ(photo.image.rgba[3], 255);
}

TEST(ImageDecoder, RefusesDamagedFilesWithAMessage)
{
    for (const DamagedImage& damaged : DamagedTestImages())
    {
        const ImageDecoder::Result result = ImageDecoder::Decode(damaged.bytes.data(), damaged.bytes.size());
        EXPECT_FALSE(result.Succeeded()) << damaged.what;
        EXPECT_TRUE(result.error.View().starts_with("Damaged ")) << damaged.what << ": " << result.error.View();
        EXPECT_TRUE(result.image.rgba.empty() || ! result.image.IsValid()) << damaged.what;
    }
    // sizeof includes the terminating zero, so seven bytes are passed.
    const std::uint8_t text[] = "GIF89a";
    EXPECT_EQ(ImageDecoder::Decode(text, sizeof text).error.View(), "Not a PNG or JPEG image");
    EXPECT_FALSE(ImageDecoder::Decode(nullptr, 0).Succeeded());
}

TEST(ImageDecoder, RefusesSizesBeforeAllocating)
{
    // Headers announcing more pixels than allowed, or more than the file's bytes can expand to.
    struct Case
    {
        const char* what;
        std::uint32_t width, height;
    };
    // The second case is 67,108,864 pixels with both sides equal. The third needs 64,000,000 bytes
    // as RGBA.
    const Case cases[] = {
        { "wider than the largest side", ImageDecoder::maxSide + 1, 1 },
        { "more pixels than allowed", 8192, 8192 },
        { "rows the data cannot hold", 4000, 4000 },
    };
    for (const Case& c : cases)
    {
        const ImageBytes png = MakeTestPng(c.width, c.height, 1);
        const ImageDecoder::Result result = ImageDecoder::Decode(png.data(), png.size());
        EXPECT_FALSE(result.Succeeded()) << c.what;
        EXPECT_TRUE(result.image.rgba.empty()) << c.what;
        EXPECT_FALSE(result.error.IsEmpty()) << c.what;
    }
}

} // namespace qel::test
