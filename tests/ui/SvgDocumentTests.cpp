// Drawings as editors write them reach the toolkit as text from outside: a DOCTYPE with its
// entities, a byte-order mark, instructions in the text and deep groups load and paint, while the
// bounds of outside text (entity expansion, nesting, attributes) still refuse.

#include <gtest/gtest.h>

#include <string>

#include "foundation/OutsideXml.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/UiResources.h"

namespace qel::test
{
namespace
{

class SvgDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MountNativeRootOnce();
        ASSERT_TRUE(folder.createDirectory());
        DrawableCache::Clear();
    }

    void TearDown() override
    {
        DrawableCache::Clear();
        (void) folder.deleteRecursively();
    }

    // The drawing of the SVG text, loaded through the cache as any resource is.
    std::unique_ptr<juce::Drawable> Load(const std::string& text, const char* name)
    {
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(text.data(), text.size()));
        return DrawableCache::Get(String(file.getFullPathName().toRawUTF8()));
    }

    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("qel-svg-documents-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
};

// The colour at the middle of the drawing, painted once into 16 x 16 pixels.
juce::Colour SvgPaintedMiddle(juce::Drawable& drawable)
{
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    {
        juce::Graphics g(image);
        drawable.drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);
    }
    return image.getPixelAt(8, 8);
}

std::string SvgGroups(int depth, const std::string& inside)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<g>";
    text += inside;
    for (int i = 0; i < depth; ++i)
        text += "</g>";
    return text;
}

const std::string svgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">";
const std::string svgRed = "<rect width=\"16\" height=\"16\" fill=\"#ff0000\"/>";

TEST_F(SvgDocumentTest, DrawingsAsEditorsWriteThemLoadAndPaint)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        { "entities.svg",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Generator: a vector editor -->\n"
          "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
          "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n\t<!ENTITY st0 \"fill:#FF0000;\">\n]>\n"
          "<svg xmlns=\"&ns_svg;\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
          "<rect width=\"16\" height=\"16\" style=\"&st0;\"/></svg>" },
        { "mark.svg", "\xEF\xBB\xBF" + svgOpen + svgRed + "</svg>" },
        { "instruction.svg", svgOpen + "<text>a<?x y?>b</text>" + svgRed + "</svg>" },
        { "groups-99.svg", svgOpen + SvgGroups(99, svgRed) + "</svg>" },
        { "groups-255.svg", svgOpen + SvgGroups(OutsideXmlLimits::nestingDepth - 1, svgRed) + "</svg>" },
    };
    for (const Case& c : cases)
    {
        const auto drawable = Load(c.text, c.name);
        EXPECT_NE(drawable, nullptr) << c.name;
        if (drawable != nullptr)
        {
            EXPECT_EQ(SvgPaintedMiddle(*drawable), juce::Colour(0xffff0000)) << c.name;
        }
    }
}

TEST_F(SvgDocumentTest, TheBoundsOfOutsideTextStillRefuse)
{
    std::string laughs = "<!DOCTYPE svg [<!ENTITY l0 \"#ff0000\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string uses;
            for (int j = 0; j < 10; ++j)
                uses += "&l" + std::to_string(i - 1) + ";";
            return uses;
        }() + "\">";
    laughs += "]>" + svgOpen + "<rect width=\"16\" height=\"16\" fill=\"&l9;\"/></svg>";

    // One element with 100,000 attributes (1.2 MB): tinyxml2's check of each name against all
    // before it held the loader for more than a minute.
    std::string flood = "<rect width=\"16\" height=\"16\" fill=\"#ff0000\"";
    for (int i = 0; i < 100000; ++i)
        flood += " a" + std::to_string(i) + "=\"\"";
    flood += "/>";

    const std::pair<const char*, std::string> cases[] = {
        { "laughs.svg", laughs },
        { "groups.svg", svgOpen + SvgGroups(OutsideXmlLimits::nestingDepth, svgRed) + "</svg>" },
        { "flood.svg", svgOpen + flood + "</svg>" },
        { "flood-1025.svg", svgOpen + "<rect" + [] {
              std::string attributes;
              for (int i = 0; i < OutsideXmlLimits::attributesPerElement + 1; ++i)
                  attributes += " a" + std::to_string(i) + "=\"\"";
              return attributes;
          }() + "/></svg>" },
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(Load(text, name), nullptr) << name;
}

} // namespace
} // namespace qel::test
