// Broken files give a clear SampleException (or a null reader from Create) and never read past
// their data or allocate by a size they only claim.

#include "SampleTestSupport.h"

#include "engine/sample/Qel1SampleReader.h"
#include "engine/sample/SampleException.h"

#include <bit>
#include <cmath>
#include <limits>

namespace
{
using namespace sampletest;

// Tests how sample files are opened when their bytes are broken, with images built in memory by
// small chunk builders. A refusal is checked through two routes: Open must throw a
// SampleException, and SampleReader::Create must return null and respect who owns the stream.
// Files that only overstate their sizes must still open, cut to the bytes present. A sweep over
// truncated and altered files then checks limits that hold for whatever still opens.
const Bytes malformedFmt16 = WavFormat(1, 1, 44100, 16);
const Bytes fourFrames = { 0, 0, 1, 0, 2, 0, 3, 0 };

/** Counts its deletions, to check who deletes a stream handed over. */
class TrackedStream : public qel::DefaultInputStream
{
public:
    TrackedStream(const Bytes& bytes, int& deletions)
        : qel::DefaultInputStream(new juce::MemoryInputStream(bytes.data(), bytes.size(), true), true), count(deletions)
    {
    }
    ~TrackedStream() override { ++count; }

private:
    int& count;
};

// A size beyond the end yields the whole input, because the length is clamped before the iterator
// is advanced.
Bytes Prefix(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
}

Bytes NanRateCommon()
{
    Bytes common = AiffCommon(1, 4, 16, 44100);
    // In an AIFF COMM body the 80-bit rate follows two bytes of channels, four of frames and two
    // of bits, so it starts at offset 8. Bytes 8 and 9 hold the sign and exponent, and byte 10 is
    // the top of the mantissa.
    common[8] = 0x7F;
    common[9] = 0xFF;
    common[10] = 0xC0; // exponent all ones, mantissa not zero: NaN
    return common;
}

// Builds a big-endian CAF image with one 16-bit mono stream. Format and version are parameters, so
// a test can spoil either one while the rest stays valid.
Bytes Caf(std::string_view format, std::uint16_t version = 1)
{
    qel::byteorder::ByteWriter out(true);
    out.Id("caff");
    out.U16(version);
    out.U16(0);
    out.Id("desc");
    // The description body is 32 bytes: an 8-byte rate, the 4-byte format, then five 4-byte fields
    // for flags, bytes per packet, frames per packet, channels and bits.
    out.U64(32);
    out.U64(std::bit_cast<std::uint64_t>(44100.0));
    out.Id(format);
    out.U32(0);
    out.U32(2);
    out.U32(1);
    out.U32(1);
    out.U32(16);
    out.Id("data");
    // 12 is the 4-byte edit count plus the 8 bytes of sound.
    out.U64(12);
    out.U32(0);
    out.Raw(fourFrames.data(), fourFrames.size());
    return std::move(out.Bytes());
}

TEST(MalformedFiles, BrokenStructureRaisesAClearException)
{
    // One broken file; reason is a fragment that the exception's message must contain, so a file
    // refused on other grounds fails the test.
    struct Case
    {
        const char* name;
        Bytes file;
        const char* reason;
    };
    Bytes cafHugeChunk = Caf("lpcm");
    // The file header takes 8 bytes and the chunk id 4, so byte 12 is the most significant byte of
    // the 64-bit size. Setting its top bit makes the size negative when read as signed.
    cafHugeChunk[12] = 0x80; // desc size with the top bit set
    // Truncated and short chunks are different cases. A truncated one claims more than it has,
    // such as 16 bytes with 9 present, and stands last so that the claim runs off the end of the
    // file. A short one states its size honestly, such as 10 bytes, but that is too few for its
    // fields.
    const std::vector<Case> cases = {
        { "empty file", {}, "too short" },
        { "three bytes", { 'R', 'I', 'F' }, "too short" },
        { "not a sample", Text("Hello, this is plain text and no sample at all."), "not a WAV, AIFF or CAF" },
        { "RIFF of another form", Container("RIFF", "AVI ", { Chunk("fmt ", malformedFmt16) }, false), "not a WAV, AIFF or CAF" },
        { "no format chunk", Riff({ Chunk("data", fourFrames) }), "no format chunk" },
        { "truncated format chunk", Riff({ Chunk("data", fourFrames), Chunk("fmt ", Prefix(malformedFmt16, 9), false, 16) }),
          "format chunk is truncated" },
        { "short format chunk", Riff({ Chunk("fmt ", Prefix(malformedFmt16, 10)), Chunk("data", fourFrames) }), "too short" },
        { "zero channels", Riff({ Chunk("fmt ", WavFormat(1, 0, 44100, 16)), Chunk("data", fourFrames) }), "no channels" },
        { "too many channels", Riff({ Chunk("fmt ", WavFormat(1, 5000, 44100, 16)), Chunk("data", fourFrames) }),
          "too many channels" },
        { "zero rate", Riff({ Chunk("fmt ", WavFormat(1, 1, 0, 16)), Chunk("data", fourFrames) }), "sample rate" },
        { "absurd rate", Riff({ Chunk("fmt ", WavFormat(1, 1, 0xFFFFFFFF, 16)), Chunk("data", fourFrames) }), "sample rate" },
        { "NaN rate", Form("AIFF", { Chunk("COMM", NanRateCommon(), true), Chunk("SSND", AiffSound(fourFrames), true) }),
          "sample rate" },
        { "negative channel count", Form("AIFF", { Chunk("COMM", AiffCommon(-2, 4, 16, 44100), true) }), "no channels" },
        { "ADPCM", Riff({ Chunk("fmt ", WavFormat(2, 1, 44100, 4)), Chunk("data", fourFrames) }), "format tag 2" },
        { "16-bit float", Riff({ Chunk("fmt ", WavFormat(3, 1, 44100, 16)), Chunk("data", fourFrames) }), "not supported" },
        { "no bits", Riff({ Chunk("fmt ", WavFormat(1, 1, 44100, 0, false, 2)), Chunk("data", fourFrames) }),
          "not supported" },
        { "48-bit integers", Riff({ Chunk("fmt ", WavFormat(1, 1, 44100, 48)), Chunk("data", fourFrames) }),
          "not supported" },
        { "mu-law AIFC", Form("AIFC", { Chunk("COMM", AiffCommon(1, 4, 16, 44100, "ulaw"), true) }), "'ulaw'" },
        { "compressed CAF", Caf("aac "), "'aac '" },
        { "CAF of another version", Caf("lpcm", 2), "version" },
        { "CAF chunk of impossible size", cafHugeChunk, "impossible size" },
        { "no sound data", Riff({ Chunk("fmt ", malformedFmt16) }), "no sound data" },
        { "short sound data header", Form("AIFF", { Chunk("COMM", AiffCommon(1, 4, 16, 44100), true), Chunk("SSND", { 0, 0, 0 }, true) }),
          "too short" },
        { "truncated instrument chunk",
          Riff({ Chunk("fmt ", malformedFmt16), Chunk("data", fourFrames), Chunk("inst", { 60, 0, 0 }, false, 7) }), "'inst' is truncated" },
        { "short instrument chunk", Riff({ Chunk("fmt ", malformedFmt16), Chunk("inst", { 60, 0, 0, 0 }), Chunk("data", fourFrames) }),
          "'inst' is too short" },
        { "short loop chunk", Riff({ Chunk("fmt ", malformedFmt16), Chunk("smpl", Bytes(20, 0)), Chunk("data", fourFrames) }),
          "'smpl' is too short" },
    };

    for (const Case& c : cases)
    {
        // Names the case in each failure below, since all cases share the same lines.
        SCOPED_TRACE(c.name);
        try
        {
            Open(c.file, "broken.wav");
            // Reached only if Open returns normally. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "no exception";
        }
        catch (const qel::SampleException& error)
        {
            const std::string message = error.GetMessage().ToStdString();
            EXPECT_NE(message.find("'broken.wav'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }

        // With ownership handed over, a failed Create must still delete the stream exactly once,
        // or it would leak.
        int deletions = 0;
        EXPECT_EQ(qel::SampleReader::Create("broken.wav", new TrackedStream(c.file, deletions), 0, true), nullptr);
        EXPECT_EQ(deletions, 1);
        // Here the stream lives on the stack and ownership is withheld, so the count must stay at
        // 1; a deletion by Create would destroy it twice. Its own destructor raises the count only
        // after the last check.
        TrackedStream kept(c.file, deletions);
        EXPECT_EQ(qel::SampleReader::Create("broken.wav", &kept, 0, false), nullptr);
        EXPECT_EQ(deletions, 1);
    }
    EXPECT_EQ(qel::SampleReader::Create("none.wav", nullptr, 0, true), nullptr);
}

TEST(MalformedFiles, ClaimedSizesAreCutToTheDataThatIsThere)
{
    // A data chunk claiming a gigabyte, an AIFF claiming four billion frames.
    const Bytes lyingData = Riff({ Chunk("fmt ", malformedFmt16), Chunk("data", fourFrames, false, 1 << 30) });
    const Bytes lyingFrames = Form("AIFF", { Chunk("COMM", AiffCommon(1, 0xFFFFFFFF, 16, 44100), true),
                                             Chunk("SSND", AiffSound(fourFrames), true) });
    const Bytes lyingRiff = [] {
        Bytes file = Riff({ Chunk("fmt ", malformedFmt16), Chunk("data", fourFrames) });
        // Bytes 4 to 7 are the RIFF size field, which now claims 0xFFFFFFFF bytes.
        file[4] = file[5] = file[6] = file[7] = 0xFF;
        return file;
    }();
    for (const Bytes& file : { lyingData, lyingFrames, lyingRiff })
    {
        auto reader = Open(file);
        // The 8 bytes of sound present make four 16-bit mono frames, whatever the headers claim.
        EXPECT_EQ(reader->GetProperties().GetFrameCount(), 4u);
        auto sample = reader->ReadMemorySample();
        ASSERT_NE(sample, nullptr);
        // Four frames plus three guard frames at 2 bytes each give 14 bytes, which shows that the
        // allocation follows the real data.
        EXPECT_EQ(sample->GetMemoryUsageMB() * 1024 * 1024, 7 * 2);
    }

    // An unknown chunk cut short at the end of the file is dropped; the file stays readable.
    const Bytes cutTail = Riff({ Chunk("fmt ", malformedFmt16), Chunk("data", fourFrames), Chunk("LIST", Text("abc"), false, 400) });
    auto reader = Open(cutTail);
    EXPECT_TRUE(reader->GetProperties().GetChunks().empty());
    EXPECT_NE(reader->ReadMemorySample(), nullptr);
}

// A variant may be refused or opened, and both are fine. What must hold is that nothing crashes
// and that an opened file reports limits its size can support.
TEST(MalformedFiles, EveryTruncationAndByteDamageIsSurvived)
{
    qel::byteorder::ByteWriter acid(false);
    acid.U32(2);
    acid.U16(60);
    acid.Zeros(6);
    acid.U32(4);
    acid.U16(4);
    acid.U16(4);
    acid.F32(120.0f);
    const std::vector<Bytes> files = {
        Riff({ Chunk("fmt ", WavFormat(1, 2, 44100, 24)), Chunk("inst", { 60, 0, 0, 0, 127, 0, 127 }), Chunk("acid", acid.Bytes()),
               Chunk("LLab", Text("loop")), Chunk("data", Bytes(36, 0x55)), Chunk("clm ", Text("<!>2048")) }),
        Form("AIFC", { Chunk("COMM", AiffCommon(2, 3, 32, 48000, "fl32"), true), Chunk("SSND", AiffSound(Bytes(24, 0x3F)), true) }),
        Caf("lpcm"),
    };

    std::size_t readers = 0;
    for (const Bytes& file : files)
    {
        // A file of N bytes gives N proper prefixes, from empty to one byte short, and 4N copies
        // with one byte replaced.
        std::vector<Bytes> variants;
        for (std::size_t size = 0; size < file.size(); ++size)
            variants.push_back(Prefix(file, size));
        for (std::size_t at = 0; at < file.size(); ++at)
            for (std::uint8_t value : { 0x00, 0x7F, 0x80, 0xFF })
            {
                Bytes damaged = file;
                damaged[at] = value;
                variants.push_back(std::move(damaged));
            }

        for (const Bytes& variant : variants)
        {
            std::unique_ptr<qel::SampleReader> reader(qel::SampleReader::Create("damaged", StreamOf(variant).release(), 0, true));
            if (reader == nullptr)
                continue;
            ++readers;
            const qel::SampleProperties properties = reader->GetProperties();
            EXPECT_GT(properties.GetChannelCount(), 0u);
            // A stored value takes at least one byte, so frames times channels cannot exceed the
            // file size. The 64-bit factor keeps a huge false count from wrapping round to a small
            // product.
            EXPECT_LE(properties.GetFrameCount() * std::uint64_t(properties.GetChannelCount()), variant.size());
            auto sample = reader->ReadMemorySample();
            if (sample == nullptr)
                continue;
            for (float value : Frames(*sample))
            {
                // Float data can itself encode infinity, so only integer formats are held to
                // finite results.
                EXPECT_FALSE(std::isinf(value) && ! properties.IsFloatingPoint());
            }
        }
    }
    // Without this the test would also pass if every variant were refused and no check in the loop
    // ever ran.
    EXPECT_GT(readers, 0u);
}

// The constructor throws, so the reader's own destructor never runs; the stream it was given must
// still be deleted, and only once.
TEST(MalformedFiles, LegacyBankSamplesAreRefusedWithAReason)
{
    int deletions = 0;
    try
    {
        qel::Qel1SampleReader reader("bank sample", new TrackedStream(Bytes(64, 0), deletions), 16, true);
        ADD_FAILURE() << "no exception";
    }
    catch (const qel::SampleException& error)
    {
        EXPECT_NE(error.GetMessage().ToStdString().find("legacy"), std::string::npos);
    }
    EXPECT_EQ(deletions, 1);
}

} // namespace
