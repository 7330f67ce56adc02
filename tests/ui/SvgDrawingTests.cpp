// SVG drawings as the UI loads them (DrawableCache::Get), each painted once: references the
// toolkit's reader follows are resolved or refused (no cycle, a bounded depth and expansion),
// numbers that would overflow its integer bounds never reach it, and linked images are decoded
// once, read within one budget per drawing and handed to the drawing as pixels.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ToolkitXml.h"
#include "support/TestImages.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/SvgDrawingCheck.h"
#include "ui/widgets/SvgNumbers.h"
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

/** What the check reports for that SVG text, with its messages in one string. */
struct Checked
{
    SvgDrawingCheck::Report report;
    std::string messages;
};

Checked Check(const std::string& text)
{
    const auto xml = ParseXmlForToolkit(text.data(), text.size());
    EXPECT_NE(xml, nullptr);
    if (xml == nullptr)
        return {};
    Checked checked {SvgDrawingCheck::Run(*xml), {}};
    for (const String& message : checked.report.messages)
        checked.messages += message.ToStdString() + "\n";
    return checked;
}

/** How the toolkit draws the SVG text itself, and how the cache's drawable draws: painted at four
    times their size into size x size images, the count of pixels that differ and of pixels the
    toolkit's drawing covers. */
struct Comparison
{
    int differing = -1;
    int drawn = 0;
};

