// The UI's resource loaders read through the volumes: files inside a mounted container load like
// device files, relative names stay inside the resource folder, and failures are not kept.

#include <gtest/gtest.h>

#include <string>

#include "support/TestImages.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/UiResources.h"
#include "vfs/Path.h"
#include "vfs/QelFS2Builder.h"
#include "vfs/QelFS2VolumeCreator.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace qel::test
{
namespace
{

class UiResourcesVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFSHolder::DeleteInstance();
        VFSHolder::GetInstance().MountNativeRoot();
        VFSHolder::GetInstance().RegisterVolumeCreator(std::make_unique<QelFS2VolumeCreator>());
        ASSERT_TRUE(root.createDirectory());
        DrawableCache::Clear();
        TTFonts::Clear();
    }

    void TearDown() override
    {
        DrawableCache::Clear();
        TTFonts::Clear();
        VFSHolder::DeleteInstance();
        (void) root.deleteRecursively();
    }

    /** Packs the bundled knob, icon and font into the container "UiBank.qfs2" and mounts it. */
    void MountBank()
    {
        const juce::File content = root.getChildFile("content");
        for (const char* file : {"images/knob.png", "images/knob@2x.png", "icons/close.svg", "fonts/DejaVuSans.ttf"})
        {
            const juce::File target = content.getChildFile(file);
            ASSERT_TRUE(target.getParentDirectory().createDirectory());
            ASSERT_TRUE(GetResourceFolder().getChildFile(file).copyFileTo(target)) << file;
        }
        const juce::File bank = root.getChildFile("UiBank.qfs2");
        std::string error;
        ASSERT_TRUE(fs2::Builder::Build(content, bank, {}, error)) << error;
        String mountError;
        ASSERT_TRUE(Path(bank.getFullPathName().toRawUTF8()).Mount(Volume::ReadOnlyAccess, mountError))
            << mountError.CStr();
        ASSERT_NE(VFSHolder::GetInstance().FindVolume("UiBank.qfs2"), nullptr);
    }

    [[nodiscard]] String Native(const char* relative) const
    {
        return String(root.getChildFile(relative).getFullPathName().toRawUTF8());
    }

    const juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("qel-ui-resources-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
};

TEST_F(UiResourcesVolumeTest, ImagesDrawablesAndFontsLoadFromAMountedContainer)
{
    MountBank();

    const juce::Image plain = GetScaledResourceImage("$UiBank.qfs2/images/knob.png", 1);
    const juce::Image doubled = GetScaledResourceImage("$UiBank.qfs2/images/knob.png", 2);
    ASSERT_TRUE(plain.isValid());
    ASSERT_TRUE(doubled.isValid());
    EXPECT_EQ(GetImageScaleFactor(plain), 1);
    EXPECT_EQ(GetImageScaleFactor(doubled), 2);
    EXPECT_EQ(doubled.getWidth(), 2 * plain.getWidth());

    const auto icon = DrawableCache::Get("$UiBank.qfs2/icons/close.svg");
    ASSERT_NE(icon, nullptr);
    EXPECT_GT(icon->getDrawableBounds().getWidth(), 0.0f);

    const juce::Typeface::Ptr face = TTFonts::Get("$UiBank.qfs2/fonts/DejaVuSans.ttf");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getName(), "DejaVu Sans");

    EXPECT_EQ(DrawableCache::Get("$UiBank.qfs2/icons/none.svg"), nullptr);
    EXPECT_FALSE(GetScaledResourceImage("$UiBank.qfs2/images/none.png", 2).isValid());
}

TEST_F(UiResourcesVolumeTest, AFileThatDidNotLoadIsTriedAgain)
{
    const String svg = Native("late/close.svg");
    const String font = Native("late/face.ttf");
    const String image = Native("late/knob.png");
    EXPECT_EQ(DrawableCache::Get(svg), nullptr);
    EXPECT_EQ(TTFonts::Get(font), nullptr);
    EXPECT_FALSE(GetResourceImage(image, false).isValid());

    ASSERT_TRUE(root.getChildFile("late").createDirectory());
    ASSERT_TRUE(GetResourceFolder().getChildFile("icons/close.svg").copyFileTo(root.getChildFile("late/close.svg")));
    ASSERT_TRUE(GetResourceFolder().getChildFile("fonts/DejaVuSans.ttf").copyFileTo(root.getChildFile("late/face.ttf")));
    ASSERT_TRUE(GetResourceFolder().getChildFile("images/knob.png").copyFileTo(root.getChildFile("late/knob.png")));
    EXPECT_NE(DrawableCache::Get(svg), nullptr);
    EXPECT_NE(TTFonts::Get(font), nullptr);
    EXPECT_TRUE(GetResourceImage(image, false).isValid());
}

