// Writing and reading again keeps the frames bit for bit and every chunk, unknown ones included.

#include "SampleTestSupport.h"

#include "engine/sample/SampleAnalysis.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
using namespace sampletest;
using qel::SampleProperties;
using qel::SampleWriter;

std::unique_ptr<qel::MemorySample> ReadBack(const Bytes& file)
{
    auto reader = Open(file);
    auto sample = reader->ReadMemorySample();
    EXPECT_NE(sample, nullptr) << reader->GetErrorText().CStr();
    return sample;
}

TEST(RoundTrip, FramesSurviveBitForBitAtTheSourceDepth)
{
    struct Case
    {
        const char* name;
        std::uint32_t channels;
        std::uint32_t bits;
        bool floatingPoint;
        std::uint32_t writtenBits;
    };
    const std::vector<Case> cases = {
        { "16-bit stereo", 2, 16, false, 16 }, { "8-bit mono", 1, 8, false, 8 },
        { "24-bit stereo", 2, 24, false, 24 }, { "32-bit integers", 3, 32, false, 32 },
        { "float mono", 1, 32, true, 32 },     { "64-bit float source", 2, 64, true, 32 },
        { "12-bit source", 1, 12, false, 16 },
    };
    for (const std::int32_t format : { SampleWriter::wavFormat, SampleWriter::aiffFormat })
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (format == SampleWriter::wavFormat ? " WAV" : " AIFF"));
            const auto source = MakeSample(c.channels, 1001, c.bits, c.floatingPoint);
            const auto read = ReadBack(Write(*source, format));
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->GetProperties().GetBitsPerSample(), c.writtenBits);
            EXPECT_EQ(read->GetProperties().IsFloatingPoint(), c.floatingPoint);
            EXPECT_EQ(read->GetChannelCount(), c.channels);
            EXPECT_EQ(read->GetSampleRate(), 48000.0f);
            EXPECT_EQ(Frames(*read), Frames(*source));
        }
}

// 16-bit reads (a streamed block's): WAV data is read from the file straight into the caller's
// buffer, AIFF data is decoded on the way. Either gives the frames the whole sample holds, at any
// position and length, writes nothing beyond what it reads, and stops at the end.
TEST(RoundTrip, SixteenBitReadsGiveTheSamplesFramesInPlace)
{
    for (const std::int32_t format : { SampleWriter::wavFormat, SampleWriter::aiffFormat })
        for (const std::uint32_t channels : { 1u, 2u })
        {
            SCOPED_TRACE(testing::Message() << (format == SampleWriter::wavFormat ? "WAV " : "AIFF ") << channels);
            const auto source = MakeSample(channels, 3001, 16, false);
            const std::vector<float> all = Frames(*source);
            const Bytes file = Write(*source, format);
            auto reader = Open(file);
            const std::pair<std::uint32_t, std::uint32_t> reads[] = { { 0, 1 }, { 0, 3001 }, { 1, 2051 }, { 2047, 7 },
                                                                      { 2999, 5 }, { 3000, 1 }, { 3001, 4 } };
            for (const auto& [first, count] : reads)
            {
                SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
                constexpr std::int16_t untouched = 0x5A5A;
                // One frame of room before the read, as in a block, and some after it.
                std::vector<std::int16_t> buffer((count + 3) * channels, untouched);
                const std::uint32_t expected = first < 3001 ? std::min(count, 3001 - first) : 0;
                ASSERT_EQ(reader->ReadFrames(first, count, buffer.data() + channels), expected);
                for (std::size_t v = 0; v < buffer.size(); ++v)
                {
                    const std::size_t at = v - channels; // wraps below the read: never in it
                    if (v >= channels && at < std::size_t { expected } * channels)
                        ASSERT_EQ(buffer[v], static_cast<std::int16_t>(all[std::size_t { first } * channels + at] * 32768.0f)) << v;
                    else
                        ASSERT_EQ(buffer[v], untouched) << v;
                }
            }
        }
}