Comparison CompareWithToolkit(const juce::Drawable& ours, const std::string& text, int size)
{
    const auto xml = juce::parseXML(juce::String(text));
    const auto read = xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
    if (read == nullptr)
        return {};
    // Copied, as the cache copies its drawings (a copy lays its parts out again).
    const auto theirs = read->createCopy();
    const auto paint = [size](const juce::Drawable& d) {
        juce::Image image(juce::Image::ARGB, size, size, true);
        juce::Graphics g(image);
        d.draw(g, 1.0f, juce::AffineTransform::scale(4.0f));
        return image;
    };
    const juce::Image mine = paint(ours);
    const juce::Image expected = paint(*theirs);
    Comparison comparison {0, 0};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            comparison.differing += mine.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
            comparison.drawn += expected.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        }
    return comparison;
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
    const char* const loops = "comes back to itself";
    const char* const drawnInside = "is drawn inside itself";
    struct Case
    {
        const char* what;
        std::string body;
        const char* says;
    };
    const Case cases[] = {
        {"a self-use", "<use id=\"u\" xlink:href=\"#u\"/>", loops},
        {"two uses naming each other", "<use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>", loops},
        {"a self-use inside <defs>", "<defs><use id=\"u\" xlink:href=\"#u\"/></defs><use xlink:href=\"#u\"/>", loops},
        {"a self-use beside an image", image + "<use id=\"u\" xlink:href=\"#u\"/>", loops},
        {"a chain that ends in a loop",
         "<use xlink:href=\"#a\"/><use id=\"a\" xlink:href=\"#b\"/><use id=\"b\" xlink:href=\"#a\"/>", loops},
        {"a clip path drawn inside itself", clipInside + "<rect x=\"8\" width=\"8\" height=\"8\" clip-path=\"url(#c)\"/>",
         drawnInside},
        {"through a style",
         "<clipPath id=\"c\"><g><rect width=\"8\" height=\"8\" style=\"clip-path:url(#c)\"/></g></clipPath>"
         "<rect x=\"8\" width=\"8\" height=\"8\" style=\"fill:blue;clip-path: url(#c)\"/>",
         drawnInside},
        {"through a style sheet",
         "<style>.k{clip-path:url(#c)}</style><clipPath id=\"c\"><g><rect class=\"k\" width=\"8\" "
         "height=\"8\"/></g></clipPath><rect class=\"k\" x=\"8\" width=\"8\" height=\"8\"/>",
         drawnInside},
        {"inherited from the clip path's parent",
         "<g clip-path=\"url(#c)\"><clipPath id=\"c\"><g><rect width=\"8\" height=\"8\"/></g></clipPath><rect x=\"8\" "
         "width=\"8\" height=\"8\"/></g>",
         drawnInside},
        {"two clip paths drawn inside each other",
         "<clipPath id=\"c\"><g><rect width=\"8\" height=\"8\" clip-path=\"url(#d)\"/></g></clipPath>"
         "<clipPath id=\"d\"><g><rect width=\"8\" height=\"8\" clip-path=\"url(#c)\"/></g></clipPath>"
         "<rect x=\"8\" width=\"8\" height=\"8\" clip-path=\"url(#c)\"/>",
         drawnInside},
    };
    for (const Case& c : cases)
    {
        const Checked checked = Check(Svg(c.body + redSquare));
        EXPECT_FALSE(checked.report.refused) << c.what;
        EXPECT_GE(checked.report.refusedReferences, 1) << c.what;
        EXPECT_NE(checked.messages.find(c.says), std::string::npos) << c.what << ": " << checked.messages;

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

// What the check writes for the reader (every style it reads on the element it reads it from,
// every transform as a plain matrix, shapes and references within range) draws as the toolkit
// draws the drawing as written, pixel for pixel: style sheets (several rules for a class, one
// lacking a property), style lists, styles taken from parents, transforms of every form, uses,
// gradients that take their stops from another, clip paths, nested viewports, dashes, text.
TEST_F(SvgDrawingTest, WhatTheCheckWritesDrawsAsTheToolkitDrawsTheDrawing)
{
    const std::string text = Svg(
        "<style>.a{fill:#2080f0;stroke:#000}.b{stroke-width:2}.a{opacity:0.5}.g rect{fill:red}</style>"
        "<defs><linearGradient id=\"base\"><stop offset=\"0\" style=\"stop-color:#ff0\"/><stop offset=\"1\" "
        "stop-color=\"#0f0\" stop-opacity=\"0.5\"/></linearGradient>"
        "<linearGradient id=\"ramp\" xlink:href=\"#base\" x1=\"0\" x2=\"1\" gradientTransform=\"rotate(30, 0.5, 0.5)\"/>"
        "<radialGradient id=\"spot\" cx=\"50%\" cy=\"50%\" r=\"50%\"><stop offset=\"0.2\" stop-color=\"#f0f\"/>"
        "<stop offset=\"100%\" stop-color=\"#00f\"/></radialGradient>"
        "<clipPath id=\"round\"><circle cx=\"12\" cy=\"4\" r=\"3.5\"/></clipPath>"
        "<path id=\"wave\" d=\"M0 2 q2 -3 4 0 t4 0 a2 1.5 20 1 1 -4 3 z\"/></defs>"
        "<rect class=\"a\" x=\"0.5\" y=\"0.5\" width=\"5\" height=\"3\"/>"
        "<rect class=\"b\" x=\"9\" width=\"6\" height=\"7\" fill=\"url(#spot)\" clip-path=\"url(#round)\" stroke=\"#fff\"/>"
        "<g style=\"fill:#804020;stroke:#fff\" stroke-width=\"0.5\" transform=\"translate(1,9) scale(0.8) skewX(10)\">"
        "<polygon points=\"0,0 6,0 3,5\"/><polyline points=\"7 0 9 4 11 0\" fill=\"none\" stroke-dasharray=\"1 0.5\"/>"
        "<use xlink:href=\"#wave\" transform=\"rotate(-15 4 2) translate(6 1)\" style=\"fill:url(#ramp)\"/></g>"
        "<svg x=\"10\" width=\"6\" height=\"6\" viewBox=\"0 0 12 12\" preserveAspectRatio=\"xMidYMid slice\">"
        "<ellipse cx=\"6\" cy=\"14\" rx=\"5\" ry=\"2\" fill=\"#0a0\" transform=\"matrix(1 0.2 0 1 0 0)\"/></svg>"
        "<line x1=\"0\" y1=\"15\" x2=\"16\" y2=\"12\" stroke=\"#c00\" stroke-width=\"1.5\" stroke-linecap=\"round\"/>"
        "<text x=\"3\" y=\"8\" font-size=\"5\" fill=\"#333\" transform=\"rotate(5)\">Ab<tspan dx=\"1\" fill=\"#a00\">c</tspan></text>");
    const auto drawable = Load(text);
    ASSERT_NE(drawable, nullptr);
    const Checked checked = Check(text);
    EXPECT_TRUE(checked.report.messages.empty()) << checked.messages;

    const Comparison comparison = CompareWithToolkit(*drawable, text, 64);
    EXPECT_EQ(comparison.differing, 0);
    EXPECT_GT(comparison.drawn, 1500);
}

// Digits the toolkit's number readers take into an int that overflows are written as the largest
// they take; other text stays as it is.
TEST(SvgNumbersTest, NumbersTheReaderWouldOverflowOnAreTamed)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1e99999999999", "1e9999"},
        {"M0 0 L3.5E-000000123456789 2", "M0 0 L3.5E-9999 2"},
        {"rgb(99999999999, 0, 0)", "rgb(999999999, 0, 0)"},
        {"3.14159265358979323846 1e+0009 e12345678901", "3.14159265358979323846 1e+0009 e999999999"},
        {"url(#u12345678901) #123456789012", "url(#u12345678901) #123456789012"},
        {"fill:rgb(1234567890,0,0);stroke:url(#g12345678901)", "fill:rgb(999999999,0,0);stroke:url(#g12345678901)"},
        {"0000000000001 12345", "0000000000001 12345"},
        {"translate(1e5 2e-12)", "translate(1e5 2e-12)"},
    };
    for (const auto& [text, tamed] : cases)
        EXPECT_EQ(SvgNumbers::Tame(text), juce::String(tamed)) << text;

    // An attribute of entity text runs to a megabyte: tamed whole, letters outside ASCII kept (it
    // was built one character at a time, copying the text so far each time: minutes, gigabytes).
    std::string longText, longTamed;
    for (int i = 0; i < 40000; ++i)
    {
        longText += "#204060 1e99999 \xc3\xa9 ";
        longTamed += "#204060 1e9999 \xc3\xa9 ";
    }
    EXPECT_EQ(SvgNumbers::Tame(juce::String::fromUTF8(longText.c_str())), juce::String::fromUTF8(longTamed.c_str()));
}