TEST_F(UiResourcesVolumeTest, DamagedImagesAreRefusedAndWholeOnesMatchTheToolkitsDecoding)
{
    ASSERT_TRUE(root.getChildFile("images").createDirectory());
    int index = 0;
    for (const DamagedImage& damaged : DamagedTestImages())
    {
        const char* extension = damaged.bytes[0] == 0x89 ? ".png" : ".jpg";
        const juce::File file = root.getChildFile("images/d" + juce::String(index++) + extension);
        ASSERT_TRUE(file.replaceWithData(damaged.bytes.data(), damaged.bytes.size()));
        EXPECT_FALSE(GetResourceImage(String(file.getFullPathName().toRawUTF8()), false).isValid()) << damaged.what;
    }

    // Drawables: a damaged image alone gives none; inside an SVG it is left out of the drawing.
    const juce::File drawable = root.getChildFile("images/d0.png");
    EXPECT_EQ(DrawableCache::Get(String(drawable.getFullPathName().toRawUTF8())), nullptr);
    const ImageBytes png = MakeTestPng(8, 8);
    ASSERT_TRUE(root.getChildFile("images/whole.png").replaceWithData(png.data(), png.size()));
    const auto whole = DrawableCache::Get(Native("images/whole.png"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getDrawableBounds().getWidth(), 8.0f);
    for (const DamagedImage& damaged : DamagedTestImages())
    {
        const juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                 "width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/><g><image width=\"8\" height=\"8\" "
                                 "xlink:href=\"data:image/png;base64,"
                               + juce::Base64::toBase64(damaged.bytes.data(), damaged.bytes.size()) + "\"/></g></svg>";
        const juce::File file = root.getChildFile("images/embedded" + juce::String(index++) + ".svg");
        ASSERT_TRUE(file.replaceWithText(svg));
        EXPECT_NE(DrawableCache::Get(String(file.getFullPathName().toRawUTF8())), nullptr) << damaged.what;
    }

    // The bundled knob (RGBA) and a JPEG, pixel for pixel as the toolkit decodes the whole files.
    const ImageBytes jpeg = MakeTestJpeg(40, 24);
    const juce::File photo = root.getChildFile("images/photo.jpg");
    ASSERT_TRUE(photo.replaceWithData(jpeg.data(), jpeg.size()));
    for (const juce::File& file : { GetResourceFolder().getChildFile("images/knob.png"), photo })
    {
        const juce::Image ours = GetResourceImage(String(file.getFullPathName().toRawUTF8()), false);
        const juce::Image theirs = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(ours.isValid()) << file.getFileName();
        ASSERT_EQ(ours.getBounds(), theirs.getBounds());
        EXPECT_EQ(ours.getFormat(), theirs.getFormat());
        int differing = 0;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
                differing += ours.getPixelAt(x, y) != theirs.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << file.getFileName();
    }
}

TEST_F(UiResourcesVolumeTest, RelativeNamesStayInsideTheResourceFolder)
{
    const juce::File bundled = GetResourceFolder();
    SetResourceFolder(bundled.getChildFile("images"));
    EXPECT_TRUE(GetScaledResourceImage("knob.png", 1).isValid());
    EXPECT_TRUE(GetScaledResourceImage("sub/../knob.png", 1).isValid());
    EXPECT_EQ(DrawableCache::Get("../icons/close.svg"), nullptr);
    EXPECT_EQ(TTFonts::Get("../fonts/DejaVuSans.ttf"), nullptr);
    SetResourceFolder(bundled);
    EXPECT_NE(DrawableCache::Get("icons/close.svg"), nullptr);
}

} // namespace
} // namespace qel::test
