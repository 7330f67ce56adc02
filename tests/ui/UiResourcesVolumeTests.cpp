// The UI's resource loaders read through the volumes: files inside a mounted container load like
// device files, relative names stay inside the resource folder, and failures are not kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Fixture that gives a test a new VFSHolder, a temporary folder and empty drawable and font
// caches. The tests put files under root, then ask the loaders for them by native full path, by
// "$UiBank.qfs2/..." once MountBank has run, or by a name relative to the resource folder.
class UiResourcesVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The holder is a process-wide singleton, so it is dropped first; otherwise volumes
        // mounted by an earlier test would still be there.
        VFSHolder::DeleteInstance();
        VFSHolder::GetInstance().MountNativeRoot();
        // Registered before a test can call MountBank, which mounts a container of this kind.
        VFSHolder::GetInstance().RegisterVolumeCreator(std::make_unique<QelFS2VolumeCreator>());
        // When this fails, gtest skips the test body but still runs TearDown.
        ASSERT_TRUE(root.createDirectory());
        // Both caches are static and outlive a fixture object, so an entry from another test could
        // otherwise answer a lookup here.
        DrawableCache::Clear();
        TTFonts::Clear();
    }

    void TearDown() override
    {
        // Cached drawables and fonts go first, then the holder with its volumes, and the folder
        // last. The container file lies inside root, and Windows does not delete a file that is
        // still open.
        DrawableCache::Clear();
        TTFonts::Clear();
        VFSHolder::DeleteInstance();
        (void) root.deleteRecursively();
    }

    /** Packs the bundled knob, icon and font into the container "UiBank.qfs2" and mounts it. */
    void MountBank()
    {
        // The files keep their relative paths, so images/knob.png is later found as
        // "$UiBank.qfs2/images/knob.png".
        const juce::File content = root.getChildFile("content");
        for (const char* file : {"images/knob.png", "images/knob@2x.png", "icons/close.svg", "fonts/DejaVuSans.ttf"})
        {
            const juce::File target = content.getChildFile(file);
            // copyFileTo does not create missing folders, so images, icons and fonts have to exist
            // before the copy.
            ASSERT_TRUE(target.getParentDirectory().createDirectory());
            ASSERT_TRUE(GetResourceFolder().getChildFile(file).copyFileTo(target)) << file;
        }
        // The container is written beside the content folder, not in it, so it cannot become part
        // of its own input.
        const juce::File bank = root.getChildFile("UiBank.qfs2");
        std::string error;
        ASSERT_TRUE(fs2::Builder::Build(content, bank, {}, error)) << error;
        String mountError;
        ASSERT_TRUE(Path(bank.getFullPathName().toRawUTF8()).Mount(Volume::ReadOnlyAccess, mountError))
            << mountError.CStr();
        // The volume is looked up by the container's file name, which is also what the tests write
        // after the "$".
        ASSERT_NE(VFSHolder::GetInstance().FindVolume("UiBank.qfs2"), nullptr);
    }

    // Gives the full native path of a name below root. The file need not exist, which lets a test
    // ask for it before creating it.
    [[nodiscard]] String Native(const char* relative) const
    {
        return String(root.getChildFile(relative).getFullPathName().toRawUTF8());
    }

    // gtest constructs a new fixture object for each test, so the random suffix gives every test
    // its own folder and keeps parallel runs apart.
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
    // A drawing without content would have bounds of zero width, so this shows that the shapes
    // were really read.
    EXPECT_GT(icon->getDrawableBounds().getWidth(), 0.0f);

    const juce::Typeface::Ptr face = TTFonts::Get("$UiBank.qfs2/fonts/DejaVuSans.ttf");
    ASSERT_NE(face, nullptr);
    // The name comes from the font's own data, so a fallback typeface returned in its place would
    // be noticed.
    EXPECT_EQ(face->getName(), "DejaVu Sans");

    // Inside a mounted container a missing entry gives a null drawable or an invalid image, as a
    // missing device file does.
    EXPECT_EQ(DrawableCache::Get("$UiBank.qfs2/icons/none.svg"), nullptr);
    EXPECT_FALSE(GetScaledResourceImage("$UiBank.qfs2/images/none.png", 2).isValid());
}

