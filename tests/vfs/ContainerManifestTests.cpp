/*
 * Checks how a manifest is read from a stream of length-prefixed records: the first holds XML
 * whose sections become key and value maps, and the later ones are stored under MetaData by
 * number. Most tests build the bytes with BuildFile, or damage them by hand, pass them through
 * ReadManifest and look values up by section and key. Broken XML and broken records are told
 * apart: the first still gives a successful read with MetaData, the second makes the read fail and
 * leaves no sections.
 */
#include "foundation/DefaultInputStream.h"
#include "support/AllocationCounter.h"
#include "support/ForwardingStream.h"
#include "vfs/ContainerManifest.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>

namespace
{

// Hands the manifest back even when the read fails, so a caller can check that nothing was kept.
// EXPECT is used because ASSERT needs a function that returns void.
qel::ContainerManifest ReadManifest(const std::string& bytes, bool expectedResult = true)
{
    qel::DefaultInputStream stream(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), true);
    qel::ContainerManifest manifest;
    EXPECT_EQ(manifest.Read(stream), expectedResult);
    return manifest;
}

// The visible default tells a missing entry from one that is present but empty.
std::string Value(const qel::ContainerManifest& manifest, const char* section, const char* key)
{
    return manifest.GetValue(section, key, "<default>").ToStdString();
}

TEST(ContainerManifest, EmptyFileGivesNoSections)
{
    EXPECT_TRUE(ReadManifest("").GetSections().empty());
}

TEST(ContainerManifest, XmlSectionsTrimmedValuesAndMetaData)
{
    const std::string xml = "<Manifest>"
                            "<Sounds><Samples>\n   Samples/Piano \t\n</Samples><Loops>a</Loops><Loops>b</Loops></Sounds>"
                            "<Main><ContentVersion>3</ContentVersion><Empty/></Main>"
                            "<Sounds><Instruments>Programs</Instruments></Sounds>"
                            "<MetaData><Notes>kept</Notes></MetaData>"
                            "</Manifest>";
    // The explicit length keeps the zero byte and the 'b' after it; built from the literal alone,
    // the string would end after 'a'.
    const std::string withZero("a\0b", 3);
    const auto manifest = ReadManifest(qel::ContainerManifest::BuildFile(xml, { "first", withZero, "" }));

    EXPECT_EQ(Value(manifest, "Sounds", "Samples"), "Samples/Piano");
    EXPECT_EQ(Value(manifest, "Sounds", "Loops"), "b");             // the last duplicate wins
    EXPECT_EQ(Value(manifest, "Sounds", "Instruments"), "Programs"); // sections of one name merge
    EXPECT_EQ(Value(manifest, "Main", "ContentVersion"), "3");
    EXPECT_EQ(Value(manifest, "Main", "Empty"), "");                 // empty value, not the default
    EXPECT_EQ(Value(manifest, "Main", "Missing"), "<default>");
    EXPECT_EQ(Value(manifest, "Nowhere", "Samples"), "<default>");

    // Numbering starts after the XML record, so the first extra record has key 0.
    EXPECT_EQ(Value(manifest, "MetaData", "0"), "first");
    // Compared as a view, so all three bytes count, including those from the zero on.
    EXPECT_EQ(manifest.GetValue("MetaData", "1", "").View(), std::string_view(withZero));
    EXPECT_EQ(Value(manifest, "MetaData", "2"), "");
    EXPECT_EQ(Value(manifest, "MetaData", "Notes"), "kept"); // XML entries of the section stay

    const auto& sounds = manifest.GetSections().at(qel::String("Sounds"));
    EXPECT_EQ(qel::ContainerManifest::Find(sounds, "Instruments").ToStdString(), "Programs");
    // This lookup takes no default: a missing key gives an empty string, the same as an empty
    // value would.
    EXPECT_TRUE(qel::ContainerManifest::Find(sounds, "None").IsEmpty());
}

