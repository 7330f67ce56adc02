#include "engine/element/BlockArena.h"
#include "engine/oscillators/sample/FrameReader.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

namespace qel
{
namespace
{

constexpr float frameSentinel = -1234.5f;

// Interleaved frames with a guard frame before frame 0 and two after the last, as memory samples
// keep them. Frame k channel c holds k x 16 + c (+1 guard frames before 0 hold -16 + c).
template <typename T>
struct Frames
{
    std::uint32_t channels;
    std::vector<T> buffer;

    Frames(std::uint32_t frameCount, std::uint32_t nch) : channels(nch), buffer((frameCount + 3) * nch)
    {
        for (std::size_t i = 0; i < buffer.size(); ++i)
        {
            const auto frame = static_cast<int>(i / nch) - 1;
            buffer[i] = static_cast<T>(frame * 16 + static_cast<int>(i % nch));
        }
    }

    [[nodiscard]] const T* Source() const { return buffer.data() + channels; }
    [[nodiscard]] float At(std::int64_t frame, std::uint32_t c) const
    {
        const float v = static_cast<float>(buffer[static_cast<std::size_t>((frame + 1) * channels + c)]);
        return std::is_same_v<T, std::int16_t> ? v / 32768.0f : v;
    }
};

struct Outputs
{
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;

    Outputs(std::uint32_t channels, std::uint32_t count) : data(channels, std::vector<float>(count, frameSentinel))
    {
        for (auto& d : data)
            pointers.push_back(d.data());
    }