TEST_F(UiResourcesVolumeTest, AFileThatDidNotLoadIsTriedAgain)
{
    const String svg = Native("late/close.svg");
    const String font = Native("late/face.ttf");
    const String image = Native("late/knob.png");
    // These lookups must come before the files exist. If a null result were remembered, the same
    // lookups after the copies would still fail, because nothing clears the caches in between.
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
    // Shared by both loops over the samples, so file names never repeat: with three samples the
    // first loop writes d0 to d2 and the second embedded3 to embedded5.
    int index = 0;
    for (const DamagedImage& damaged : DamagedTestImages())
    {
        // A PNG file starts with the byte 0x89; a sample with another first byte is named as a
        // JPEG. Samples must therefore hold at least one byte.
        const char* extension = damaged.bytes[0] == 0x89 ? ".png" : ".jpg";
        const juce::File file = root.getChildFile("images/d" + juce::String(index++) + extension);
        ASSERT_TRUE(file.replaceWithData(damaged.bytes.data(), damaged.bytes.size()));
        EXPECT_FALSE(GetResourceImage(String(file.getFullPathName().toRawUTF8()), false).isValid()) << damaged.what;
    }

    // Drawables: a damaged image alone gives none; inside an SVG it is left out of the drawing.
    const juce::File drawable = root.getChildFile("images/d0.png");
    // Relies on the first sample being a PNG, since the loop above chose the extension from its
    // first byte.
    EXPECT_EQ(DrawableCache::Get(String(drawable.getFullPathName().toRawUTF8())), nullptr);
    const ImageBytes png = MakeTestPng(8, 8);
    ASSERT_TRUE(root.getChildFile("images/whole.png").replaceWithData(png.data(), png.size()));
    const auto whole = DrawableCache::Get(Native("images/whole.png"));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->getDrawableBounds().getWidth(), 8.0f);
    for (const DamagedImage& damaged : DamagedTestImages())
    {
        // The rect gives the SVG something to draw without the image, so a non-null result is
        // expected even when the image is dropped. The link says image/png whatever the sample's
        // first byte is.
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
        // Must hold before the pixel loop, which runs over the size of ours and reads theirs at
        // the same positions.
        ASSERT_EQ(ours.getBounds(), theirs.getBounds());
        EXPECT_EQ(ours.getFormat(), theirs.getFormat());
        // Differences are counted rather than checked one by one, so a bad decode of the 40 by 24
        // photo gives one failure and not up to 960.
        int differing = 0;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
                differing += ours.getPixelAt(x, y) != theirs.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << file.getFileName();
    }
}

// The images an SVG links by path (absolute, relative to the SVG, a file: URL; "href" or
// "xlink:href" in any case), like those it embeds, are decoded by ours, never by the toolkit's
// loaders: damaged ones are left out of the drawing, whole ones drawn; a GIF is not decoded.
TEST_F(UiResourcesVolumeTest, ImagesAnSvgLinksByPathAreDecodedByOursAndDamagedOnesLeftOut)
{
    const juce::File folder = root.getChildFile("linked");
    ASSERT_TRUE(folder.getChildFile("images").createDirectory());
    const ImageBytes png = MakeTestPng(8, 8);
    ASSERT_TRUE(folder.getChildFile("images/whole.png").replaceWithData(png.data(), png.size()));
    const std::uint8_t gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b};
    ASSERT_TRUE(folder.getChildFile("images/dot.gif").replaceWithData(gif, sizeof(gif)));
    const std::vector<DamagedImage> damaged = DamagedTestImages();
    for (std::size_t i = 0; i < damaged.size(); ++i)
        ASSERT_TRUE(folder.getChildFile("images/d" + juce::String(i) + ".png")
                        .replaceWithData(damaged[i].bytes.data(), damaged[i].bytes.size()));

    const juce::String absolute = folder.getFullPathName() + "/";
    // Builds one image element. form % 3 picks the target (absolute, relative, file: URL) and form
    // % 4 the attribute spelling. As 3 and 4 share no factor, forms 0 to 11 cover all twelve pairs
    // once: form 7 gives a relative path in "Href", form 5 a file: URL in "href".
    const auto link = [&](int form, const juce::String& file) {
        static const char* const attributes[] = {"xlink:href", "href", "XLINK:HREF", "Href"};
        const juce::String target = form % 3 == 0 ? absolute + file
                                  : form % 3 == 1 ? file
                                                  : juce::URL(juce::File(absolute + file)).toString(false);
        return "<image width=\"8\" height=\"8\" " + juce::String(attributes[form % 4]) + "=\"" + target + "\"/>";
    };
    juce::String svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                       "width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/><g>";
    // Counts the images that must survive in the drawing. The loop adds one per form, so it stands
    // at 12 afterwards; the damaged links are not counted.
    int wholeLinks = 0;
    for (int form = 0; form < 12; ++form, ++wholeLinks)
    {
        for (std::size_t i = 0; i < damaged.size(); ++i)
            svg += link(form, "images/d" + juce::String(i) + ".png");
        svg += link(form, "images/whole.png");
    }
    // Places of no pixel or of more than the decoder gives are left out too.
    svg += link(0, "images/whole.png").replace("width=\"8\"", "width=\"0.5\"")
         + link(0, "images/whole.png").replace("width=\"8\" height=\"8\"", "width=\"16385\" height=\"1\"");
    svg += link(0, "images/dot.gif") + link(1, "images/none.png") + "<image width=\"8\" height=\"8\" href=\"data:image/png;base64,"
         + juce::Base64::toBase64(png.data(), png.size()) + "\"/></g></svg>";
    // Of the links added after the loop only the embedded PNG counts, which makes 13. The two with
    // odd sizes, the GIF and the missing file add nothing.
    ++wholeLinks;
    ASSERT_TRUE(folder.getChildFile("drawing.svg").replaceWithText(svg));

    // The SVG is stored in the linked folder itself, so its relative links such as
    // images/whole.png resolve beside it.
    const auto drawable = DrawableCache::Get(String(folder.getChildFile("drawing.svg").getFullPathName().toRawUTF8()));
    ASSERT_NE(drawable, nullptr);
    const std::vector<juce::Image> images = ImagesOf(*drawable);
    // An exact count catches both errors: a damaged image that was drawn raises it, a whole one
    // that was lost lowers it.
    ASSERT_EQ(static_cast<int>(images.size()), wholeLinks);
    const juce::Image theirs = juce::ImageFileFormat::loadFrom(folder.getChildFile("images/whole.png"));
    for (const juce::Image& image : images)
    {
        ASSERT_EQ(image.getBounds(), theirs.getBounds());
        EXPECT_EQ(image.getPixelAt(5, 3), theirs.getPixelAt(5, 3));
    }

    // Bytes that are not UTF-8 (the toolkit's strings run past their ends on them, and its file
    // calls recursed without end on such a path): such a file is no SVG, such a name no file.
    const std::string odd = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/>"
                            "<image width=\"8\" height=\"8\" href=\"images/\xd0\xd0:x/whole.png\"/></svg>";
    // In UTF-8 the byte 0xd0 must be followed by a continuation byte, and a second 0xd0 is none.
    // The text is written as raw data so these bytes reach the file unchanged.
    ASSERT_TRUE(folder.getChildFile("odd.svg").replaceWithData(odd.data(), odd.size()));
    EXPECT_EQ(DrawableCache::Get(String(folder.getChildFile("odd.svg").getFullPathName().toRawUTF8())), nullptr);
    // The two bytes are appended to a std::string, so the invalid name does not pass through a
    // juce::String on its way to the loader.
    EXPECT_FALSE(GetResourceImage(String((absolute + "images/").toStdString() + "\xd0\xd0:x/whole.png"), false).isValid());
}

