// SVG drawings as the UI loads them (DrawableCache::Get), each painted once: references the
// toolkit's reader follows are resolved or refused (no cycle, a bounded depth and expansion),
// numbers that would overflow its integer bounds never reach it, and linked images are decoded
// once, read within one budget per drawing and handed to the drawing as pixels.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestImages.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/UiResources.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace qel::test
{
namespace
{

const std::string svgHead = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                            "width=\"16\" height=\"16\">";
// Drawn beside every hostile part: it must still show at (2, 2).
const std::string redSquare = "<rect width=\"4\" height=\"4\" fill=\"#ff0000\"/>";

std::string Svg(const std::string& body)
{
    return svgHead + body + "</svg>";
}

std::string DataUrl(const ImageBytes& png)
{
    return "data:image/png;base64," + juce::Base64::toBase64(png.data(), png.size()).toStdString();
}

class SvgDrawingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFSHolder::DeleteInstance();
        VFSHolder::GetInstance().MountNativeRoot();
        ASSERT_TRUE(folder.createDirectory());
        DrawableCache::Clear();
    }

    void TearDown() override
    {
        DrawableCache::Clear();
        VFSHolder::DeleteInstance();
        (void) folder.deleteRecursively();
    }

    /** The drawable of that SVG text, written to a file of the test's folder. */
    std::unique_ptr<juce::Drawable> Load(const std::string& text)
    {
        const juce::File file = folder.getChildFile("drawing" + juce::String(++files) + ".svg");
        EXPECT_TRUE(file.replaceWithData(text.data(), text.size()));
        return DrawableCache::Get(String(file.getFullPathName().toRawUTF8()));
    }

    /** The drawable painted once at its own coordinates into a transparent image. */
    static juce::Image Paint(const juce::Drawable& drawable, int size = 16)
    {
        juce::Image image(juce::Image::ARGB, size, size, true);
        juce::Graphics g(image);
        drawable.draw(g, 1.0f);
        return image;
    }

    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("qel-svg-drawing-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    int files = 0;
};

bool IsRed(juce::Colour c)
{
    return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60 && c.getAlpha() > 200;
}

//==================================================================================================
// References

// A <use> that names itself (the 57-byte drawing ended the process after 61,650 frames), uses
// naming each other, and clip paths drawn inside themselves (through an attribute, a style, a style
// sheet or an ancestor): each is left out and the rest of the drawing draws.
TEST_F(SvgDrawingTest, ReferencesThatComeBackToThemselvesAreLeftOutAndTheRestDraws)
{
    const ImageBytes png = MakeTestPng(4, 4);
    const std::string image = "<image x=\"8\" y=\"8\" width=\"4\" height=\"4\" xlink:href=\"" + DataUrl(png) + "\"/>";
    const std::string clipInside = "<clipPath id=\"c\"><g><rect width=\"8\" height=\"8\" clip-path=\"url(#c)\"/></g></clipPath>";
    struct Case
    {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"a self-use", "<use id=\"u\" xlink:href=\"#u\"/>"},
        {"two uses naming each other", "<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>"},
        {"a self-use inside <defs>", "<defs><use id=\"u\" xlink:href=\"#u\"/></defs><use xlink:href=\"#u\"/>"},
        {"a self-use beside an image", image + "<use id=\"u\" xlink:href=\"#u\"/>"},
        {"a chain that ends in a loop", "<use xlink:href=\"#a\"/><use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>"},
        {"a clip path drawn inside itself", clipInside + "<rect x=\"8\" width=\"8\" height=\"8\" clip-path=\"url(#c)\"/>"},
        {"through a style", "<clipPath id=\"c\"><g><rect width=\"8\" height=\"8\" style=\"clip-path:url(#c)\"/></g></clipPath>"
                            "<rect x=\"8\" width=\"8\" height=\"8\" style=\"fill:blue;clip-path: url(#c)\"/>"},
        {"through a style sheet", "<style>.k{clip-path:url(#c)}</style><clipPath id=\"c\"><g><rect class=\"k\" width=\"8\" "
                                  "height=\"8\"/></g></clipPath><rect class=\"k\" x=\"8\" width=\"8\" height=\"8\"/>"},
        {"inherited from the clip path's parent", "<g clip-path=\"url(#c)\"><clipPath id=\"c\"><g><rect width=\"8\" "
                                                  "height=\"8\"/></g></clipPath><rect x=\"8\" width=\"8\" height=\"8\"/></g>"},
        {"two clip paths drawn inside each other",
         "<clipPath id=\"c\"><g><rect width=\"8\" height=\"8\" clip-path=\"url(#d)\"/></g></clipPath>"
         "<clipPath id=\"d\"><g><rect width=\"8\" height=\"8\" clip-path=\"url(#c)\"/></g></clipPath>"
         "<rect x=\"8\" width=\"8\" height=\"8\" clip-path=\"url(#c)\"/>"},
    };
    for (const Case& c : cases)
    {
        const auto drawable = Load(Svg(c.body + redSquare));
        ASSERT_NE(drawable, nullptr) << c.what;
        const juce::Image painted = Paint(*drawable);
        EXPECT_TRUE(IsRed(painted.getPixelAt(2, 2))) << c.what;
        if (c.body.find("<image") != std::string::npos)
        {
            EXPECT_GT(painted.getPixelAt(9, 9).getAlpha(), 0) << c.what;
        }
    }

    // The 57 bytes alone load as an empty drawing.
    const auto alone = Load("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                            "<use id=\"u\" xlink:href=\"#u\"/></svg>");
    ASSERT_NE(alone, nullptr);
    (void) Paint(*alone);
}

