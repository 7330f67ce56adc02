// Sample references in streamed mode: they make a streamed sample of the file through the
// process-wide streaming engine, and voices read the file's frames through it.

#include "StreamingTestSupport.h"

#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/SampleWriter.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "foundation/DefaultOutputStream.h"
#include "vfs/VFSHolder.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace
{
using namespace streamingtest;
using qel::SampleRef;
using qel::StreamingEngine;

// Each test gets its own freshly written stereo 16-bit WAV and a newly mounted native root, and
// both go again in TearDown, so tests share only process-wide state such as the engine and the
// reference registry. A test that adds an engine client has to remove it again, because another
// one expects to find no engine at all.
class StreamedSampleRef : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::VFSHolder::DeleteInstance();
        qel::VFSHolder::GetInstance().MountNativeRoot();
        qel::InstallSampleReaderHooks();
        // The fresh Uuid keeps test processes running side by side out of each other's folders.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-streamref-" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
        file = folder.getChildFile("tone.wav");

        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(frames);
        properties.SetBitsPerSample(16);
        properties.SetSampleRate(44100.0f);
        // The values are whole 16-bit steps from -1000 to 999 over 32768, which a float holds
        // exactly, so the frames read back can be compared for equality. The cast to int comes
        // before the subtraction: at k = 0 it gives -1000, where unsigned arithmetic would wrap.
        // Left takes the even k and right the odd ones, so swapped channels would show.
        for (std::uint32_t k = 0; k < frames * 2; ++k)
            values.push_back(static_cast<float>(static_cast<int>(k % 2000) - 1000) / 32768.0f);
        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat);
            ASSERT_TRUE(writer->WriteHeader(properties));
            // The count passed is in single values, not frames: 30000 frames of two channels make
            // 60000.
            ASSERT_TRUE(writer->WriteFrames(values.data(), values.size(), 0));
            ASSERT_TRUE(writer->Finish());
        }
        // By now the inner scope has destroyed the writer and then its stream, so nothing still
        // writes to the memory being copied out.
        ASSERT_TRUE(file.replaceWithData(memory.getData(), memory.getDataSize()));
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        qel::VFSHolder::DeleteInstance();
    }

    qel::Path PathOfFile() const { return qel::Path(qel::String(file.getFullPathName())); }

    static constexpr std::uint32_t frames = 30000;
    juce::File folder;
    juce::File file;
    // Interleaved: channel c of frame k is at k * 2 + c.
    std::vector<float> values;
};

TEST_F(StreamedSampleRef, StreamsTheFileThroughTheProcessWideEngine)
{
    StreamingEngine::AddClient();
    SampleRef* reference = SampleRef::Get(PathOfFile(), SampleRef::streamedMode);
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(reference->IsLoaded()) << reference->GetErrorText().ToStdString();
    EXPECT_EQ(reference->GetMemorySample(), nullptr);
    const auto sample = reference->GetStreamedSample();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(&sample->GetEngine(), StreamingEngine::GetInstance().get());
    EXPECT_EQ(sample->GetBlockFrames(), 2048u);
    EXPECT_EQ(reference->GetProperties().GetFrameCount(), frames);
    EXPECT_EQ(reference->GetProperties().GetChannelCount(), 2u);
    EXPECT_TRUE(sample->HoldsInt16());

    {
        qel::StreamedSamplePreload preload(sample);
        // Prepared before the ring is sized, since the size is worked out from the preload as
        // well.
        preload.Prepare(qel::PlaybackOptions {});
        CursorMemory memory(qel::StreamedSampleCursor::GetRingBytes(*sample, &preload));
        std::optional<qel::StreamedSampleCursor> cursor;
        // The cursor is given the ring memory and the preload by pointer; declared after both, it
        // is destroyed before them.
        cursor.emplace(memory.Ring(), memory.bytes, sample, qel::PlaybackOptions {}, &preload, true, true);
        Outputs out(2, frames);
        double position = 0.0;
        // Without a loop, play ends one frame before the stop, so 30000 frames give 29999. The
        // cursor waits for data, so a late block cannot shorten the read, and at rate 1.0 from 0
        // each position falls on a whole frame.
        ASSERT_EQ(cursor->Read(out.pointers.data(), position, frames, true, 1, 1.0), frames - 1);
        for (std::uint32_t k = 0; k + 1 < frames; ++k)
            for (std::uint32_t c = 0; c < 2; ++c)
                ASSERT_EQ(out.channels[c][k], values[k * 2 + c]) << k;
    }

    // A second streamed user shares the sample; the last release deletes the reference.
    EXPECT_EQ(SampleRef::Get(PathOfFile(), SampleRef::streamedMode), reference);
    EXPECT_EQ(reference->GetStreamedSample(), sample);
    SampleRef::Release(reference, SampleRef::streamedMode);
    // Two Get calls need two releases. The count below reaches zero although this test still holds
    // the streamed sample itself.
    SampleRef::Release(reference, SampleRef::streamedMode);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), 0u);
    StreamingEngine::RemoveClient();
}

TEST_F(StreamedSampleRef, FailsWithAReasonWithoutTheEngine)
{
    ASSERT_EQ(StreamingEngine::GetInstance(), nullptr);
    SampleRef* reference = SampleRef::Get(PathOfFile(), SampleRef::streamedMode);
    // A failed load still returns a reference, which carries the error text and has to be released
    // like a loaded one.
    ASSERT_NE(reference, nullptr);
    EXPECT_FALSE(reference->IsLoaded());
    EXPECT_EQ(reference->GetStreamedSample(), nullptr);
    EXPECT_TRUE(reference->GetErrorText().IndexOf("streaming engine").has_value());
    SampleRef::Release(reference, SampleRef::streamedMode);
}

TEST_F(StreamedSampleRef, AMissingFileIsNotLoaded)
{
    // With the engine running, the missing file is what makes the load fail, not a missing engine
    // as in the test above.
    StreamingEngine::AddClient();
    SampleRef* reference = SampleRef::Get(qel::Path(qel::String(folder.getChildFile("none.wav").getFullPathName())),
                                          SampleRef::streamedMode);
    EXPECT_FALSE(reference->IsLoaded());
    EXPECT_FALSE(reference->GetErrorText().IsEmpty());
    SampleRef::Release(reference, SampleRef::streamedMode);
    StreamingEngine::RemoveClient();
}

} // namespace