// The check computes each transform list as the toolkit's reader does, and writes it back as a
// plain matrix: a rectangle under each list lands where the reader puts it (the lists include
// forms it reads oddly: a function after a comma, one without its ')', a name without a '(').
TEST(SvgNumbersTest, TransformListsComposeAsTheReaderComposesThem)
{
    const char* const lists[] = {
        "translate(3 4)", "translate(3,4) rotate(30)", "rotate(30 2 1) scale(2 0.5)", "scale(1.5)",
        "skewX(20) skewY(-10)", "matrix(1 0.5 -0.25 1 3 -2)", "translate(1 2), scale(3)", "scale(2) translate(1",
        "(lesca1e5)", "scale", "rotate(1e999)", "  translate ( 1 , 2 )  scale(3 4)", ")))translate(1 1)",
    };
    for (const char* list : lists)
    {
        const juce::String svg = juce::String("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"1\" y=\"2\" width=\"3\" "
                                              "height=\"5\" transform=\"")
                               + list + "\"/></svg>";
        const auto xml = juce::parseXML(svg);
        ASSERT_NE(xml, nullptr) << list;
        const auto drawn = juce::Drawable::createFromSVG(*xml);
        ASSERT_NE(drawn, nullptr) << list;
        const auto* shape = dynamic_cast<const juce::DrawablePath*>(drawn->getChildComponent(0));
        ASSERT_NE(shape, nullptr) << list;
        juce::Path expected;
        expected.addRectangle(1.0f, 2.0f, 3.0f, 5.0f);
        expected.applyTransform(SvgNumbers::Transform(SvgNumbers::Write(SvgNumbers::Transform(list))));
        const juce::Rectangle<float> theirs = shape->getPath().getBounds();
        const juce::Rectangle<float> ours = expected.getBounds();
        EXPECT_NEAR(ours.getX(), theirs.getX(), 1.0e-4f) << list;
        EXPECT_NEAR(ours.getY(), theirs.getY(), 1.0e-4f) << list;
        EXPECT_NEAR(ours.getRight(), theirs.getRight(), 1.0e-4f) << list;
        EXPECT_NEAR(ours.getBottom(), theirs.getBottom(), 1.0e-4f) << list;
    }
}

