/*
 * Compares a block convolver's output with direct convolution, sample by sample, then checks the
 * FFT wrapper by itself. The convolver tests cut a segment out of seeded noise or a unit impulse,
 * push whole blocks through RunBlocks and hand the result to ExpectClose. A convolver carries
 * history from one Process call to the next, so each comparison needs a new instance or one that
 * has been Reset. The FFT tests set a size first, because the buffers and the scale of the
 * unscaled inverse depend on it.
 */
#include "FilterTestSupport.h"

#include "dsp/FFT.h"
#include "dsp/UniformPartConv.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <string>

namespace uniform_part_conv_tests
{

// Runs the convolver over whole blocks of every channel's signal.
std::vector<std::vector<float>> RunBlocks(qel::UniformPartConv& conv, std::vector<std::vector<float>> signals)
{
    // Process works in place. The signals come in by value, so the caller's input stays intact for
    // the direct convolution it is compared with.
    const std::uint32_t b = conv.GetBlockSize();
    std::vector<float*> blocks(signals.size());
    // A tail shorter than one block is left unconvolved, so callers pass lengths that are whole
    // multiples of the block size.
    for (std::size_t at = 0; at + b <= signals[0].size(); at += b)
    {
        for (std::size_t c = 0; c < signals.size(); ++c)
            blocks[c] = signals[c].data() + at;
        conv.Process(blocks.data());
    }
    return signals;
}

void ExpectClose(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
    // Equal sizes keep the index below in range. A fatal assertion here leaves this helper only;
    // the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    // The tolerance is absolute near zero and relative for large samples: an expected 9 may be off
    // by 2e-4.
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 2e-5f * (1.0f + std::abs(expected[i]))) << what << ", sample " << i;
}

// The segment offset .. offset + length of each channel's impulse, for block sizes from 1 to 512
// and lengths below, at and beyond whole partitions, equals direct convolution.
TEST(UniformPartConv, EqualsDirectConvolutionWithItsSegment)
{
    const auto impulseL = qel::test::Noise(3000, 1);
    const auto impulseR = qel::test::Noise(3000, 2);
    const float* impulses[] = { impulseL.data(), impulseR.data() };
    struct Case
    {
        std::uint32_t block, offset, length;
    };
    // Offset plus length has to stay within the 3000 impulse samples; the last case reaches
    // furthest, to 2912.
    const Case cases[] = { { 1, 0, 5 }, { 4, 3, 4 }, { 32, 0, 32 }, { 32, 100, 33 }, { 64, 7, 1000 }, { 512, 512, 2400 } };
    for (const Case& c : cases)
    {
        const std::string what = "B " + std::to_string(c.block) + ", offset " + std::to_string(c.offset) + ", length " +
                                 std::to_string(c.length);
        qel::UniformPartConv conv(2, c.offset, c.length, impulses, c.block, false);
        // Division rounding up: 33 samples in blocks of 32 need (33 + 31) / 32 = 2 partitions,
        // while 32 samples need just 1.
        EXPECT_EQ(conv.GetPartitionCount(), std::max(1u, (c.length + c.block - 1) / c.block)) << what;
        // Comes to 4096 samples for each of these cases, a whole number of blocks and longer than
        // the longest segment of 2400, so every partition contributes.
        const std::size_t n = std::size_t(c.block) * std::max<std::size_t>(8, 4096 / c.block);
        const auto x = qel::test::Noise(n, 3);
        const auto x2 = qel::test::Noise(n, 4);
        const auto y = RunBlocks(conv, { x, x2 });
        ExpectClose(y[0], qel::test::DirectConvolution(x, impulseL.data() + c.offset, c.length), what + " left");
        ExpectClose(y[1], qel::test::DirectConvolution(x2, impulseR.data() + c.offset, c.length), what + " right");
    }
}

