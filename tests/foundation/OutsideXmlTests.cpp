// Text from outside passes one bounded scan before tinyxml2 reads it: what it lets through reads
// as it would have (with a byte-order mark, DOCTYPE entities and processing instructions handled
// as XML says), and what it refuses names the bound.

#include <gtest/gtest.h>

#include <string>

#include "foundation/OutsideXml.h"

namespace
{

using qel::OutsideXmlLimits;

qel::OutsideXmlResult OutsideParse(tinyxml2::XMLDocument& document, const std::string& text)
{
    return qel::ParseOutsideXml(document, text.data(), text.size());
}

std::string OutsideNested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<g>";
    for (int i = 0; i < depth; ++i)
        text += "</g>";
    return text;
}

std::string OutsideAttributes(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text;
}

std::string OutsideWithAttributes(int count)
{
    return "<e" + OutsideAttributes(count) + "/>";
}

// A DOCTYPE of a kind vector editors write (an external DTD, named, never read, and internal
// entities for namespace names), a byte-order mark, and instructions in the prolog and the text.
TEST(OutsideXml, WellFormedDocumentsReadAsXmlSays)
{
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- Generator: an editor -->\n"
        "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
        "  <!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n"
        "  <!ENTITY ns_flows 'http://ns.example/Flows/1.0/'>\n"
        "  <!ENTITY quoted '\"a\" &amp; &lt;b&gt;'>\n"
        "  <!ENTITY greeting \"hello &who;\">\n"
        "  <!ENTITY who \"world\">\n"
        "  <!ENTITY shape \"<rect width='1'/>\">\n"
        "  <!ENTITY who \"the second declaration is ignored\">\n"
        "  <!ENTITY % hidden \"a parameter entity\">\n"
        "  <!ELEMENT svg ANY>\n"
        "  <!ATTLIST svg note CDATA \"has a > inside\">\n"
        "  <?instruction in the subset?>\n"
        "  <!-- a comment with ]> -->\n"
        "]>\n"
        "<?xml-stylesheet href=\"style.css\"?>"
        "<svg xmlns=\"&ns_svg;\" xmlns:x=\"&ns_flows;\" title=\"&quoted;\">"
        "<text>a<?x y?>b &greeting; &lt;&#65;&amp;</text>&shape;<![CDATA[&who; <kept>]]></svg><?after the root?>";
    tinyxml2::XMLDocument document;
    const qel::OutsideXmlResult result = OutsideParse(document, text);
    ASSERT_TRUE(result.Parsed()) << document.ErrorStr() << " " << result.message;
    EXPECT_TRUE(result.message.empty());
    const tinyxml2::XMLElement* svg = document.RootElement();
    ASSERT_NE(svg, nullptr);
    EXPECT_STREQ(svg->Name(), "svg");
    EXPECT_STREQ(svg->Attribute("xmlns"), "http://www.w3.org/2000/svg");
    EXPECT_STREQ(svg->Attribute("xmlns:x"), "http://ns.example/Flows/1.0/");
    EXPECT_STREQ(svg->Attribute("title"), "\"a\" & <b>");
    EXPECT_STREQ(svg->FirstChildElement("text")->GetText(), "ab hello world <A&");
    const tinyxml2::XMLElement* rect = svg->FirstChildElement("rect");
    ASSERT_NE(rect, nullptr);
    EXPECT_STREQ(rect->Attribute("width"), "1");
    ASSERT_NE(rect->NextSibling(), nullptr);
    EXPECT_STREQ(rect->NextSibling()->Value(), "&who; <kept>");
    ASSERT_NE(document.FirstChild()->ToDeclaration(), nullptr);
    EXPECT_FALSE(document.HasBOM());

    // Unknown entities and a parameter entity's use are left as they are written.
    tinyxml2::XMLDocument unknown;
    ASSERT_TRUE(OutsideParse(unknown, "<!DOCTYPE a [<!ENTITY % p \"x\"> %p; <!ENTITY late \"skipped\">]><a>&late;&none;</a>").Parsed());
    EXPECT_STREQ(unknown.RootElement()->GetText(), "&late;&none;");
}