// What the toolkit resolves by id still draws: a <use> of a shape, a gradient fill, a clip path.
TEST_F(SvgDrawingTest, LegitimateReferencesStillDraw)
{
    const auto drawable = Load(Svg(
        "<defs><linearGradient id=\"green\"><stop offset=\"0\" stop-color=\"#00ff00\"/><stop offset=\"1\" "
        "stop-color=\"#00ff00\"/></linearGradient><clipPath id=\"left\"><rect width=\"12\" height=\"16\"/></clipPath>"
        "<rect id=\"square\" width=\"4\" height=\"4\"/></defs>"
        "<use xlink:href=\"#square\" transform=\"translate(8 0)\" fill=\"#0000ff\"/>"
        "<rect y=\"8\" width=\"4\" height=\"4\" fill=\"url(#green)\"/>"
        "<rect x=\"8\" y=\"8\" width=\"8\" height=\"4\" fill=\"#ff0000\" clip-path=\"url(#left)\"/>"));
    ASSERT_NE(drawable, nullptr);
    const juce::Image painted = Paint(*drawable);
    EXPECT_EQ(painted.getPixelAt(10, 2), juce::Colour(0xff0000ff));
    EXPECT_EQ(painted.getPixelAt(2, 10), juce::Colour(0xff00ff00));
    EXPECT_TRUE(IsRed(painted.getPixelAt(10, 10)));
    EXPECT_EQ(painted.getPixelAt(14, 10).getAlpha(), 0) << "clipped away";
}

// A chain of uses, each naming the one before, cost the toolkit N^3 steps (10,000: more than a
// minute): uses nested deeper than the bound are left out before the toolkit sees them.
TEST_F(SvgDrawingTest, AChainOfUsesIsCutAtTheDepthBound)
{
    std::string body = "<rect id=\"u0\" width=\"4\" height=\"4\" fill=\"#ff0000\"/>";
    for (int i = 1; i < 10000; ++i)
        body += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#u" + std::to_string(i - 1) + "\" fill=\"#f00\"/>";
    const auto drawable = Load(Svg(body));
    ASSERT_NE(drawable, nullptr);
    EXPECT_TRUE(IsRed(Paint(*drawable).getPixelAt(2, 2)));
}

//==================================================================================================
// Numbers