    [[nodiscard]] float* const* Get() const { return pointers.data(); }
};

//==================================================================================================

TEST(FrameReaderTest, WholePositionAtRateOneCopiesFramesInEveryMode)
{
    const Frames<std::int16_t> frames16(64, 2);
    const Frames<float> framesFloat(64, 3);
    for (const std::int32_t mode : { 0, 1, 2, 7 })
    {
        SCOPED_TRACE(mode);
        Outputs out16(2, 20);
        double position = 10.0;
        ReadFramesInt16(frames16.Source(), position, 20, out16.Get(), 2, mode, 1.0);
        EXPECT_EQ(position, 30.0);

        Outputs outFloat(3, 20);
        double positionFloat = 10.0;
        ReadFramesFloat(framesFloat.Source(), positionFloat, 20, outFloat.Get(), 3, mode, 1.0);
        EXPECT_EQ(positionFloat, 30.0);

        for (std::uint32_t k = 0; k < 20; ++k)
        {
            EXPECT_EQ(out16.data[0][k], frames16.At(10 + k, 0));
            EXPECT_EQ(out16.data[1][k], frames16.At(10 + k, 1));
            for (std::uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(outFloat.data[c][k], framesFloat.At(10 + k, c));
        }
    }
}

TEST(FrameReaderTest, PlanarCopyPathConvertsEachChannel)
{
    std::vector<std::int16_t> left { 0, -32768, 32767, 5, 6, 7, 0, 0 };
    std::vector<std::int16_t> right { 0, 1, 2, 3, 4, -5, 0, 0 };
    const std::array<const std::int16_t*, 2> sources { left.data() + 1, right.data() + 1 };
    Outputs out(2, 4);
    double position = 0.0;
    ReadPlanarInt16(sources.data(), position, 4, out.Get(), 2, 9, 1.0);
    EXPECT_EQ(position, 4.0);
    EXPECT_EQ(out.data[0][0], -1.0f);
    EXPECT_EQ(out.data[0][1], 0.999969482421875f);
    EXPECT_EQ(out.data[1][3], 4.0f / 32768.0f);

    std::vector<float> plane { 0.0f, 0.5f, -0.25f, std::numeric_limits<float>::denorm_min(), 0.0f, 0.0f };
    const float* planeSource = plane.data() + 1;
    Outputs outFloat(1, 3);
    double positionFloat = 0.0;
    ReadPlanarFloat(&planeSource, positionFloat, 3, outFloat.Get(), 1, 1, 1.0);
    EXPECT_EQ(outFloat.data[0], (std::vector<float> { 0.5f, -0.25f, std::numeric_limits<float>::denorm_min() }));
}

TEST(FrameReaderTest, UnknownModeOffTheCopyPathWritesNothing)
{
    const Frames<float> frames(64, 2);
    const Frames<std::int16_t> frames16(64, 1);
    const std::array<const float*, 2> planes { frames.Source(), frames.Source() };
    for (const std::int32_t mode : { -1, 3, 7 })
    {
        Outputs out(2, 8);
        double position = 10.5;
        ReadFramesFloat(frames.Source(), position, 8, out.Get(), 2, mode, 1.0);
        ReadFramesInt16(frames16.Source(), position, 8, out.Get(), 1, mode, 1.0);
        ReadPlanarFloat(planes.data(), position, 8, out.Get(), 2, mode, 1.0);
        EXPECT_EQ(position, 10.5);
        double wholeSlow = 10.0;
        ReadFramesFloat(frames.Source(), wholeSlow, 8, out.Get(), 2, mode, 0.5);
        EXPECT_EQ(wholeSlow, 10.0);
        EXPECT_EQ(out.data[0], std::vector<float>(8, frameSentinel));
        EXPECT_EQ(out.data[1], std::vector<float>(8, frameSentinel));
    }
}

TEST(FrameReaderTest, NearestRoundsHalvesUpAlsoBelowZero)
{
    // Frame k holds k x 16 (mono); frame -1 is the guard frame.
    const Frames<float> frames(16, 1);
    struct Case
    {
        double position;
        float expected;
    };
    for (const Case& c : { Case { 2.5, 48.0f }, Case { 2.49, 32.0f }, Case { 3.5, 64.0f }, Case { -0.5, 0.0f },
                           Case { -0.6, -16.0f }, Case { -1.4, -16.0f }})
    {
        SCOPED_TRACE(c.position);
        Outputs out(1, 1);
        double position = c.position;
        ReadFramesFloat(frames.Source(), position, 1, out.Get(), 1, 0, 0.25);
        EXPECT_EQ(out.data[0][0], c.expected);
        EXPECT_EQ(position, c.position + 0.25);
    }

    // Reverse play through zero: frames 1, 1, 0, 0, 0, -1 for positions 1.25 down by 0.5.
    Outputs out(1, 6);
    double position = 1.25;
    ReadFramesFloatNearest(frames.Source(), position, 6, out.Get(), 1, -0.5);
    EXPECT_EQ(out.data[0], (std::vector<float> { 16.0f, 16.0f, 0.0f, 0.0f, -16.0f, -16.0f }));
    EXPECT_EQ(position, -1.75);
}

TEST(FrameReaderTest, LinearAndCubicHitKnownValues)
{
    std::vector<float> x { 0.0f, 1.0f, -2.0f, 4.0f, 8.0f, 16.0f, 3.0f, 5.0f, 0.0f, 0.0f, 0.0f };
    const float* source = x.data() + 1; // frame 0 = 1.0

    Outputs linear(1, 1);
    double position = 4.25;
    ReadFramesFloat(source, position, 1, linear.Get(), 1, 1, 2.0);
    EXPECT_FLOAT_EQ(linear.data[0][0], 0.75f * 16.0f + 0.25f * 3.0f);

    // Below zero the fraction is taken from floor: -0.25 lies between the guard frame and frame 0.
    position = -0.25;
    ReadFramesFloatLinear(source, position, 1, linear.Get(), 1, 0.5);
    EXPECT_FLOAT_EQ(linear.data[0][0], 0.25f * 0.0f + 0.75f * 1.0f);

    // Whole positions at rates other than 1 give the stored frames exactly.
    Outputs cubic(1, 3);
    position = 1.0;
    ReadFramesFloat(source, position, 3, cubic.Get(), 1, 2, 2.0);
    EXPECT_EQ(cubic.data[0], (std::vector<float> { -2.0f, 8.0f, 3.0f }));
    EXPECT_EQ(position, 7.0);

    // Catmull-Rom through 1, -2, 4, 8 at t = 0.5: -2 + 0.5 x (c1 + 0.5 x (c2 + 0.5 c3)).
    position = 1.5;
    ReadFramesFloatCubic(source, position, 1, cubic.Get(), 1, 1.0);
    EXPECT_FLOAT_EQ(cubic.data[0][0], 0.5625f);
}

TEST(FrameReaderTest, Int16ScalesByTwoToMinusFifteen)
{
    std::vector<std::int16_t> x { 0, -32768, 32767, -32768, 0, 0 };
    Outputs out(1, 3);
    double position = 0.0;
    ReadFramesInt16Nearest(x.data() + 1, position, 3, out.Get(), 1, 1.0);
    EXPECT_EQ(out.data[0], (std::vector<float> { -1.0f, 0.999969482421875f, -1.0f }));

    position = 0.5;
    ReadFramesInt16Linear(x.data() + 1, position, 1, out.Get(), 1, 1.0);
    EXPECT_EQ(out.data[0][0], -1.0f + (0.999969482421875f + 1.0f) * 0.5f);
}

// Streamed voices read their blocks through the window readers: they must give the cursor's own
// scalar kernels' values and positions bit for bit, also where the block's limit cuts a run short.
template <typename T>
void CompareWindowWithCursorKernels(std::uint32_t channels, std::mt19937& rng)
{
    constexpr std::int64_t firstRowFrame = 4095; // a block from frame 4096 on, guard row before it
    constexpr std::uint32_t rowsHeld = 300;
    std::vector<T> rows(static_cast<std::size_t>(rowsHeld) * channels);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (T& v : rows)
        v = static_cast<T>(std::is_same_v<T, float> ? value(rng) : value(rng) * 32767.0f);

    const auto limit = static_cast<double>(firstRowFrame + rowsHeld - 3); // two rows after the last read
    std::uniform_real_distribution<double> rates(0.3, 2.7);
    for (int trial = 0; trial < 40; ++trial)
    {
        // Trials 0 and 1 copy whole frames, the second across the limit.
        const double rate = trial <= 1 ? 1.0 : rates(rng);
        const double start = trial == 0   ? 4100.0
                             : trial == 1 ? limit - 37.0
                                          : 4096.0 + std::uniform_real_distribution<double>(0.0, 150.0)(rng);
        const std::uint32_t count = trial == 1 ? 64 : 1 + static_cast<std::uint32_t>(rng() % 203); // odd lengths, runs past the limit
        const std::uint32_t offset = static_cast<std::uint32_t>(rng() % 5);
        for (std::int32_t mode = 0; mode <= 3; ++mode)
        {
            std::vector<std::vector<float>> expected(channels, std::vector<float>(offset + count, frameSentinel));
            std::vector<std::vector<float>> actual = expected;
            std::vector<float*> expectedOut, actualOut;
            for (std::uint32_t c = 0; c < channels; ++c)
            {
                expectedOut.push_back(expected[c].data());
                actualOut.push_back(actual[c].data());
            }
            double expectedPosition = start;
            double actualPosition = start;
            const std::uint32_t expectedFrames = StreamedSampleCursor::ReadInterleaved(
                rows.data(), firstRowFrame, channels, expectedPosition, rate, limit, mode, expectedOut.data(), offset,
                count);
            std::uint32_t actualFrames = 0;
            if constexpr (std::is_same_v<T, float>)
                actualFrames = ReadWindowFloat(rows.data(), firstRowFrame, channels, actualPosition, rate, limit, mode,
                                               actualOut.data(), offset, count);
            else
                actualFrames = ReadWindowInt16(rows.data(), firstRowFrame, channels, actualPosition, rate, limit, mode,
                                               actualOut.data(), offset, count);

            ASSERT_EQ(actualFrames, expectedFrames) << "rate " << rate << " mode " << mode;
            ASSERT_EQ(actualPosition, expectedPosition) << "rate " << rate << " mode " << mode;
            for (std::uint32_t c = 0; c < channels; ++c)
                for (std::uint32_t k = 0; k < offset + count; ++k)
                    ASSERT_EQ(actual[c][k], expected[c][k])
                        << channels << " channels, rate " << rate << " mode " << mode << " frame " << k;
        }
    }
}

TEST(FrameReaderTest, WindowReadersMatchTheStreamingCursorsScalarKernels)
{
    std::mt19937 rng(11);
    for (const std::uint32_t channels : { 1u, 2u, 3u, 18u })
    {
        CompareWindowWithCursorKernels<float>(channels, rng);
        CompareWindowWithCursorKernels<std::int16_t>(channels, rng);
    }
}

// A window read near its limit counts the frames below it without walking the running sum where
// it can: the count, the values and the end position must be the walk's in every case, above all
// where the sum lands on the limit, where the limit is a power of two, where the rate lies halfway
// between two steps the sum can take, and where the position sits below 1 or beyond 2^31.
TEST(FrameReaderTest, WindowReadsCountTheFramesBelowTheirLimitAsTheRunningSumDoes)
{
    struct Case
    {
        double start;
        double rate;
        double limit;
        std::uint32_t count;
    };
    // In [2048, 4096) the sum moves on a grid of 2^-41: this rate lies halfway between two steps,
    // so each step rounds by the position it starts from (1 + 2^-41 from an odd grid point, 1 from
    // an even one) and a limit a few grid points past a frame tells the two apart.
    const double grid = std::ldexp(1.0, -41);
    const double halfwayRate = 1.0 + grid / 2.0;
    std::vector<Case> cases {
        { 4000.5, 0.25, 4096.0, 512 },             // lands exactly on the limit
        { 2000.3, 1.7, 2048.0, 64 },               // the limit is the binade's top
        { 4095.5, 3.0, 4096.0, 4 },                // the first step leaves the binade
        { 4090.1, 0.3, 4095.55, 40 },              // a limit between frames
        { 3000.7, 1.01, 3100.0, 98 },              // the count runs out first
        { 3000.7, 1.01, 3100.0, 120 },             // the limit comes first
        { 3000.0 + grid, halfwayRate, 3100.0 + 50.0 * grid, 200 },
        { 0.25, 0.9, 40.0, 64 },                   // below 1
        { 1000.5, 1.3, 1030.0, 64 },               // the limit lies in the next binade
        { 4000.0, 1e-13, 4001.0, 10 },             // a step too small to move the sum
        { 3.0e9 + 0.5, 1.0594630943592953, 3.0e9 + 200.0, 256 },
        { 1073741824.0 - 60.0, 1.0 / 3.0, 1073741824.0, 256 },
    };
    // Near a block's end at random, over binades from 2^11 to 2^33.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 400; ++i)
    {
        const double limit = std::ldexp(1.0, 11 + i % 23) + 2048.0 * static_cast<double>(i % 3);
        const double rate = 0.05 + 3.0 * unit(rng);
        const auto count = static_cast<std::uint32_t>(1 + rng() % 256);
        cases.push_back({ limit - unit(rng) * rate * (count + 2), rate, limit, count });
    }

    for (const Case& c : cases)
    {
        // Rows from two frames before the start to three past whatever the read can reach.
        const auto firstRowFrame = static_cast<std::int64_t>(std::floor(c.start)) - 2;
        const double reach = std::min(c.limit, c.start + c.rate * (c.count + 1.0));
        std::vector<float> rows(static_cast<std::size_t>(reach - static_cast<double>(firstRowFrame)) + 4);
        for (std::size_t k = 0; k < rows.size(); ++k)
            rows[k] = static_cast<float>(k % 97) * 0.01f - 0.4f;

        std::vector<float> expected(c.count, frameSentinel), actual(c.count, frameSentinel);
        float* expectedOut[] { expected.data() };
        float* actualOut[] { actual.data() };
        double expectedPosition = c.start;
        double actualPosition = c.start;
        const std::uint32_t expectedFrames = StreamedSampleCursor::ReadInterleaved(
            rows.data(), firstRowFrame, 1, expectedPosition, c.rate, c.limit, 2, expectedOut, 0, c.count);
        const std::uint32_t actualFrames =
            ReadWindowFloat(rows.data(), firstRowFrame, 1, actualPosition, c.rate, c.limit, 2, actualOut, 0, c.count);

        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "start " << c.start << " rate " << c.rate
                                        << " limit " << c.limit << " count " << c.count);
        ASSERT_EQ(actualFrames, expectedFrames);
        ASSERT_EQ(actualPosition, expectedPosition);
        ASSERT_EQ(actual, expected);
    }
}

TEST(FrameReaderTest, ZeroChannelsAdvanceAndZeroCountStays)
{
    const Frames<float> frames(64, 2);
    double position = 3.0;
    ReadFramesFloat(frames.Source(), position, 10, nullptr, 0, 1, 0.5);
    EXPECT_EQ(position, 8.0);
    ReadPlanarInt16(nullptr, position, 4, nullptr, 0, 2, 1.0);
    EXPECT_EQ(position, 12.0);

    Outputs out(2, 4);
    position = 3.25;
    ReadFramesFloat(frames.Source(), position, 0, out.Get(), 2, 1, 1.5);
    ReadFramesFloat(frames.Source(), position, 0, out.Get(), 2, 1, 1.0);
    EXPECT_EQ(position, 3.25);
    EXPECT_EQ(out.data[0], std::vector<float>(4, frameSentinel));
}

TEST(FrameReaderTest, ReverseLinearMonoWalksDown)
{
    std::vector<float> x(120);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(i) - 1.0f; // frame k holds k
    Outputs out(1, 8);
    double position = 100.0;
    ReadFramesFloatLinear(x.data() + 1, position, 8, out.Get(), 1, -1.0);
    EXPECT_EQ(out.data[0], (std::vector<float> { 100, 99, 98, 97, 96, 95, 94, 93 }));
    EXPECT_EQ(position, 92.0);
}

TEST(FrameReaderTest, SplitReadsLandOnTheSamePositions)
{
    // Running sum: reading 150 frames (more than one internal plan) in pieces gives the values and
    // end position of one read.
    const Frames<std::int16_t> frames(200, 2);
    const double rate = 1.0 / 3.0 + 0.1234567;
    for (const std::int32_t mode : { 0, 1, 2 })
    {
        Outputs whole(2, 150);
        double p1 = 7.3;
        ReadFramesInt16(frames.Source(), p1, 150, whole.Get(), 2, mode, rate);

        Outputs pieces(2, 150);
        double p2 = 7.3;
        std::uint32_t done = 0;
        for (const std::uint32_t n : { 5u, 70u, 1u, 74u })
        {
            const std::array<float*, 2> at { pieces.pointers[0] + done, pieces.pointers[1] + done };
            ReadFramesInt16(frames.Source(), p2, n, at.data(), 2, mode, rate);
            done += n;
        }
        EXPECT_EQ(p1, p2);
        EXPECT_EQ(whole.data, pieces.data);
    }
}

//==================================================================================================
// Loop cross-fades.

class FrameReaderCrossFadeTest : public ::testing::Test
{
protected:
    static constexpr std::uint32_t channels = 2;
    static constexpr std::uint32_t count = 24;
    static constexpr std::int32_t loopLength = 100;
    static constexpr std::uint32_t crossFadeStart = 150;
    static constexpr std::uint32_t fadeLength = 50;

