// The chunk walker and the metadata chunks: padding, unusual order, the "LLab"/"Vave" order flag,
// the cycle-marker text, instrument, loop, tempo and meter, and the opaque chunks kept for writing.

#include "SampleTestSupport.h"

#include "engine/sample/SampleProperties.h"

namespace
{
using namespace sampletest;
using qel::SampleProperties;

// Mono 16-bit PCM, so a frame is two bytes. The sound tests below share this format with
// `twoFrames`, whose little-endian bytes hold the values 1 and 32767, the second being the
// positive full scale.
const Bytes fmt16 = WavFormat(1, 1, 44100, 16);
const Bytes twoFrames = { 0x01, 0x00, 0xFF, 0x7F };

Bytes Inst(std::uint8_t root, std::int8_t fine, std::uint8_t low, std::uint8_t high, std::uint8_t lowVel,
           std::uint8_t highVel)
{
    // Seven bytes, an odd size, so the chunk needs a pad byte wherever another chunk follows it.
    // The cast stores a negative fine tune as its two's complement byte (-7 becomes 0xF9), and the
    // list would not accept the signed value without it.
    return { root, static_cast<std::uint8_t>(fine), 0, low, high, lowVel, highVel };
}

// Builds a 24-byte payload. The denominator comes before the numerator, both here and in the
// chunk, so a 6/8 meter is passed as 8, 6. `bigEndian` changes the byte order within each field,
// not the layout.
Bytes Acid(std::uint32_t flags, std::uint16_t root, std::uint32_t beats, std::uint16_t denominator,
           std::uint16_t numerator, float tempo, bool bigEndian = false)
{
    qel::byteorder::ByteWriter out(bigEndian);
    out.U32(flags);
    out.U16(root);
    out.U16(0x8000);
    out.F32(0.0f);
    out.U32(beats);
    out.U16(denominator);
    out.U16(numerator);
    out.F32(tempo);
    return std::move(out.Bytes());
}

Bytes Smpl(std::uint32_t unity, std::uint32_t fraction, std::uint32_t type, std::uint32_t start, std::uint32_t last,
           bool bigEndian = false)
{
    qel::byteorder::ByteWriter out(bigEndian);
    // Nine header words, with the loop count of 1 as the eighth, then the six words of that one
    // loop. `last` is the loop's final frame itself, not the one after it.
    for (std::uint32_t value : { 0u, 0u, 22676u, unity, fraction, 0u, 0u, 1u, 0u, 0u, type, start, last, 0u, 0u })
        out.U32(value);
    return std::move(out.Bytes());
}

SampleProperties Read(const Bytes& file)
{
    // Returned by value, so the properties outlive the temporary reader that `Open` gives.
    return Open(file)->GetProperties();
}

std::vector<std::string> ChunkIds(const SampleProperties& properties)
{
    // Keeps the order of the list, so comparing the result checks the chunks' order as well as
    // which of them were kept.
    std::vector<std::string> ids;
    for (const auto& chunk : properties.GetChunks())
        ids.emplace_back(chunk.GetId());
    return ids;
}

TEST(ChunkWalk, OddChunksArePaddedAndChunksMayComeInAnyOrder)
{
    // Sound data before the format, odd-sized chunks on both sides, metadata after the data.
    const Bytes file = Riff({ Chunk("abc ", { 1, 2, 3 }), Chunk("data", twoFrames), Chunk("inst", Inst(64, -7, 10, 90, 5, 120)),
                              Chunk("fmt ", fmt16), Chunk("odd!", { 9 }) });
    const SampleProperties properties = Read(file);
    // Four data bytes at two bytes a frame. The format comes later in the file, so the count can't
    // be settled when the data chunk is first met.
    EXPECT_EQ(properties.GetFrameCount(), 2u);
    EXPECT_EQ(properties.GetRootKey(), 64);
    EXPECT_EQ(properties.GetFineTune(), -7);
    EXPECT_EQ(properties.GetInstrument(), (SampleProperties::Instrument { 64, 10, 90, 5, 120 }));
    // "fmt " and "data" are consumed and not listed, while "inst" is listed even though its values
    // were also turned into properties.
    EXPECT_EQ(ChunkIds(properties), (std::vector<std::string> { "abc ", "inst", "odd!" }));
    EXPECT_FALSE(properties.GetChunks()[0].afterSoundData);
    EXPECT_TRUE(properties.GetChunks()[1].afterSoundData);
    EXPECT_EQ(properties.GetChunks()[0].data, (Bytes { 1, 2, 3 }));
    // The payload has its stated size of one byte. The pad byte must not show up in it.
    EXPECT_EQ(properties.GetChunks()[2].data, (Bytes { 9 }));
    EXPECT_EQ(Frames(*Open(file)->ReadMemorySample()), (std::vector<float> { 1.0f / 32768.0f, 32767.0f / 32768.0f }));
}

TEST(ChunkWalk, LoopDataFirstFlagFollowsTheChunkOrder)
{
    const Bytes loop = Text("loop-data");
    const Bytes stretch = Text("stretch");
    struct Case
    {
        const char* name;
        std::vector<Bytes> chunks;
        // The expected flag is true when "LLab" comes before "Vave" or stands alone, and false
        // when there is no "LLab" at all.
        bool first;
        bool analysis;
    };
    const std::vector<Case> cases = {
        { "LLab before Vave", { Chunk("LLab", loop), Chunk("Vave", stretch) }, true, true },
        { "Vave before LLab", { Chunk("Vave", stretch), Chunk("LLab", loop) }, false, true },
        { "LLab alone", { Chunk("LLab", loop) }, true, true },
        { "Vave alone", { Chunk("Vave", stretch) }, false, false },
        { "neither", {}, false, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case's chunks always sit between format and data, so their order relative to each
        // other is what differs.
        std::vector<Bytes> chunks = { Chunk("fmt ", fmt16) };
        chunks.insert(chunks.end(), c.chunks.begin(), c.chunks.end());
        chunks.push_back(Chunk("data", twoFrames));
        const SampleProperties properties = Read(Riff(chunks));
        EXPECT_EQ(properties.IsLoopDataFirst(), c.first);
        EXPECT_EQ(properties.HasLoopAnalysis(), c.analysis);
        // Without "LLab" the loop data must be empty, even when "Vave" is present.
        EXPECT_EQ(properties.GetLoopData(), c.analysis ? loop : Bytes());
        EXPECT_TRUE(properties.GetChunks().empty()); // both are properties, not opaque chunks
    }

    // Big-endian containers keep the payload bytes as they are.
    const SampleProperties aiff = Read(Form("AIFF", { Chunk("COMM", AiffCommon(1, 2, 16, 44100), true),
                                                      Chunk("Vave", stretch, true), Chunk("LLab", loop, true),
                                                      Chunk("SSND", AiffSound({ 0, 1, 0x7F, 0xFF }), true) }));
    // "Vave" comes first in this file, so the flag is false although both chunks are there.
    EXPECT_FALSE(aiff.IsLoopDataFirst());
    EXPECT_EQ(aiff.GetLoopData(), loop);
    EXPECT_EQ(aiff.GetStretchData(), stretch);
    EXPECT_TRUE(aiff.GetChunks().empty());
}

TEST(ChunkWalk, CycleMarkerTextEndsAtTheFirstZeroByte)
{
    Bytes marker = Text("<!>2048 10000000 wavetable");
    // `Text` adds no terminator, so this zero is what separates the marker from the junk. With 26
    // + 1 + 10 = 37 bytes the chunk is also odd-sized and padded.
    marker.push_back(0);
    const Bytes tail = Text("junk after");
    marker.insert(marker.end(), tail.begin(), tail.end());
    const SampleProperties properties = Read(Riff({ Chunk("fmt ", fmt16), Chunk("clm ", marker), Chunk("data", twoFrames) }));
    EXPECT_STREQ(properties.GetCycleMarkerText().CStr(), "<!>2048 10000000 wavetable");
    // The raw chunk is kept whole for writing back.
    ASSERT_EQ(ChunkIds(properties), (std::vector<std::string> { "clm " }));
    EXPECT_EQ(properties.GetChunks()[0].data, marker);
    EXPECT_TRUE(Read(Riff({ Chunk("fmt ", fmt16), Chunk("data", twoFrames) })).GetCycleMarkerText().IsEmpty());
}

TEST(ChunkWalk, AcidGivesMeterTempoAndARootKeyOnlyWhenFlagged)
{
    // Puts the extra chunks between format and data, in the order given, so a test can swap them.
    // The sound bytes are not swapped for RIFX, which is fine as long as the properties alone are
    // checked.
    const auto read = [](std::vector<Bytes> extra, bool bigEndian = false) {
        std::vector<Bytes> chunks = { Chunk("fmt ", WavFormat(1, 1, 44100, 16, bigEndian), bigEndian) };
        for (Bytes& chunk : extra)
            chunks.push_back(std::move(chunk));
        chunks.push_back(Chunk("data", twoFrames, bigEndian));
        return Read(bigEndian ? Rifx(chunks) : Riff(chunks));
    };

    const SampleProperties flagged = read({ Chunk("acid", Acid(0x02, 48, 8, 4, 4, 120.0f)) });
    EXPECT_EQ(flagged.GetRootKey(), 48);
    EXPECT_EQ(flagged.GetTempo(), 120.0f);
    // The meter is bars, remaining beats, numerator, denominator: 8 beats at 4 to the bar make 2
    // bars and 0 beats.
    EXPECT_EQ(flagged.GetMeter(), (SampleProperties::Meter { 2, 0, 4, 4 }));
    EXPECT_TRUE(flagged.HasMeter());

    const SampleProperties unflagged = read({ Chunk("acid", Acid(0x01, 48, 7, 8, 6, 90.0f)) });
    // Bit 0x02 is clear, so the stored 48 is ignored and the default root key of 60 stays.
    EXPECT_EQ(unflagged.GetRootKey(), 60);
    // 7 beats at 6 to the bar leave 1 bar and 1 beat.
    EXPECT_EQ(unflagged.GetMeter(), (SampleProperties::Meter { 1, 1, 6, 8 }));

    // "inst" names the root key whichever chunk comes first.
    EXPECT_EQ(read({ Chunk("acid", Acid(0x02, 48, 8, 4, 4, 120.0f)), Chunk("inst", Inst(72, 0, 0, 127, 0, 127)) }).GetRootKey(), 72);
    EXPECT_EQ(read({ Chunk("inst", Inst(72, 0, 0, 127, 0, 127)), Chunk("acid", Acid(0x02, 48, 8, 4, 4, 120.0f)) }).GetRootKey(), 72);

    // RIFX holds the same layout big-endian.
    const SampleProperties rifx = read({ Chunk("acid", Acid(0x02, 50, 16, 4, 4, 95.5f, true), true) }, true);
    EXPECT_EQ(rifx.GetRootKey(), 50);
    EXPECT_EQ(rifx.GetTempo(), 95.5f);
    EXPECT_EQ(rifx.GetMeter(), (SampleProperties::Meter { 4, 0, 4, 4 }));
}

TEST(ChunkWalk, SmplLoopBecomesThePlaybackLoop)
{
    // `more` goes after "smpl", so an "inst" passed here is read second.
    const auto loopOf = [](const Bytes& smpl, const std::vector<Bytes>& more = {}) {
        std::vector<Bytes> chunks = { Chunk("fmt ", fmt16), Chunk("smpl", smpl) };
        chunks.insert(chunks.end(), more.begin(), more.end());
        chunks.push_back(Chunk("data", twoFrames));
        return Read(Riff(chunks));
    };
    const SampleProperties forward = loopOf(Smpl(60, 0x80000000u, 0, 100, 199));
    // The sound has two frames, yet a loop at 100 is still reported: the properties carry the
    // file's loop without fitting it to the length.
    EXPECT_TRUE(forward.GetPlaybackOptions().loopEnabled);
    // The inclusive last frame 199 becomes the exclusive end 200.
    EXPECT_EQ(forward.GetPlaybackOptions().loop, qel::SampleLoop(0, 100, 200));
    // The fraction is in units of 1/2^32 semitone, so 0x80000000 is half a semitone, or 50 cents.
    EXPECT_EQ(forward.GetFineTune(), 50);

    EXPECT_EQ(loopOf(Smpl(60, 0, 1, 10, 19)).GetPlaybackOptions().loop.GetType(), qel::SampleLoop::alternatingType);
    // The fine tune of "inst" wins over the pitch fraction.
    EXPECT_EQ(loopOf(Smpl(60, 0x80000000u, 0, 1, 2), { Chunk("inst", Inst(60, 3, 0, 127, 0, 127)) }).GetFineTune(), 3);
    // A loop whose end lies before its start is no loop.
    EXPECT_FALSE(loopOf(Smpl(60, 0, 0, 50, 10)).GetPlaybackOptions().loopEnabled);
}

TEST(ChunkWalk, AiffInstrumentTakesItsLoopFromTheMarkers)
{
    qel::byteorder::ByteWriter markers(true);
    // Two markers follow, each an id, a position and a counted name. The loop refers to them by
    // id.
    markers.U16(2);
    markers.U16(1);
    markers.U32(1000);
    markers.U8(3);
    markers.Raw("beg", 3); // 1 + 3 bytes: even, no pad
    markers.U16(2);
    markers.U32(3000);
    markers.U8(2);
    markers.Raw("en", 2);
    markers.U8(0); // pad: 1 + 2 bytes is odd

    qel::byteorder::ByteWriter instrument(true);
    // The detune byte 0xFB is -5 as a signed value, which the fine tune check below relies on.
    for (std::uint8_t value : { 62, 0xFB, 20, 100, 1, 126 })
        instrument.U8(value);
    instrument.U16(0);
    instrument.U16(2); // forward-backward
    // The loop's begin and end are marker ids, not frames: marker 1 stands at 1000 and marker 2 at
    // 3000.
    instrument.U16(1);
    instrument.U16(2);
    instrument.Zeros(6);

    const SampleProperties properties =
        Read(Form("AIFF", { Chunk("COMM", AiffCommon(1, 2, 16, 44100), true), Chunk("MARK", markers.Bytes(), true),
                            Chunk("INST", instrument.Bytes(), true), Chunk("SSND", AiffSound({ 0, 1, 0x7F, 0xFF }), true) }));
    EXPECT_EQ(properties.GetInstrument(), (SampleProperties::Instrument { 62, 20, 100, 1, 126 }));
    EXPECT_EQ(properties.GetFineTune(), -5);
    EXPECT_TRUE(properties.GetPlaybackOptions().loopEnabled);
    // The end is 3000 with nothing added, unlike "smpl", because an AIFF marker names a position
    // between frames.
    EXPECT_EQ(properties.GetPlaybackOptions().loop, qel::SampleLoop(1, 1000, 3000));
    EXPECT_EQ(ChunkIds(properties), (std::vector<std::string> { "MARK", "INST" }));
}

TEST(ChunkWalk, ReadsAFileEmbeddedAtAnOffset)
{
    const Bytes file = Riff({ Chunk("fmt ", fmt16), Chunk("data", twoFrames) });
    // Thirteen bytes, which must match the offset passed to `Open` below.
    Bytes container = Text("0123456789abc");
    container.insert(container.end(), file.begin(), file.end());
    container.insert(container.end(), 100, 0xEE); // whatever follows the embedded file

    auto reader = qel::SampleReader::Open("embedded.wav", StreamOf(container).release(), 13, true);
    ASSERT_NE(reader, nullptr);
    // Had the walk run on past the RIFF size into the 0xEE bytes, they could have been taken for a
    // chunk.
    EXPECT_TRUE(reader->GetProperties().GetChunks().empty());
    EXPECT_EQ(Frames(*reader->ReadMemorySample()), (std::vector<float> { 1.0f / 32768.0f, 32767.0f / 32768.0f }));
}

TEST(ChunkWalk, TrailingJunkAfterTheLastChunkIsIgnored)
{
    Bytes file = Riff({ Chunk("fmt ", fmt16), Chunk("data", twoFrames) });
    // Read as chunks, these zeros would be 512 empty ones of 8 header bytes each, so the empty
    // list below shows that the walk stopped at the RIFF size.
    file.insert(file.end(), 4096, 0); // sector padding
    // The RIFF size no longer covers the file: it was written before the padding.
    const SampleProperties properties = Read(file);
    EXPECT_EQ(properties.GetFrameCount(), 2u);
    EXPECT_TRUE(properties.GetChunks().empty());
}

} // namespace