// Coordinates, sizes, transforms and path data that are not finite, or that land beyond the
// drawing's range once transformed, overflowed the toolkit's integer bounds (an abort under the
// sanitizers) or held it for ever (a dash shorter than a float step): the shape is left out,
// the rest draws.
TEST_F(SvgDrawingTest, ShapesAtHugeOrNonFiniteNumbersAreLeftOut)
{
    const ImageBytes png = MakeTestPng(4, 4);
    const std::string link = DataUrl(png);
    const char* const bodies[] = {
        "<rect x=\"1e999\" width=\"nan\" height=\"1e38\" transform=\"scale(1e38)\"/>",
        "<circle r=\"1e38\"/>",
        "<path d=\"M1e38 1e38 A1e38 1e38 0 1 1 -1e38 -1e38\"/>",
        "<path d=\"M0 0 a1e-30 1e30 0 1 0 5 0\"/>",
        "<path d=\"m0 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0\"/>",
        "<g transform=\"scale(1e5)\"><g transform=\"scale(1e5)\"><rect width=\"8\" height=\"8\"/></g></g>",
        "<rect width=\"8\" height=\"8\" stroke=\"#000\" stroke-width=\"1e38\"/>",
        "<rect width=\"8\" height=\"8\" transform=\"matrix(1e30 0 0 1e30 0 0) rotate(45)\"/>",
        "<rect width=\"8\" height=\"8\" transform=\"translate(3e38 3e38) translate(3e38 3e38)\"/>",
        "<path d=\"M0 0 L8 8\" stroke=\"#000\" stroke-dasharray=\"1e-30 1e-30\"/>",
        "<path d=\"M0 0 L8 8\" stroke=\"#000\" stroke-dasharray=\"1e-9\"/>",
        "<polygon points=\"0,0 1e38,0 0,1e38\"/>",
        "<line x1=\"0\" y1=\"0\" x2=\"1e30in\" y2=\"1\" stroke=\"#000\"/>",
        "<ellipse cx=\"-1e38\" cy=\"1e38\" rx=\"1e38\" ry=\"1\"/>",
        "<text x=\"1e38\" y=\"1e38\">far</text>",
        "<text transform=\"scale(1e30)\" font-size=\"1e30\">big</text>",
        "<g transform=\"scale(1e30)\"><image width=\"4\" height=\"4\" xlink:href=\"LINK\"/></g>",
        "<image id=\"i\" width=\"4\" height=\"4\" xlink:href=\"LINK\"/><use xlink:href=\"#i\" x=\"1e38\" y=\"1e38\"/>",
        "<rect id=\"s\" width=\"4\" height=\"4\"/><use xlink:href=\"#s\" transform=\"scale(1e38)\"/>",
        "<svg width=\"1e30\" height=\"1e30\" viewBox=\"0 0 1e-30 1e-30\" preserveAspectRatio=\"xMidYMid\"><rect width=\"1\" "
        "height=\"1\"/></svg>",
        "<svg viewBox=\"0 0 1e38 1e38\"><rect width=\"50%\" height=\"50%\"/></svg>",
        "<clipPath id=\"c\"><rect width=\"1e38\" height=\"1e38\"/></clipPath><g transform=\"scale(1e30)\"><rect width=\"1\" "
        "height=\"1\" clip-path=\"url(#c)\"/></g>",
        "<linearGradient id=\"g\" x1=\"1e38\" x2=\"-1e38\" gradientTransform=\"scale(1e38)\"><stop offset=\"0\" "
        "stop-color=\"#00f\"/></linearGradient><rect x=\"8\" width=\"8\" height=\"8\" fill=\"url(#g)\"/>",
    };
    for (const char* body : bodies)
    {
        std::string text = body;
        for (std::size_t at; (at = text.find("LINK")) != std::string::npos;)
            text.replace(at, 4, link);
        const auto drawable = Load(Svg(text + redSquare));
        ASSERT_NE(drawable, nullptr) << body;
        EXPECT_TRUE(IsRed(Paint(*drawable).getPixelAt(2, 2))) << body;
    }
}

//==================================================================================================
// Linked images

/** A volume of image files that are not there: "big.png" (110 MB, its length known),
    "endless.png" (a device: no length, never ends) and "endless<n>.png", and one that is,
    "ramp.png"; every byte read from them is counted. */