// Matrix mode: output k = sum over inputs m of input m convolved with impulse k + C m.
TEST(UniformPartConv, MatrixModeCombinesEveryInputWithItsImpulse)
{
    // With C = 2, impulses 0 and 1 take the first input to outputs 0 and 1, and impulses 2 and 3
    // do the same for the second input.
    std::vector<std::vector<float>> h;
    for (std::uint32_t s = 0; s < 4; ++s)
        h.push_back(qel::test::Noise(300, 10 + s));
    const float* impulses[] = { h[0].data(), h[1].data(), h[2].data(), h[3].data() };
    qel::UniformPartConv conv(2, 20, 250, impulses, 64, true);
    const auto a = qel::test::Noise(2048, 5);
    const auto b = qel::test::Noise(2048, 6);
    const auto y = RunBlocks(conv, { a, b });
    for (std::uint32_t k = 0; k < 2; ++k)
    {
        auto expected = qel::test::DirectConvolution(a, h[k].data() + 20, 250);
        const auto fromB = qel::test::DirectConvolution(b, h[k + 2].data() + 20, 250);
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] += fromB[i];
        ExpectClose(y[k], expected, "output " + std::to_string(k));
    }
}

TEST(UniformPartConv, UnitImpulsePassesAndResetStartsAfresh)
{
    std::vector<float> unit(100, 0.0f);
    // The segment starts at offset 10, right on the single 1, so the output must equal the input
    // with no delay.
    unit[10] = 1.0f;
    const float* impulses[] = { unit.data() };
    qel::UniformPartConv conv(1, 10, 90, impulses, 16, false);
    const auto x = qel::test::Noise(256, 7);
    const auto y = RunBlocks(conv, { x });
    ExpectClose(y[0], x, "unit impulse");

    std::vector<float> h = qel::test::Noise(70, 8);
    const float* noisy[] = { h.data() };
    qel::UniformPartConv used(1, 0, 70, noisy, 16, false);
    qel::UniformPartConv fresh(1, 0, 70, noisy, 16, false);
    // Ten blocks of other noise fill the history that Reset has to clear.
    RunBlocks(used, { qel::test::Noise(160, 9) });
    used.Reset();
    // Exact equality is fair here: the same arithmetic from the same silent state gives the same
    // bits.
    EXPECT_EQ(RunBlocks(used, { x }), RunBlocks(fresh, { x }));
}

TEST(UniformPartConv, ProcessesWithoutAllocating)
{
    const auto h = qel::test::Noise(5000, 1);
    const float* impulses[] = { h.data(), h.data() };
    qel::UniformPartConv conv(2, 0, 5000, impulses, 256, false);
    std::vector<float> a(256, 0.1f), b(256, 0.2f);
    float* blocks[] = { a.data(), b.data() };
    // Counting starts once the convolver and the buffers exist, so only Process and Reset are
    // measured.
    const qel::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        conv.Process(blocks);
    conv.Reset();
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(FFT, SizeRoundsUpToAPowerOfTwoAndRoundTrips)
{
    qel::FFT fft;
    fft.SetMode(1000);
    EXPECT_EQ(fft.GetSize(), 1000u);
    EXPECT_EQ(fft.GetTransformSize(), 1024u);
    const auto x = qel::test::Noise(1024, 1);
    // A real transform of 1024 points has 513 bins, 0 to N/2, of two floats each.
    std::vector<float> spectrum(1026);
    std::vector<float> y(1024);
    fft.Forward(x.data(), spectrum.data());
    fft.Inverse(spectrum.data(), y.data());
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i], 1e-5f);
    // An exact power of two must not move up to the next one.
    fft.SetMode(1024);
    EXPECT_EQ(fft.GetTransformSize(), 1024u);
}

// The unscaled inverse gives N times the inverse, straight through FFTW, when the output is
// misaligned for the plan (a copy), and through the fallback transform of the smallest sizes.
TEST(FFT, UnscaledInverseIsTheInverseTimesTheSize)
{
    for (const std::uint32_t n : { 2u, 16u, 512u })
        for (const std::size_t outputOffset : { std::size_t(0), std::size_t(1) })
        {
            qel::FFT fft;
            fft.SetMode(n);
            const auto x = qel::test::Noise(n, 3);
            std::vector<float> spectrum(n + 2), scratch(n + 2);
            fft.Forward(x.data(), spectrum.data());
            // One spare float leaves room for the output shifted by one.
            std::vector<float> scaled(n), unscaled(n + 1);
            fft.Inverse(spectrum.data(), scaled.data());
            // The unscaled inverse may overwrite its input, so it gets a copy of the spectrum.
            scratch = spectrum;
            fft.InverseUnscaledDestroying(scratch.data(), unscaled.data() + outputOffset);
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_NEAR(unscaled[i + outputOffset], float(n) * scaled[i], 1e-4f * float(n))
                    << "size " << n << ", offset " << outputOffset << ", sample " << i;
        }
}

} // namespace uniform_part_conv_tests