// Text that is not well-formed XML never reaches the toolkit's reader, which loops without end
// on some (this one was found by fuzzing the image loader).
TEST_F(UiResourcesVolumeTest, AnSvgThatIsNotWellFormedXmlIsNoDrawable)
{
    const std::string looping =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www*w3.org/919;9/x\">"
        "<rect width=\"16\" height=\"16\" fill=\"#:04ght=\"16\"le.png\" h%ight=\"8\" xlink:h<?<svg "
        "xxml?>?\"/><imfs>><imfs><image id=\"i\"  height=\"8\" xlink:href=\"whole6png\"/><imfs>>"
        "<imfs><image id=\"i\" width=\"hre/><imfs>>\x1c""imfs><imag_ id=\"W\"  height=\"8\" xlink:hre"
        "f=\"whole.png\"/><imfs>><imfs><image id=\"i\" width=\"href=\"#i\"/></svg>";
    const juce::File file = root.getChildFile("looping.svg");
    ASSERT_TRUE(file.replaceWithData(looping.data(), looping.size()));
    EXPECT_EQ(DrawableCache::Get(String(file.getFullPathName().toRawUTF8())), nullptr);

    const std::string unclosed = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\"";
    // The same path is used for all three texts. The well-formed one comes last: it can load only
    // if the two failures before it were not kept, and a drawable cached earlier could hide a
    // later refusal.
    ASSERT_TRUE(file.replaceWithData(unclosed.data(), unclosed.size()));
    EXPECT_EQ(DrawableCache::Get(String(file.getFullPathName().toRawUTF8())), nullptr);

    // The XML declaration and the comment before the root element are well-formed, so the check
    // must let them through.
    const std::string whole = "<?xml version=\"1.0\"?><!-- a note --><svg xmlns=\"http://www.w3.org/2000/svg\" "
                              "width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\" fill=\"#102030\"/></svg>";
    ASSERT_TRUE(file.replaceWithData(whole.data(), whole.size()));
    EXPECT_NE(DrawableCache::Get(String(file.getFullPathName().toRawUTF8())), nullptr);
}

TEST_F(UiResourcesVolumeTest, RelativeNamesStayInsideTheResourceFolder)
{
    // The resource folder is a global setting that SetUp does not reset, so it is remembered here
    // and put back below. The checks in between are EXPECTs, which do not leave the test early and
    // skip that step.
    const juce::File bundled = GetResourceFolder();
    SetResourceFolder(bundled.getChildFile("images"));
    EXPECT_TRUE(GetScaledResourceImage("knob.png", 1).isValid());
    // The ".." only cancels "sub", so the name still ends inside the folder and is accepted.
    EXPECT_TRUE(GetScaledResourceImage("sub/../knob.png", 1).isValid());
    // With images as the resource folder this names a real bundled file, so null means the name
    // was refused, not that the file is missing.
    EXPECT_EQ(DrawableCache::Get("../icons/close.svg"), nullptr);
    EXPECT_EQ(TTFonts::Get("../fonts/DejaVuSans.ttf"), nullptr);
    SetResourceFolder(bundled);
    // The same icon loads once its name no longer leaves the folder.
    EXPECT_NE(DrawableCache::Get("icons/close.svg"), nullptr);
}

} // namespace
} // namespace qel::test