// Each bound holds at its value and refuses one past it, with a message that names it; nothing
// of an external entity is read. Text that is not well-formed is refused as tinyxml2 refuses it.
TEST(OutsideXml, BoundsRefuseWithAMessageNamingTheLimit)
{
    const std::string laughs = [] {
        std::string text = "<!DOCTYPE l [<!ENTITY l0 \"ha\">";
        for (int i = 1; i < 10; ++i)
        {
            text += "<!ENTITY l" + std::to_string(i) + " \"";
            for (int j = 0; j < 10; ++j)
                text += "&l" + std::to_string(i - 1) + ";";
            text += "\">";
        }
        return text + "]><l>&l9;</l>";
    }();
    const std::string chain = [] {
        std::string text = "<!DOCTYPE c [<!ENTITY c0 \"end\">";
        for (int i = 1; i <= OutsideXmlLimits::entityNesting; ++i)
            text += "<!ENTITY c" + std::to_string(i) + " \"&c" + std::to_string(i - 1) + ";\">";
        return text + "]><c>&c" + std::to_string(OutsideXmlLimits::entityNesting) + ";</c>";
    }();
    std::string manyElements = "<r>";
    for (int i = 0; i < OutsideXmlLimits::elementsPerDocument; ++i)
        manyElements += "<a/>";
    manyElements += "</r>";

    struct Case
    {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        { "attributes", OutsideWithAttributes(OutsideXmlLimits::attributesPerElement + 1),
          "An element has more than 1024 attributes (the limit for one element)" },
        { "attributes of an end tag", "<e></e" + OutsideAttributes(OutsideXmlLimits::attributesPerElement + 1) + ">",
          "An element has more than 1024 attributes (the limit for one element)" },
        { "elements", manyElements, "The document has more than 1000000 elements (the limit for a document)" },
        { "nesting", OutsideNested(OutsideXmlLimits::nestingDepth + 1),
          "Elements are nested more than 256 deep (the limit for a document)" },
        { "billion laughs", laughs, "The document's entities expand to more than 1048576 bytes (the limit for a document)" },
        { "entity chain", chain, "Entities are nested more than 16 deep (the limit for a document)" },
        { "self reference", "<!DOCTYPE s [<!ENTITY s \"x&s;\">]><s>&s;</s>", "The entity 's' refers to itself" },
        { "mutual reference", "<!DOCTYPE s [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><s a=\"&a;\"/>",
          "The entity 'a' refers to itself" },
        { "external entity", "<!DOCTYPE x [<!ENTITY file SYSTEM \"file:///etc/passwd\">]><x>&file;</x>",
          "The entity 'file' is external and is not read" },
        { "public entity", "<!DOCTYPE x [<!ENTITY w PUBLIC \"-//x//y\" \"http://example.com/w\">]><x a=\"&w;\"/>",
          "The entity 'w' is external and is not read" },
        { "open DOCTYPE", "<!DOCTYPE x [<!ENTITY a \"1\"><x/>", "The document's DOCTYPE is not well-formed" },
        { "open tag", "<x a=\"1\"", "" },
    };
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        const qel::OutsideXmlResult result = OutsideParse(document, c.text);
        EXPECT_FALSE(result.Parsed()) << c.what;
        EXPECT_TRUE(document.Error()) << c.what;
        EXPECT_EQ(document.FirstChild(), nullptr) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
    }

    // At the bounds, tinyxml2 reads the document: its own depth limit lies past the scan's.
    for (const std::string& text : { OutsideWithAttributes(OutsideXmlLimits::attributesPerElement),
                                     OutsideNested(OutsideXmlLimits::nestingDepth) })
    {
        tinyxml2::XMLDocument document;
        const qel::OutsideXmlResult result = OutsideParse(document, text);
        EXPECT_TRUE(result.Parsed()) << document.ErrorStr() << " " << result.message;
    }
    tinyxml2::XMLDocument external;
    ASSERT_TRUE(OutsideParse(external, "<!DOCTYPE x [<!ENTITY unused SYSTEM \"file:///etc/passwd\">]><x/>").Parsed());

    // tinyxml2's own refusals carry no message.
    tinyxml2::XMLDocument mismatched;
    const qel::OutsideXmlResult result = OutsideParse(mismatched, "<a></b>");
    EXPECT_EQ(result.error, tinyxml2::XML_ERROR_MISMATCHED_ELEMENT);
    EXPECT_TRUE(result.message.empty());
}

// The text ends at its first zero byte, as tinyxml2 reads it; no text is empty.
TEST(OutsideXml, TheTextEndsAtItsFirstZeroByte)
{
    const std::string text("<a/>\0<b", 7);
    tinyxml2::XMLDocument document;
    EXPECT_TRUE(OutsideParse(document, text).Parsed());
    EXPECT_EQ(qel::ParseOutsideXml(document, nullptr, 0).error, tinyxml2::XML_ERROR_EMPTY_DOCUMENT);
}

} // namespace
