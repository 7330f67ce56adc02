// The memory sample's layout, guard frames and float reads.

#include "SampleTestSupport.h"

#include "engine/sample/MemorySampleImpl.h"

namespace
{
using namespace sampletest;

// Checks how a memory sample stores and returns its frames: one guard frame before the data and
// two after it, in 16-bit or float elements. Ramp fills a sample with rising values so that a
// copied frame can be recognised by its numbers, and SetLoop changes the loop and refreshes the
// guards. The tests then compare the raw buffer, the memory size and the float reads with values
// worked out by hand.
std::unique_ptr<qel::MemorySampleImpl<short>> Ramp(std::uint32_t channels, std::uint32_t frames)
{
    qel::SampleProperties properties;
    properties.SetChannelCount(channels);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(16);
    auto sample = std::make_unique<qel::MemorySampleImpl<short>>(properties);
    for (std::uint32_t i = 0; i < channels * frames; ++i)
        sample->GetData()[i] = static_cast<short>(100 + i);
    return sample;
}

// The options must be stored before UpdateGuardFrames runs, because that call gets no arguments
// and works from the sample's own state.
void SetLoop(qel::MemorySample& sample, bool enabled, std::int32_t type, std::uint32_t start, std::uint32_t end)
{
    qel::PlaybackOptions options;
    options.loopEnabled = enabled;
    options.loop = qel::SampleLoop(type, start, end);
    sample.GetMutableProperties().SetPlaybackOptions(options);
    sample.UpdateGuardFrames();
}

TEST(MemorySample, ElementTypeFollowsTheBitsPerSample)
{
    for (const auto& [bits, isFloat, int16] : { std::tuple { 16u, false, true }, { 8u, false, false }, { 24u, false, false },
                                                { 32u, true, false }, { 32u, false, false } })
    {
        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(5);
        properties.SetBitsPerSample(bits);
        properties.SetFloatingPoint(isFloat);
        const auto sample = qel::MemorySample::Create(properties);
        EXPECT_EQ(sample->HoldsInt16(), int16);
        // Two channels of 5 + 3 frames make 16 elements: 32 bytes as 16-bit integers, 64 as
        // floats. 8-bit and 24-bit sources also take 4 bytes per element.
        EXPECT_DOUBLE_EQ(sample->GetMemoryUsageMB() * 1024 * 1024, 2 * (5 + 3) * (int16 ? 2 : 4));
    }
}

TEST(MemorySample, GuardFramesRepeatTheLoopStartOnlyForAForwardLoopAtTheEnd)
{
    auto sample = Ramp(2, 6);
    const std::vector<short>& buffer = sample->GetBuffer();
    ASSERT_EQ(buffer.size(), 2u * (6 + 3));
    // The data starts one stereo frame, or two elements, into the buffer.
    EXPECT_EQ(sample->GetData(), buffer.data() + 2);

    // Copies the last two stereo frames afresh on each call, so it shows the state after the
    // latest SetLoop.
    const auto guards = [&] { return std::vector<short>(buffer.end() - 4, buffer.end()); };
    // Frame 2 starts at 100 + 2 * 2 = 104. The end is exclusive, so 6 means the loop reaches the
    // last frame.
    SetLoop(*sample, true, qel::SampleLoop::forwardType, 2, 6);
    EXPECT_EQ(guards(), (std::vector<short> { 104, 105, 106, 107 })); // frames 2 and 3
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);

    SetLoop(*sample, true, qel::SampleLoop::forwardType, 5, 6); // a one-frame loop repeats that frame
    EXPECT_EQ(guards(), (std::vector<short> { 110, 111, 110, 111 }));

    const std::vector<short> zeros(4, 0);
    // The guards still hold 110 and 111 here, so zeros prove that old contents are cleared and not
    // just left unfilled.
    SetLoop(*sample, true, qel::SampleLoop::forwardType, 2, 5); // ends before the last frame
    EXPECT_EQ(guards(), zeros);
    SetLoop(*sample, true, qel::SampleLoop::alternatingType, 2, 6);
    EXPECT_EQ(guards(), zeros);
    SetLoop(*sample, false, qel::SampleLoop::forwardType, 2, 6);
    EXPECT_EQ(guards(), zeros);
}

TEST(MemorySample, ReadFramesScalesSixteenBitValuesAndZeroFillsBeyondTheEnd)
{
    auto sample = Ramp(1, 3);
    sample->GetData()[0] = 32767;
    sample->GetData()[1] = -32768;
    sample->GetData()[2] = 16384;
    // -9 lies outside the scaled range, so an element left unwritten would show.
    std::vector<float> out(5, -9.0f);
    sample->ReadFrames(0, out.data(), 3);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float> { 32767.0f / 32768.0f, -1.0f, 0.5f }));

    // Two frames remain from frame 1, so the other three outputs must be zero.
    sample->ReadFrames(1, out.data(), 5);
    EXPECT_EQ(out, (std::vector<float> { -1.0f, 0.5f, 0.0f, 0.0f, 0.0f }));
    // A start beyond the end must still write zeros; out holds -1 and 0.5 from the read before.
    sample->ReadFrames(7, out.data(), 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

TEST(MemorySample, TakesABufferLaidOutWithItsGuardFrames)
{
    qel::SampleProperties properties;
    properties.SetChannelCount(2);
    properties.SetFrameCount(2);
    // Two channels of 2 + 3 frames need ten elements: two leading guards, four data values and
    // four trailing guards.
    const qel::MemorySampleImpl<float> sample(properties, std::vector<float> { 0, 0, 1, 2, 3, 4, 0, 0, 0, 0 });
    EXPECT_EQ(Frames(sample), (std::vector<float> { 1, 2, 3, 4 }));
    // Four elements would fit the data alone, so a buffer without room for guards is rejected.
    EXPECT_THROW(qel::MemorySampleImpl<float>(properties, std::vector<float>(4)), std::invalid_argument);
}

} // namespace
