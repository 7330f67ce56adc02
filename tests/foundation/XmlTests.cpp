#include "foundation/XmlAttributes.h"
#include "foundation/XmlDeepClone.h"
#include "foundation/XmlDocumentStreams.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace
{
// One element with the attribute "v" set to text.
class Attribute
{
public:
    // A null text leaves the attribute out, which differs from an empty one: the first is absent,
    // the second is present but holds no number.
    explicit Attribute(const char* text)
    {
        tinyxml2::XMLElement* e = doc.NewElement("E");
        doc.InsertEndChild(e);
        if (text != nullptr)
            e->SetAttribute("v", text);
        element = e;
    }

    // Points into doc, so it is valid only as long as this object. In calls such as
    // Attribute("0").element the temporary lives until the end of the full expression, which is
    // long enough for the read.
    const tinyxml2::XMLElement* element = nullptr;

private:
    tinyxml2::XMLDocument doc;
};

struct IntCase
{
    const char* text; // null: attribute absent
    std::optional<std::int32_t> value;
};

// Reading takes the longest decimal prefix after leading blanks and ignores the rest: "12abc"
// gives 12, "1.9" gives 1, and "0x10" stops at the "x" and gives 0. Without a digit right after
// the optional sign there is no value, as in "- 1".
const IntCase intCases[] = {
    { "12abc", 12 }, { " 7", 7 },   { "-3", -3 },          { "+4", 4 },        { "abc", std::nullopt },
    { "", std::nullopt }, { nullptr, std::nullopt },       { "0x10", 0 },      { "1.9", 1 },
    { "2147483647", 2147483647 },   { "- 1", std::nullopt },
};

TEST(XmlAttributes, IntegersReadAsDecimalWithFallback)
{
    for (const auto& c : intCases)
    {
        const Attribute a(c.text);
        // Streaming a null char pointer is undefined for standard streams, so the absent case gets
        // a printable name.
        const char* shown = c.text != nullptr ? c.text : "(absent)";
        EXPECT_EQ(qel::XmlGetOptionalInt(a.element, "v"), c.value) << shown;
        // No row holds -99, so this result can only come from the fallback.
        EXPECT_EQ(qel::XmlGetInt(a.element, "v", -99), c.value.value_or(-99)) << shown;
    }
}

TEST(XmlAttributes, HexadecimalTextIsNotReadAsHexadecimal)
{
    // tinyxml2's own query gives 16 here; attribute integers are decimal only.
    const Attribute a("0x10");
    int fromLibrary = 0;
    ASSERT_EQ(a.element->QueryIntAttribute("v", &fromLibrary), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(fromLibrary, 16);
    // The fallback 5 is not used, because the leading "0" already counts as a number.
    EXPECT_EQ(qel::XmlGetInt(a.element, "v", 5), 0);
}

TEST(XmlAttributes, PositiveIntBoolAndUnsigned)
{
    // Zero and negative numbers are replaced by the fallback just like missing ones.
    EXPECT_EQ(qel::XmlGetPositiveInt(Attribute("0").element, "v", 8), 8);
    EXPECT_EQ(qel::XmlGetPositiveInt(Attribute("-3").element, "v", 8), 8);
    EXPECT_EQ(qel::XmlGetPositiveInt(Attribute("3").element, "v", 8), 3);

    // The flag is read as an integer, and any non-zero value is true. In these three calls the
    // fallback is the opposite of the expected result, so returning it by mistake would fail.
    EXPECT_TRUE(qel::XmlGetBool(Attribute("1").element, "v", false));
    EXPECT_FALSE(qel::XmlGetBool(Attribute("0").element, "v", true));
    EXPECT_TRUE(qel::XmlGetBool(Attribute("2").element, "v", false));
    // The words "true" and "false" hold no digits, so both give the fallback and not their
    // meaning.
    EXPECT_FALSE(qel::XmlGetBool(Attribute("true").element, "v", false));
    EXPECT_TRUE(qel::XmlGetBool(Attribute("false").element, "v", true));
    EXPECT_TRUE(qel::XmlGetBool(Attribute(nullptr).element, "v", true));

    // A negative number counts as no value instead of wrapping round to 4294967295, while 0 is a
    // valid result.
    EXPECT_EQ(qel::XmlGetOptionalUnsigned(Attribute("-1").element, "v"), std::nullopt);
    EXPECT_EQ(qel::XmlGetOptionalUnsigned(Attribute("5").element, "v"), 5u);
    EXPECT_EQ(qel::XmlGetOptionalUnsigned(Attribute("0").element, "v"), 0u);
    EXPECT_EQ(qel::XmlGetOptionalUnsigned(Attribute("x").element, "v"), std::nullopt);
}

TEST(XmlAttributes, FloatingPointReads)
{
    EXPECT_DOUBLE_EQ(qel::XmlGetDouble(Attribute(" 2.5e3xyz").element, "v", 0.0), 2500.0);
    EXPECT_DOUBLE_EQ(qel::XmlGetDouble(Attribute("x1").element, "v", -1.0), -1.0);
    EXPECT_FLOAT_EQ(qel::XmlGetFloat(Attribute("0.25").element, "v", 0.0f), 0.25f);
    EXPECT_FLOAT_EQ(qel::XmlGetFloat(Attribute(nullptr).element, "v", 3.0f), 3.0f);
    EXPECT_EQ(qel::XmlGetOptionalDouble(Attribute("-4").element, "v"), -4.0);
    EXPECT_EQ(qel::XmlGetOptionalFloat(Attribute("").element, "v"), std::nullopt);
    // A null element reads like a missing attribute, so lookups on an optional child need no check
    // of their own.
    EXPECT_EQ(qel::XmlGetOptionalDouble(nullptr, "v"), std::nullopt);
}

TEST(XmlAttributes, FirstAttributeWithTheExactNameIsRead)
{
    tinyxml2::XMLDocument doc;
    // Names are compared in full and with case: "V" comes first but is passed over, and "vv" only
    // begins with the name.
    ASSERT_EQ(doc.Parse(R"(<E V="1" v="2" vv="3"/>)"), tinyxml2::XML_SUCCESS);
    EXPECT_EQ(qel::XmlGetInt(doc.RootElement(), "v", 0), 2);
}

//==================================================================================================

std::string Print(const tinyxml2::XMLNode& node)
{
    // Compact mode leaves out line breaks and indentation, so two trees with equal content give
    // equal strings. The return type copies the text before the printer and its buffer are
    // destroyed.
    tinyxml2::XMLPrinter printer(nullptr, true);
    node.Accept(&printer);
    return printer.CStr();
}

TEST(XmlDeepClone, CopiesEveryLevelInOrderIntoAnotherDocument)
{
    // C3 follows a sibling that has children of its own, so the copy has to climb back to the
    // right parent after going deeper. The comment node and the text check that nodes other than
    // elements are copied too.
    const char* xml = R"(<A x="1"><B><C1/><C2 y="2"><D1/><D2>text</D2></C2><C3/></B><!--note--><B2/></A>)";
    tinyxml2::XMLDocument source;
    ASSERT_EQ(source.Parse(xml), tinyxml2::XML_SUCCESS);
    const std::string before = Print(source);

    tinyxml2::XMLDocument target;
    tinyxml2::XMLNode* copy = qel::XmlDeepClone(source.RootElement(), &target);
    ASSERT_NE(copy, nullptr);
    // tinyxml2 nodes belong to the document that created them and can be inserted only there, so
    // the copy has to be made by the target. It arrives without a parent, and placing it in the
    // tree is left to the caller.
    EXPECT_EQ(copy->GetDocument(), &target);
    EXPECT_EQ(copy->Parent(), nullptr);
    target.InsertEndChild(copy);

    EXPECT_EQ(Print(target), before);
    // The source prints as before, which shows that its nodes were copied and not moved.
    EXPECT_EQ(Print(source), before);
    EXPECT_EQ(qel::XmlDeepClone(nullptr, &target), nullptr);
}

//==================================================================================================

TEST(XmlDocumentStreams, ParseStreamReportsOnlyMissingOrEmptyInput)
{
    tinyxml2::XMLDocument doc;
    EXPECT_FALSE(qel::XmlParseStream(doc, nullptr));

    // The last argument tells the stream not to copy the data. For the streams below, the strings
    // must therefore outlive the reads.
    juce::MemoryInputStream empty(nullptr, 0, false);
    EXPECT_FALSE(qel::XmlParseStream(doc, &empty));

    const std::string notXml = "this is not <xml";
    juce::MemoryInputStream garbage(notXml.data(), notXml.size(), false);
    // True means only that bytes were read and handed to the parser. Callers have to check Error()
    // as well, as the next line does.
    EXPECT_TRUE(qel::XmlParseStream(doc, &garbage));
    EXPECT_TRUE(doc.Error());

    const std::string xml = R"(<Root a="3"><Child/></Root>)";
    juce::MemoryInputStream good(xml.data(), xml.size(), false);
    // The same document is used again after the failed parse, so an earlier error must not stick.
    EXPECT_TRUE(qel::XmlParseStream(doc, &good));
    EXPECT_FALSE(doc.Error());
    EXPECT_EQ(qel::XmlGetInt(doc.RootElement(), "a", 0), 3);
}

// A stream whose length does not match what it delivers.
class LyingInput : public juce::InputStream
{
public:
    LyingInput(juce::int64 claimed, std::string content) : claimed(claimed), data(std::move(content)) {}

    // Returned as given and never compared with the content, so a test can claim a negative, too
    // large or correct length.
    juce::int64 getTotalLength() override { return claimed; }
    bool isExhausted() override { return position >= data.size(); }
    int read(void* dest, int n) override
    {
        // Hands out at most three bytes at a time, as a slow stream may.
        const auto count = std::min<std::size_t>({ static_cast<std::size_t>(n), 3, data.size() - position });
        std::memcpy(dest, data.data() + position, count);
        position += count;
        return static_cast<int>(count);
    }
    juce::int64 getPosition() override { return static_cast<juce::int64>(position); }
    bool setPosition(juce::int64) override { return false; }

private:
    juce::int64 claimed;
    std::string data;
    std::size_t position = 0;
};

TEST(XmlDocumentStreams, NegativeLengthsAndShortReadsFailAndLeaveTheDocument)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<Kept/>"), tinyxml2::XML_SUCCESS);

    LyingInput negative(-1, "<New/>");
    EXPECT_FALSE(qel::XmlParseStream(doc, &negative));

    // 100 bytes are promised and 6 arrive. The 6 bytes are valid XML on their own, so a load that
    // ignored the shortfall would replace the document.
    LyingInput shortRead(100, "<New/>");
    EXPECT_FALSE(qel::XmlParseStream(doc, &shortRead));

    // No buffer of this size can be allocated, so the claimed length must lead to an orderly
    // false.
    LyingInput huge(std::numeric_limits<juce::int64>::max(), "<New/>");
    EXPECT_FALSE(qel::XmlParseStream(doc, &huge));
    // One check covers the three failures above: had any of them reached the parser, the old root
    // would be gone.
    EXPECT_STREQ(doc.RootElement()->Name(), "Kept");

    // Reads that come in small pieces are fine.
    LyingInput slow(6, "<New/>");
    EXPECT_TRUE(qel::XmlParseStream(doc, &slow));
    EXPECT_STREQ(doc.RootElement()->Name(), "New");
}

TEST(XmlDocumentStreams, SavedDocumentIsIndentedWithoutATrailingZero)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(R"(<Root a="1"><Child/></Root>)"), tinyxml2::XML_SUCCESS);

    juce::MemoryOutputStream out;
    EXPECT_TRUE(qel::XmlSaveDocument(doc, &out));
    // The string is built from the stream's byte count, not up to the first zero, so a terminator
    // written along with the text would make it longer and fail the comparison.
    const std::string saved(static_cast<const char*>(out.getData()), out.getDataSize());
    EXPECT_EQ(saved, "<Root a=\"1\">\n    <Child/>\n</Root>\n");
    EXPECT_FALSE(qel::XmlSaveDocument(doc, nullptr));
}

// Stands for a full disk.
class FullDisk : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return 0; }
    // Refuses every write at once, so the failure is visible in the return value of write itself.
    // The /dev/full case in the test below covers the delayed kind.
    bool write(const void*, size_t) override { return false; }
};

TEST(XmlDocumentStreams, FailedWriteIsReported)
{
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<Preset/>"), tinyxml2::XML_SUCCESS);
    FullDisk disk;
    EXPECT_FALSE(qel::XmlSaveDocument(doc, &disk));

    // A real file stream buffers the bytes and meets the full disk only when it flushes.
    const juce::File full("/dev/full");
    // The device is found on Linux but not on every platform. Skipping ends the test here, after
    // the FullDisk check has already run.
    if (! full.exists())
        GTEST_SKIP() << "no /dev/full here";
    juce::FileOutputStream file(full);
    ASSERT_TRUE(file.openedOk());
    // The document is short enough to stay in the stream's buffer, so write succeeds at first.
    // Saving must flush and look at the outcome before it reports success.
    EXPECT_FALSE(qel::XmlSaveDocument(doc, &file));
}

} // namespace
