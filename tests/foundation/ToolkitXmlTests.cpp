#include <gtest/gtest.h>

#include <string>

#include "foundation/OutsideXml.h"
#include "foundation/ToolkitXml.h"

namespace
{

std::unique_ptr<juce::XmlElement> Parse(const std::string& text)
{
    return qel::ParseXmlForToolkit(text.data(), text.size());
}

// Text the toolkit's own reader never returns from (an unclosed processing instruction inside a
// tag), text that is no XML, and XML too deeply nested: none reaches the toolkit.
TEST(ToolkitXml, TextThatIsNotWellFormedIsRefused)
{
    const std::string deep = std::string(100000, '<') + "a/>";
    std::string nested;
    for (int i = 0; i < 5000; ++i)
        nested += "<a>";
    const std::string refused[] = {
        "<svg><rect width=\"1\" h<?<svg xxml?>?\"/><imfs>><imfs><image id=\"i\" width=\"hre/></svg>",
        "<svg width=\"8\"><rect width=\"8\"",
        "",
        "just text",
        deep,
        nested,
    };
    for (const std::string& text : refused)
    {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_EQ(Parse(text), nullptr);
    }
    EXPECT_EQ(qel::ParseXmlForToolkit(nullptr, 0), nullptr);

    // Past the bounds of text from outside, with the reason.
    std::string flood = "<Folders><Folder";
    for (int i = 0; i <= qel::OutsideXmlLimits::attributesPerElement; ++i)
        flood += " a" + std::to_string(i) + "=\"\"";
    flood += "/></Folders>";
    std::string message;
    EXPECT_EQ(qel::ParseXmlForToolkit(flood.data(), flood.size(), &message), nullptr);
    EXPECT_EQ(message, "An element has more than 1024 attributes (the limit for one element)");
}

// Well-formed text arrives whole: names, attributes, entities, text, comments and the declaration.
TEST(ToolkitXml, WellFormedTextArrivesWhole)
{
    const auto root = Parse("<?xml version=\"1.0\"?><!-- note --><Folders><Folder Name=\"a &amp; b\" Path=\"/x/&lt;y&gt;\"/>"
                            "<DiskImage Name=\"d\">t&#233;xt</DiskImage></Folders>");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->hasTagName("Folders"));
    ASSERT_EQ(root->getNumChildElements(), 2);
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("Name"), "a & b");
    EXPECT_EQ(root->getChildElement(0)->getStringAttribute("Path"), "/x/<y>");
    EXPECT_EQ(root->getChildElement(1)->getAllSubText(), juce::String::fromUTF8("t\xc3\xa9xt"));

    // A byte-order mark, DOCTYPE entities and an instruction in the text, as XML reads them.
    const auto marked = Parse("\xEF\xBB\xBF<!DOCTYPE Folders [<!ENTITY home \"/home/&quot;me&quot;\">]>"
                              "<Folders><Folder Path=\"&home;\">a<?x y?>b</Folder></Folders>");
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->getChildElement(0)->getStringAttribute("Path"), "/home/\"me\"");
    EXPECT_EQ(marked->getChildElement(0)->getAllSubText(), "ab");

    // Text runs on across comments; CDATA is a text of its own; whitespace alone is no text.
    const auto texts = Parse("<a> <b/>x<!-- c -->y<![CDATA[ ]]>\n</a>");
    ASSERT_NE(texts, nullptr);
    ASSERT_EQ(texts->getNumChildElements(), 3);
    EXPECT_TRUE(texts->getChildElement(0)->hasTagName("b"));
    EXPECT_EQ(texts->getChildElement(1)->getText(), "xy");
    EXPECT_EQ(texts->getChildElement(2)->getText(), " ");

    // A value of many references: the toolkit's reader copied the value again for each one.
    std::string references = "<a v=\"";
    for (int i = 0; i < 200000; ++i)
        references += "&amp;";
    references += "\"/>";
    const auto many = Parse(references);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->getStringAttribute("v").length(), 200000);
}

} // namespace