    Frames<float> frames { 220, channels };
    Frames<std::int16_t> frames16 { 220, channels };
    BlockArena arena { 1 << 16 };
    std::vector<float> zeros = std::vector<float>(fadeLength, 0.0f);
    std::vector<float> ones = std::vector<float>(fadeLength, 1.0f);
};

TEST_F(FrameReaderCrossFadeTest, EdgeTablesGiveThePlainReads)
{
    for (const std::int32_t mode : { 0, 1, 2 })
    {
        SCOPED_TRACE(mode);
        const double start = 160.3;
        const double rate = 1.17;

        Outputs plain(channels, count);
        double plainPosition = start;
        ReadFramesFloat(frames.Source(), plainPosition, count, plain.Get(), channels, mode, rate);
        Outputs back(channels, count);
        double backPosition = start - loopLength;
        ReadFramesInt16(frames16.Source(), backPosition, count, back.Get(), channels, mode, rate);

        Outputs faded(channels, count);
        double position = start;
        ResampleFloatFrames(frames.Source(), position, count, faded.Get(), channels, zeros.data(), ones.data(),
                            loopLength, rate, crossFadeStart, mode, arena);
        EXPECT_EQ(position, plainPosition);
        EXPECT_EQ(faded.data, plain.data);

        Outputs fadedIn(channels, count);
        double position16 = start;
        ResampleInt16Frames(frames16.Source(), position16, count, fadedIn.Get(), channels, ones.data(), zeros.data(),
                            loopLength, rate, crossFadeStart, mode, arena);
        EXPECT_EQ(position16, plainPosition);
        EXPECT_EQ(fadedIn.data, back.data);
    }
}

TEST_F(FrameReaderCrossFadeTest, MixesByTheFadeTablesWithoutTouchingTheHeap)
{
    std::vector<float> fadeIn(fadeLength);
    std::vector<float> fadeOut(fadeLength);
    for (std::uint32_t i = 0; i < fadeLength; ++i)
    {
        fadeIn[i] = static_cast<float>(i) / fadeLength;
        fadeOut[i] = 1.0f - fadeIn[i];
    }

    Outputs out(channels, count);
    double position = 150.0;
    const BlockArena::Position before = arena.GetPosition();
    {
        const test::ScopedAllocationCounter allocations;
        ResampleFloatFrames(frames.Source(), position, count, out.Get(), channels, fadeIn.data(), fadeOut.data(),
                            loopLength, 2.0, crossFadeStart, 0, arena);
        EXPECT_EQ(allocations.GetCount(), 0u);
    }
    EXPECT_EQ(arena.GetPosition().next, before.next);
    EXPECT_EQ(arena.GetPosition().blockIndex, before.blockIndex);
    EXPECT_EQ(position, 150.0 + 2.0 * count);

    // Nearest at 150 + 2k: frame f = 150 + 2k faded out, frame f - 100 faded in by index 2k.
    for (std::uint32_t k = 0; k < count; ++k)
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const float expected =
                frames.At(150 + 2 * k, c) * fadeOut[2 * k] + frames.At(50 + 2 * k, c) * fadeIn[2 * k];
            EXPECT_FLOAT_EQ(out.data[c][k], expected);
        }
}

TEST_F(FrameReaderCrossFadeTest, UnknownModeAndFailedScratch)
{
    Outputs out(channels, count);
    double position = 160.5;
    ResampleFloatFrames(frames.Source(), position, count, out.Get(), channels, zeros.data(), ones.data(), loopLength,
                        1.5, crossFadeStart, 5, arena);
    EXPECT_EQ(position, 160.5);
    EXPECT_EQ(out.data[0], std::vector<float>(count, frameSentinel));

    // An empty arena that cannot get memory: the read goes on without the fade.
    BlockArena empty;
    Outputs plain(channels, count);
    double plainPosition = 160.5;
    ReadFramesFloat(frames.Source(), plainPosition, count, plain.Get(), channels, 1, 1.5);
    {
        const test::ScopedAllocationFailure failing;
        ResampleFloatFrames(frames.Source(), position, count, out.Get(), channels, ones.data(), zeros.data(),
                            loopLength, 1.5, crossFadeStart, 1, empty);
    }
    EXPECT_EQ(position, plainPosition);
    EXPECT_EQ(out.data, plain.data);
}

} // namespace
} // namespace qel