class HugeFilesVolume final : public Volume
{
public:
    HugeFilesVolume() : Volume("Huge", Path(), Kind::Container)
    {
        readable = true;
        valid = true;
    }

    void GetChildren(const Path&, std::vector<Path>&) override {}
    Path::Info GetInfo(const Path&) override { return { true, false, true, false }; }
    std::unique_ptr<OutputStream> CreateOutputStream(const Path&, int) override { return nullptr; }
    bool CreateDirectory(const Path&, int) override { return false; }
    bool Delete(const Path&, bool) override { return false; }

    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override
    {
        const std::string name = relative.GetString().ToStdString();
        if (name == "ramp.png")
            return std::make_unique<Stream>(*this, static_cast<std::int64_t>(ramp.size()), ramp.data());
        return std::make_unique<Stream>(*this, name == "big.png" ? std::int64_t { 110 } << 20 : -1, nullptr);
    }

    const ImageBytes ramp = MakeTestPng(4, 4);
    std::atomic<std::int64_t> bytesRead { 0 };

private:
    class Stream final : public InputStream
    {
    public:
        Stream(HugeFilesVolume& owner, std::int64_t length, const std::uint8_t* content)
            : volume(owner), total(length), bytes(content)
        {
        }
        bool SetPosition(std::int64_t p) override { position = p; return true; }
        std::int64_t GetPosition() override { return position; }
        bool IsExhausted() override { return total >= 0 && position >= total; }
        bool Skip(std::int64_t count) override { position += count; return true; }
        std::int64_t GetTotalLength() override { return total; }
        std::int32_t Read(void* buffer, std::int32_t count) override
        {
            if (count <= 0 || IsExhausted())
                return 0;
            const std::int32_t n = total < 0 ? count : static_cast<std::int32_t>(std::min<std::int64_t>(count, total - position));
            if (bytes != nullptr)
                std::memcpy(buffer, bytes + position, static_cast<std::size_t>(n));
            else
                std::memset(buffer, 0x42, static_cast<std::size_t>(n));
            static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
            for (std::int64_t i = position; bytes == nullptr && i < 8 && i < position + n; ++i)
                static_cast<std::uint8_t*>(buffer)[i - position] = signature[i];
            position += n;
            volume.bytesRead += n;
            return n;
        }

    private:
        HugeFilesVolume& volume;
        std::int64_t total;
        const std::uint8_t* bytes;
        std::int64_t position = 0;
    };
};

// 100 links to one 110 MB file read 64 MB each before each was refused: the links of one drawing
// read within one budget, a file known to be larger is not read, and a file linked again is not
// read again (nor decoded again). The drawing's own images still show.
TEST_F(SvgDrawingTest, TheLinksOfOneDrawingReadWithinOneBudget)
{
    auto owned = std::make_unique<HugeFilesVolume>();
    HugeFilesVolume* huge = owned.get();
    std::unique_ptr<Volume> volume = std::move(owned);
    ASSERT_TRUE(VFSHolder::GetInstance().Mount(volume));

    const ImageBytes png = MakeTestPng(4, 4);
    const std::string own = "<image x=\"8\" y=\"8\" width=\"4\" height=\"4\" xlink:href=\"" + DataUrl(png) + "\"/>";
    const auto links = [](const std::string& name, int count, bool numbered) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "<image width=\"4\" height=\"4\" xlink:href=\"$Huge/" + name + (numbered ? std::to_string(i) : "") + ".png\"/>";
        return text;
    };
    struct Case
    {
        const char* what;
        std::string body;
        std::int64_t mostBytes;
    };
    const Case cases[] = {
        {"100 links to one file known to be 110 MB", links("big", 100, false), 0},
        {"100 links to one endless file", links("endless", 100, false), (std::int64_t { 64 } << 20) + 1},
        {"100 links to 100 endless files", links("endless", 100, true), (std::int64_t { 64 } << 20) + 1},
        {"100 links to one image", links("ramp", 100, false), static_cast<std::int64_t>(huge->ramp.size())},
    };
    for (const Case& c : cases)
    {
        huge->bytesRead = 0;
        const auto drawable = Load(Svg(c.body + own + redSquare));
        ASSERT_NE(drawable, nullptr) << c.what;
        EXPECT_LE(huge->bytesRead.load(), c.mostBytes) << c.what;
        const juce::Image painted = Paint(*drawable);
        EXPECT_TRUE(IsRed(painted.getPixelAt(2, 2))) << c.what;
        EXPECT_GT(painted.getPixelAt(9, 9).getAlpha(), 0) << c.what;
    }
}