TEST(ContainerManifest, OnlyXmlRecordStillMakesMetaData)
{
    const auto manifest = ReadManifest(qel::ContainerManifest::BuildFile("<Manifest><Main/></Manifest>"));
    EXPECT_EQ(manifest.GetSections().size(), 2u);
    EXPECT_TRUE(manifest.GetSections().at(qel::String("MetaData")).empty());
    EXPECT_TRUE(manifest.GetSections().at(qel::String("Main")).empty());
}

TEST(ContainerManifest, ForeignOrBrokenXmlGivesOnlyMetaData)
{
    // A root with the wrong case, unclosed elements and plain text are each treated as no XML at
    // all. The read still succeeds and keeps the extra record.
    for (const char* xml : { "<manifest><Main><A>1</A></Main></manifest>", "<Manifest><Main>", "not xml" })
    {
        SCOPED_TRACE(xml);
        const auto manifest = ReadManifest(qel::ContainerManifest::BuildFile(xml, { "r" }));
        ASSERT_EQ(manifest.GetSections().size(), 1u);
        EXPECT_EQ(Value(manifest, "MetaData", "0"), "r");
    }
}

TEST(ContainerManifest, CutShortRecordsAddNothing)
{
    const std::string good = qel::ContainerManifest::BuildFile("<Manifest><Main><A>1</A></Main></Manifest>");
    const std::string lyingLength = std::string("\xFF\xFF\xFF\x7F", 4) + "<Manifest/>";
    // The three inputs end inside a length field, end one byte short of the record, and announce
    // 2147483647 bytes where 11 follow. In the first a complete record comes before the damage,
    // and its sections are dropped as well.
    for (const std::string& bytes : { good + std::string("\x01\x02", 2), good.substr(0, good.size() - 1), lyingLength })
    {
        const auto manifest = ReadManifest(bytes, false);
        EXPECT_TRUE(manifest.GetSections().empty());
    }
}

// A stream whose stored size is damaged (a container file's inode) announces more than it
// holds: a record length of 4 GiB then costs what the stream really holds, never 4 GiB.
TEST(ContainerManifest, ARecordLengthPastWhatTheStreamHoldsAllocatesWhatItHolds)
{
    class LyingSize : public qel::test::ForwardingStream
    {
    public:
        using ForwardingStream::ForwardingStream;
        // 5 GiB is more than the record length of 4294967295, so comparing the length with the
        // announced size does not catch the damage.
        std::int64_t GetTotalLength() override { return std::int64_t { 5 } << 30; }
    };
    const std::string bytes = std::string("\xFF\xFF\xFF\xFF", 4) + "<Manifest/>" + std::string(3 << 20, 'x');
    LyingSize stream(std::make_unique<qel::DefaultInputStream>(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), true));
    qel::ContainerManifest manifest;
    // Starts as true, so the check below passes only if Read really returned false.
    bool read = true;
    {
        // The scope covers the read alone. The stream holds a little over 3 MiB, so 16 MiB leaves
        // room for a buffer that grows in steps but not for one of the announced size.
        const qel::test::ScopedAllocationLimit limit(16 << 20);
        EXPECT_NO_THROW(read = manifest.Read(stream));
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(manifest.GetSections().empty());
}

TEST(ContainerManifest, SwappedStreamReadsBigEndianLengths)
{
    const std::string body = "<Manifest><Main><A>x</A></Main></Manifest>";
    // The body is 42 bytes long, so its length fits the last byte of a big-endian field. Read the
    // other way round it would be 704643072, far past the end, and the read would fail.
    std::string bytes = { 0, 0, 0, static_cast<char>(body.size()) };
    bytes += body;
    qel::DefaultInputStream stream(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), true, true);
    qel::ContainerManifest manifest;
    ASSERT_TRUE(manifest.Read(stream));
    EXPECT_EQ(Value(manifest, "Main", "A"), "x");
}

} // namespace