// A chain of uses, each naming the one before, cost the toolkit N^3 steps (10,000: more than a
// minute): uses nested deeper than the bound are left out before the toolkit sees them.
TEST_F(SvgDrawingTest, AChainOfUsesIsCutAtTheDepthBound)
{
    std::string body = "<rect id=\"u0\" width=\"4\" height=\"4\" fill=\"#ff0000\"/>";
    for (int i = 1; i < 10000; ++i)
        body += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#u" + std::to_string(i - 1) + "\" fill=\"#f00\"/>";
    const Checked checked = Check(Svg(body));
    EXPECT_EQ(checked.report.refusedReferences, 10000 - 1 - SvgDrawingCheck::maxReferenceDepth);
    EXPECT_NE(checked.messages.find("links through more than 8 elements: left out (and 9990 more)"), std::string::npos)
        << checked.messages;
    // The uses kept draw the square, each finding its chain in at most 8 steps of at most 9
    // elements; the others cost the reader one look each.
    EXPECT_EQ(checked.report.elements, 1 + 1 + SvgDrawingCheck::maxReferenceDepth);
    EXPECT_LE(checked.report.lookupWork, 10000 + 8 * 8 * 9);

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
    const char* const beyond = "lies beyond 1000000 units";
    const char* const drawsBeyond = "draws its link or clip path beyond 1000000 units";
    const char* const dashes = "would make more than 100000 dashes";
    struct Case
    {
        const char* body;
        const char* says;
    };
    const Case cases[] = {
        {"<rect x=\"1e999\" width=\"nan\" height=\"1e38\" transform=\"scale(1e38)\"/>", beyond},
        {"<circle r=\"1e38\"/>", beyond},
        {"<path d=\"M1e38 1e38 A1e38 1e38 0 1 1 -1e38 -1e38\"/>", beyond},
        {"<path d=\"M0 0 a1e-30 1e30 0 1 0 5 0\"/>", beyond},
        {"<path d=\"m0 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0 l3e37 0\"/>", beyond},
        {"<g transform=\"scale(1e5)\"><g transform=\"scale(1e5)\"><rect width=\"8\" height=\"8\"/></g></g>", beyond},
        {"<rect width=\"8\" height=\"8\" stroke=\"#000\" stroke-width=\"1e38\"/>", beyond},
        {"<rect width=\"8\" height=\"8\" transform=\"matrix(1e30 0 0 1e30 0 0) rotate(45)\"/>", beyond},
        {"<rect width=\"8\" height=\"8\" transform=\"translate(3e38 3e38) translate(3e38 3e38)\"/>", beyond},
        {"<polygon points=\"0,0 1e38,0 0,1e38\"/>", beyond},
        {"<line x1=\"0\" y1=\"0\" x2=\"1e30in\" y2=\"1\" stroke=\"#000\"/>", beyond},
        {"<ellipse cx=\"-1e38\" cy=\"1e38\" rx=\"1e38\" ry=\"1\"/>", beyond},
        {"<text x=\"1e38\" y=\"1e38\">far</text>", beyond},
        {"<text transform=\"scale(1e30)\" font-size=\"1e30\">big</text>", beyond},
        {"<g transform=\"scale(1e30)\"><image width=\"4\" height=\"4\" xlink:href=\"LINK\"/></g>", beyond},
        {"<svg width=\"1e30\" height=\"1e30\" viewBox=\"0 0 1e-30 1e-30\" preserveAspectRatio=\"xMidYMid\"><rect width=\"1\" "
         "height=\"1\"/></svg>",
         beyond},
        {"<svg viewBox=\"0 0 1e38 1e38\"><rect width=\"50%\" height=\"50%\"/></svg>", beyond},
        {"<image id=\"i\" width=\"4\" height=\"4\" xlink:href=\"LINK\"/><use xlink:href=\"#i\" x=\"1e38\" y=\"1e38\"/>", drawsBeyond},
        {"<rect id=\"s\" width=\"4\" height=\"4\"/><use xlink:href=\"#s\" transform=\"scale(1e38)\"/>", drawsBeyond},
        {"<clipPath id=\"c\"><rect width=\"1e38\" height=\"1e38\"/></clipPath><g transform=\"scale(1e30)\"><rect width=\"1e-30\" "
         "height=\"1e-30\" clip-path=\"url(#c)\"/></g>",
         drawsBeyond},
        {"<path d=\"M0 0 L8 8\" stroke=\"#000\" stroke-dasharray=\"1e-30 1e-30\"/>", dashes},
        {"<path d=\"M0 0 L8 8\" stroke=\"#000\" stroke-dasharray=\"1e-9\"/>", dashes},
        // Numbers the toolkit's readers overflow an int on (an abort under the sanitizers), read as
        // the largest they can take.
        {"<rect x=\"1e99999999999\" width=\"1e-0000000000000000009999999999\" height=\"4\" "
         "style=\"stroke:rgb(99999999999,0,0);stroke-width:1e-30000000000000\"/>",
         ""},
        {"<style>.n{fill:rgb(0,99999999999,0);stroke-dasharray:5e-300000000000 1}</style><rect class=\"n\" width=\"4\" "
         "height=\"4\" stroke=\"red\"/><path d=\"M0 0 L1e3000000000000 1\"/>",
         ""},
        // Clamped without a word: a gradient's points and transform only paint.
        {"<linearGradient id=\"g\" x1=\"1e38\" x2=\"-1e38\" gradientTransform=\"scale(1e38)\"><stop offset=\"0\" "
         "stop-color=\"#00f\"/></linearGradient><rect x=\"8\" width=\"8\" height=\"8\" fill=\"url(#g)\"/>",
         ""},
    };
    for (const Case& c : cases)
    {
        std::string text = c.body;
        for (std::size_t at; (at = text.find("LINK")) != std::string::npos;)
            text.replace(at, 4, link);
        text = Svg(text + redSquare);
        const Checked checked = Check(text);
        EXPECT_FALSE(checked.report.refused) << c.body;
        EXPECT_NE(checked.messages.find(c.says), std::string::npos) << c.body << ": " << checked.messages;

        const auto drawable = Load(text);
        ASSERT_NE(drawable, nullptr) << c.body;
        EXPECT_TRUE(IsRed(Paint(*drawable).getPixelAt(2, 2))) << c.body;
    }
}