// The images of a drawable, in the order it draws them.
void DrawnImages(const juce::Component& drawable, std::vector<juce::Image>& images)
{
    if (const auto* image = dynamic_cast<const juce::DrawableImage*>(&drawable))
        images.push_back(image->getImage());
    for (const juce::Component* child : drawable.getChildren())
        DrawnImages(*child, images);
}

// Each linked image was decoded, written again as PNG and decoded again by the toolkit: the
// drawing now holds the decoded pixels, placed and scaled as the toolkit places the images it
// decodes itself (x, y, width, height, preserveAspectRatio, the element's and its parents'
// transforms, a nested viewport, uses of it), pixel for pixel.
TEST_F(SvgDrawingTest, LinkedImagesArePlacedAsTheToolkitPlacesThem)
{
    const ImageBytes png = MakeTestPng(8, 8);
    ASSERT_TRUE(folder.getChildFile("ramp.png").replaceWithData(png.data(), png.size()));
    std::string body;
    for (int i = 0; i < 10; ++i)
        body += "<image width=\"8\" height=\"8\" xlink:href=\"LINK\"/>";
    body += "<g transform=\"translate(8 0) rotate(10)\"><image id=\"half\" x=\"1\" y=\"0.5\" width=\"4\" height=\"5\" "
            "transform=\"scale(1.5 1)\" xlink:href=\"LINK\"/></g>"
            "<use id=\"used\" xlink:href=\"#half\" x=\"2\" y=\"9\" transform=\"scale(3)\"/>"
            "<g transform=\"translate(-1 1)\"><use xlink:href=\"#used\" x=\"1\" y=\"2\" transform=\"skewX(20)\"/></g>"
            "<image x=\"0\" y=\"8\" width=\"8\" height=\"4\" preserveAspectRatio=\"xMinYMin slice\" xlink:href=\"LINK\"/>"
            "<svg width=\"8\" height=\"6\" viewBox=\"0 0 16 8\" preserveAspectRatio=\"xMaxYMid\"><image x=\"2\" y=\"1\" "
            "width=\"9\" height=\"7\" xlink:href=\"LINK\"/></svg>";
    const auto withLinks = [&](const std::string& link) {
        std::string text = Svg(body);
        for (std::size_t at; (at = text.find("LINK")) != std::string::npos;)
            text.replace(at, 4, link);
        return text;
    };
    const auto drawable = Load(withLinks("ramp.png"));
    ASSERT_NE(drawable, nullptr);
    std::vector<juce::Image> images;
    DrawnImages(*drawable, images);
    ASSERT_EQ(images.size(), 15u);

    // The toolkit's own reading of the same drawing, the PNG embedded (a whole file, which its
    // decoder reads as ours does), copied as the cache copies its drawings.
    const auto xml = juce::parseXML(juce::String(withLinks(DataUrl(png))));
    ASSERT_NE(xml, nullptr);
    const auto read = juce::Drawable::createFromSVG(*xml);
    ASSERT_NE(read, nullptr);
    const auto theirs = read->createCopy();
    const auto paint = [](const juce::Drawable& d) {
        juce::Image image(juce::Image::ARGB, 96, 96, true);
        juce::Graphics g(image);
        d.draw(g, 1.0f, juce::AffineTransform::scale(4.0f));
        return image;
    };
    const juce::Image ours = paint(*drawable);
    const juce::Image expected = paint(*theirs);
    int differing = 0;
    int drawn = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
        {
            differing += ours.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
            drawn += expected.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(drawn, 1000);
}

} // namespace
} // namespace qel::test