TEST(RoundTrip, EveryChunkSurvivesAndASecondWriteIsIdentical)
{
    const Bytes fmt = WavFormat(1, 1, 44100, 16);
    const Bytes wav = Riff({ Chunk("JUNK", Bytes(5, 0)), Chunk("fmt ", fmt), Chunk("Vave", Text("stretch!")),
                             Chunk("QEL ", Text("maker")), Chunk("clm ", Text("<!>256")), Chunk("LLab", Text("loopbytes")),
                             Chunk("inst", { 61, 2, 0, 0, 127, 1, 127 }), Chunk("data", { 1, 0, 2, 0, 3, 0 }),
                             Chunk("cue ", Text("cue points")), Chunk("LIST", Text("INFOabc")) });
    const Bytes aiff = Form("AIFF", { Chunk("COMM", AiffCommon(1, 3, 16, 44100), true), Chunk("LLab", Text("loopbytes"), true),
                                      Chunk("Vave", Text("odd"), true), Chunk("APPL", Text("pdos1"), true),
                                      Chunk("SSND", AiffSound({ 0, 1, 0, 2, 0, 3 }), true), Chunk("ANNO", Text("note"), true) });

    for (const auto& [file, format] : { std::pair { wav, SampleWriter::wavFormat }, { aiff, SampleWriter::aiffFormat } })
    {
        SCOPED_TRACE(format);
        const auto original = ReadBack(file);
        const Bytes written = Write(*original, format);
        const auto reread = ReadBack(written);
        EXPECT_EQ(reread->GetProperties().GetChunks(), original->GetProperties().GetChunks());
        EXPECT_EQ(reread->GetProperties().GetLoopData(), original->GetProperties().GetLoopData());
        EXPECT_EQ(reread->GetProperties().GetStretchData(), original->GetProperties().GetStretchData());
        EXPECT_EQ(reread->GetProperties().IsLoopDataFirst(), original->GetProperties().IsLoopDataFirst());
        EXPECT_EQ(reread->GetProperties().GetCycleMarkerText(), original->GetProperties().GetCycleMarkerText());
        EXPECT_EQ(reread->GetProperties().GetInstrument(), original->GetProperties().GetInstrument());
        EXPECT_EQ(Frames(*reread), Frames(*original));
        EXPECT_EQ(Write(*reread, format), written);
    }

    // The chunks after the sound data stay after it.
    const auto original = ReadBack(wav);
    const auto& chunks = original->GetProperties().GetChunks();
    ASSERT_EQ(chunks.size(), 6u);
    EXPECT_FALSE(chunks[3].afterSoundData);
    EXPECT_TRUE(chunks[4].afterSoundData && chunks[4].HasId("cue "));
    EXPECT_TRUE(chunks[5].afterSoundData && chunks[5].HasId("LIST"));
}

TEST(RoundTrip, LoopAndStretchDataAreWrittenInTheRecordedOrder)
{
    for (const bool loopFirst : { true, false })
        for (const std::int32_t format : { SampleWriter::wavFormat, SampleWriter::aiffFormat })
        {
            auto sample = MakeSample(1, 10, 16, false);
            SampleProperties& properties = sample->GetMutableProperties();
            properties.SetLoopData(Text("L-bytes"));
            properties.SetStretchData(Text("V-bytes"));
            properties.SetLoopDataFirst(loopFirst);
            const Bytes file = Write(*sample, format);

            const std::string text(file.begin(), file.end());
            const std::size_t loopAt = text.find("LLab");
            const std::size_t stretchAt = text.find("Vave");
            ASSERT_NE(loopAt, std::string::npos);
            ASSERT_NE(stretchAt, std::string::npos);
            EXPECT_EQ(loopAt < stretchAt, loopFirst);
            EXPECT_EQ(Open(file)->GetProperties().IsLoopDataFirst(), loopFirst);
        }
}