// The toolkit builds every element again wherever a <use> or a clip path draws it, and looks
// each reference up by walking the document: a drawing that would hold more than the bounds is
// refused, found early (a clip path of four drawn eight deep would make 65,536 elements).
TEST_F(SvgDrawingTest, ADrawingBeyondItsBoundsIsRefused)
{
    const ImageBytes png = MakeTestPng(2, 2);
    const auto repeat = [](const std::string& text, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += text;
        return all;
    };
    std::string nested;
    for (int level = 0; level < 8; ++level)
        nested += "<clipPath id=\"c" + std::to_string(level) + "\">"
                + repeat("<g><rect width=\"1\" height=\"1\" clip-path=\"url(#c" + std::to_string(level + 1) + ")\"/></g>", 4)
                + "</clipPath>";
    nested += "<clipPath id=\"c8\"><rect width=\"1\" height=\"1\"/></clipPath><rect width=\"1\" height=\"1\" clip-path=\"url(#c0)\"/>";
    const std::string clip64 = "<clipPath id=\"c\">" + repeat("<rect width=\"1\" height=\"1\"/>", 64) + "</clipPath>";
    const std::string image = "<image id=\"i\" width=\"2\" height=\"2\" xlink:href=\"" + DataUrl(png) + "\"/>";
    struct Case
    {
        const char* what;
        std::string body;
        const char* says; // empty: the drawing loads
    };
    const Case cases[] = {
        {"a clip path of 64 drawn 65 times", clip64 + repeat("<rect width=\"1\" height=\"1\" clip-path=\"url(#c)\"/>", 65),
         "more than 4096 elements"},
        {"a clip path of 64 drawn 62 times", clip64 + repeat("<rect width=\"1\" height=\"1\" clip-path=\"url(#c)\"/>", 62), ""},
        {"clip paths of four nested eight deep", nested, "more than 4096 elements"},
        {"an image used 128 times", "<defs>" + image + "</defs>" + repeat("<use xlink:href=\"#i\"/>", 128), ""},
        {"an image used 129 times", "<defs>" + image + "</defs>" + repeat("<use xlink:href=\"#i\"/>", 129), "more than 128 images"},
        {"3000 fills naming an id the drawing lacks", repeat("<rect width=\"1\" height=\"1\" fill=\"url(#none)\"/>", 3000),
         "it would make the reader go through more than 4194304 elements"},
        {"a clip path of 2000 empty elements drawn 2100 times",
         "<clipPath id=\"c\">" + repeat("<desc/>", 2000) + "</clipPath>"
             + repeat("<rect width=\"1\" height=\"1\" clip-path=\"url(#c)\"/>", 2100),
         "it would make the reader go through more than 4194304 elements"},
        {"1000 fills naming a gradient at the end",
         repeat("<rect width=\"1\" height=\"1\" fill=\"url(#g)\"/>", 1000) + "<linearGradient id=\"g\"/>", ""},
        {"a view box beyond the range", "<svg viewBox=\"0 0 1e30 1e30\"/>", ""},
    };
    for (const Case& c : cases)
    {
        const std::string text = Svg(c.body + redSquare);
        const Checked checked = Check(text);
        const bool refused = c.says[0] != 0;
        EXPECT_EQ(checked.report.refused, refused) << c.what << ": " << checked.messages;
        EXPECT_LE(checked.report.elements, SvgDrawingCheck::maxElements + 1) << c.what;
        EXPECT_LE(checked.report.images, SvgDrawingCheck::maxImages + 1) << c.what;
        if (refused)
        {
            EXPECT_NE(checked.messages.find(std::string("SVG drawing refused: ") + c.says), std::string::npos) << c.what;
        }
        const auto drawable = Load(text);
        EXPECT_EQ(drawable == nullptr, refused) << c.what;
        if (drawable != nullptr)
        {
            EXPECT_TRUE(IsRed(Paint(*drawable).getPixelAt(0, 0))) << c.what;
        }
    }

    // Each fill sorts its gradient's stops in one by one (5,000 stops and 50 fills held the
    // reader a second): the stops beyond the bound are left out, the first still paint.
    std::string stops = "<linearGradient id=\"many\">";
    for (int i = 0; i < 1000; ++i)
        stops += "<stop offset=\"" + std::to_string(i / 1000.0) + "\" stop-color=\"" + (i < 64 ? "#0000ff" : "#00ff00") + "\"/>";
    stops += "</linearGradient>" + repeat("<rect width=\"16\" height=\"16\" fill=\"url(#many)\"/>", 10);
    const Checked many = Check(Svg(stops));
    EXPECT_NE(many.messages.find("holds more than 64 colour stops: the rest left out"), std::string::npos) << many.messages;
    const auto gradient = Load(Svg(stops));
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(Paint(*gradient).getPixelAt(15, 8), juce::Colour(0xff0000ff));

    // The drawing's own size and view box (its content area) lie within the range too.
    for (const char* root : {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1e30\" height=\"8\"/>",
                             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-1e30 0 8 8\"/>"})
    {
        const Checked checked = Check(root);
        EXPECT_TRUE(checked.report.refused) << root;
        EXPECT_NE(checked.messages.find("its size or view box lies beyond"), std::string::npos) << root;
        EXPECT_EQ(Load(root), nullptr) << root;
    }

    // Nesting the toolkit's recursion follows: the document's own (built here, beyond what the XML
    // reader takes), and what a clip path adds where it is drawn.
    juce::XmlElement deep("svg");
    juce::XmlElement* at = &deep;
    for (int i = 0; i < SvgDrawingCheck::maxNesting + 1; ++i)
        at = at->createNewChildElement("g");
    EXPECT_TRUE(SvgDrawingCheck::Run(deep).refused);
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
    ASSERT_EQ(ImagesOf(*drawable).size(), 15u);

    // The toolkit's own reading of the same drawing, the PNG embedded (a whole file, which its
    // decoder reads as ours does).
    const Comparison comparison = CompareWithToolkit(*drawable, withLinks(DataUrl(png)), 96);
    EXPECT_EQ(comparison.differing, 0);
    EXPECT_GT(comparison.drawn, 1000);
}

} // namespace
} // namespace qel::test