TEST(RoundTrip, OptionsEmbedTheInstrumentAndTheLoop)
{
    for (const std::int32_t format : { SampleWriter::wavFormat, SampleWriter::aiffFormat })
        for (const std::int32_t loopType : { qel::SampleLoop::forwardType, qel::SampleLoop::alternatingType })
        {
            SCOPED_TRACE(format * 10 + loopType);
            // The source carries its own instrument chunk, which the options replace.
            const Bytes source = format == SampleWriter::wavFormat
                                     ? Riff({ Chunk("fmt ", WavFormat(1, 1, 44100, 16)), Chunk("inst", { 60, 0, 0, 0, 127, 0, 127 }),
                                              Chunk("data", Bytes(200, 1)) })
                                     : Form("AIFF", { Chunk("COMM", AiffCommon(1, 100, 16, 44100), true),
                                                      Chunk("INST", Bytes(20, 0), true), Chunk("SSND", AiffSound(Bytes(200, 1)), true) });
            auto sample = ReadBack(source);
            SampleProperties header = sample->GetProperties();
            header.SetInstrument({ 64, 10, 90, 5, 120 });
            header.SetFineTune(-7);
            qel::PlaybackOptions options;
            options.loopEnabled = true;
            options.loop = qel::SampleLoop(loopType, 10, 50);
            header.SetPlaybackOptions(options);

            const SampleProperties with = Open(Write(*sample, format, SampleWriter::Options::WithPlaybackData(), &header))->GetProperties();
            EXPECT_EQ(with.GetInstrument(), (SampleProperties::Instrument { 64, 10, 90, 5, 120 }));
            EXPECT_EQ(with.GetFineTune(), -7);
            EXPECT_TRUE(with.GetPlaybackOptions().loopEnabled);
            EXPECT_EQ(with.GetPlaybackOptions().loop, qel::SampleLoop(loopType, 10, 50));
            const std::string_view instrumentId = format == SampleWriter::wavFormat ? "inst" : "INST";
            EXPECT_EQ(std::count_if(with.GetChunks().begin(), with.GetChunks().end(),
                                    [&](const auto& chunk) { return chunk.HasId(instrumentId); }),
                      1);

            // Without options the file's own chunk goes back unchanged.
            const SampleProperties without = Open(Write(*sample, format, {}, &header))->GetProperties();
            EXPECT_EQ(without.GetInstrument(), sample->GetProperties().GetInstrument());
            EXPECT_FALSE(without.GetPlaybackOptions().loopEnabled);
        }
}

TEST(RoundTrip, StreamedFloatWritesAreClippedAndCompletedToWholeFrames)
{
    SampleProperties header;
    header.SetChannelCount(2);
    header.SetSampleRate(44100.0f);
    header.SetBitsPerSample(16);
    header.SetFloatingPoint(false);

    juce::MemoryOutputStream memory;
    {
        qel::DefaultOutputStream out(&memory, false);
        auto writer = SampleWriter::Create(&out, SampleWriter::wavFormat);
        const float values[] = { 0.5f, -0.5f, 1.5f, -1.5f, 0.25f };
        EXPECT_FALSE(writer->WriteFrames(values, 2, 0)); // no header yet
        EXPECT_TRUE(writer->WriteHeader(header));
        EXPECT_FALSE(writer->WriteHeader(header));
        EXPECT_TRUE(writer->WriteFrames(values, 3, 0));
        EXPECT_TRUE(writer->WriteFrames(values + 3, 2, 3));
        EXPECT_TRUE(writer->Finish());
        EXPECT_TRUE(writer->Finish());
        EXPECT_FALSE(writer->WriteFrames(values, 2, 5));
    }
    const auto* data = static_cast<const std::uint8_t*>(memory.getData());
    const auto sample = ReadBack(Bytes(data, data + memory.getDataSize()));
    EXPECT_EQ(sample->GetFrameCount(), 3u);
    EXPECT_EQ(Frames(*sample), (std::vector<float> { 0.5f, -0.5f, 32767.0f / 32768.0f, -1.0f, 0.25f, 0.0f }));

    qel::DefaultOutputStream out(&memory, false);
    EXPECT_EQ(SampleWriter::Create(&out, 2), nullptr);
    EXPECT_EQ(SampleWriter::Create(nullptr, SampleWriter::wavFormat), nullptr);
    SampleProperties silent = header;
    silent.SetChannelCount(0);
    EXPECT_FALSE(SampleWriter::Create(&out, SampleWriter::aiffFormat)->WriteHeader(silent));
}

class FixedAnalysis : public qel::SampleAnalysis
{
public:
    bool WriteChunkData(std::vector<std::uint8_t>& bytes) const override
    {
        bytes = Text("analysis");
        return true;
    }
};

TEST(RoundTrip, TheSamplesStretchAnalysisBecomesItsVaveChunk)
{
    auto sample = MakeSample(1, 8, 16, false);
    sample->GetMutableProperties().SetStretchData(Text("old"));
    auto analysis = std::make_shared<FixedAnalysis>();
    sample->SetStretchAnalysis(analysis);
    EXPECT_EQ(Open(Write(*sample, SampleWriter::wavFormat))->GetProperties().GetStretchData(), Text("analysis"));

    analysis.reset(); // a weak reference only
    EXPECT_EQ(sample->GetStretchAnalysis(), nullptr);
    EXPECT_EQ(Open(Write(*sample, SampleWriter::wavFormat))->GetProperties().GetStretchData(), Text("old"));
}

} // namespace
