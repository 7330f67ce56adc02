/*
 * Runs the FIR and IIR filters over noise, cosines and constant blocks and compares the output
 * with an independent reference or with a second run of the same filter. References computed in
 * double, such as direct convolution or the product of two biquad responses, are met within a
 * tolerance. Runs that differ only in block size, placement or entry point must agree bit for bit.
 * TwoLowpassSections supplies the coefficients of the two-section cascades, and RenderInBlocks
 * cuts signals into uneven blocks so that state has to carry across their edges.
 */
#include "FilterTestSupport.h"

#include "dsp/BasicDesigns.h"
#include "dsp/FIRFilter.h"
#include "dsp/IIRFilter.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

namespace filter_runner_tests
{

// Flattens two designs at the same cutoff into the layout the IIR constructor reads: b0, b1, b2,
// a0, a1, a2 for one section, then the same for the next. The second section therefore starts at
// index 6, and the a0 values sit at 3 and 9.
std::vector<double> TwoLowpassSections(double rate)
{
    qel::BiquadDesign a;
    qel::BiquadDesign b;
    qel::DesignLowpass(a, rate, 2000.0, 0.54);
    qel::DesignLowpass(b, rate, 2000.0, 1.31);
    return { a.b0, a.b1, a.b2, a.a0, a.a1, a.a2, b.b0, b.b1, b.b2, b.a0, b.a1, b.a2 };
}

TEST(FIRFilter, EqualsDirectConvolutionInAnyBlockSizeInPlaceOrNot)
{
    const auto h = qel::test::Noise(37, 1);
    const auto x = qel::test::Noise(5000, 2);
    const auto expected = qel::test::DirectConvolution(x, h.data(), h.size());
    for (const bool inPlace : { true, false })
    {
        // A new filter for each pass starts with empty history, as the reference does:
        // DirectConvolution sums only over inputs from index 0 on.
        qel::FIRFilter filter(h.data(), int(h.size()));
        std::vector<float> out(x.size(), 0.0f);
        std::size_t at = 0;
        // The callback gets a pointer and a count but no position, so `at` tracks where the block
        // belongs in `out`. With the pattern's first sizes 1, 31 and 32, the third block is
        // written from index 32.
        const auto y = qel::test::RenderInBlocks(x, qel::test::BlockPattern(), [&](float* b, std::uint32_t n) {
            if (inPlace)
                filter.Process(n, b);
            else
                filter.ProcessInto(n, b, out.data() + at);
            at += n;
        });
        const auto& result = inPlace ? y : out;
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(result[i], expected[i], 1e-5f) << (inPlace ? "in place, " : "out of place, ") << i;
    }
}

TEST(FIRFilter, DisabledFilterPassesTheSignal)
{
    qel::FIRFilter filter;
    EXPECT_FALSE(filter.IsEnabled());
    auto x = qel::test::Noise(64, 3);
    auto y = x;
    filter.Process(64, y.data());
    EXPECT_EQ(y, x);
    // Filled with a value the input is not expected to hold, so a disabled filter that returned
    // without writing its output would be caught.
    std::vector<float> stale(64, 7.0f);
    filter.ProcessInto(64, x.data(), stale.data());
    EXPECT_EQ(stale, x); // not the stale contents of the output

    const float taps[] = { 0.5f };
    filter.SetCoefficients(taps, 1);
    filter.SetCoefficients(nullptr, 4); // keeps the old kernel
    EXPECT_TRUE(filter.IsEnabled());
    filter.ProcessInto(64, x.data(), y.data());
    // A single tap needs no history, and halving a float of ordinary size is exact, so equality
    // can be tested without a tolerance.
    EXPECT_EQ(y[10], 0.5f * x[10]);
}

TEST(FIRFilter, ResetForgetsThePast)
{
    // A pure delay of two samples. After the input 1, 2, 3 the history still holds 2 and 3, so
    // without the Reset the silent block would come out as 2, 3, 0.
    const float taps[] = { 0.0f, 0.0f, 1.0f };
    qel::FIRFilter filter(taps, 3);
    std::vector<float> x { 1.0f, 2.0f, 3.0f };
    filter.Process(3, x.data());
    filter.Reset();
    std::vector<float> z(3, 0.0f);
    filter.Process(3, z.data());
    EXPECT_EQ(z, std::vector<float>(3, 0.0f));
}

TEST(IIRFilter, ShapesWithoutKernelPassTheSignalEvenOutOfPlace)
{
    // Pairs of order and section count for which no kernel exists. Tick, Process and ProcessInto
    // must each fall back to copying the input.
    for (const auto& [order, sections] : { std::pair { 0u, 1u }, { 4u, 3u }, { 2u, 0u } })
    {
        qel::IIRFilter filter(order, nullptr, sections);
        EXPECT_FALSE(filter.HasKernel());
        EXPECT_EQ(filter.Tick(0.3f), 0.3f);
        auto x = qel::test::Noise(100, 4);
        auto y = x;
        filter.Process(100, y.data());
        EXPECT_EQ(y, x);
        std::vector<float> stale(100, -2.0f);
        filter.ProcessInto(100, x.data(), stale.data());
        EXPECT_EQ(stale, x);
    }
}

TEST(IIRFilter, BuiltWithoutCoefficientsPassesUntilSet)
{
    for (const unsigned sections : { 1u, 2u })
    {
        qel::IIRFilter filter(2, nullptr, sections);
        // The kernel follows from order and section count alone, so it is present even though the
        // coefficient pointer is null.
        ASSERT_TRUE(filter.HasKernel());
        auto x = qel::test::Noise(100, 5);
        auto y = x;
        filter.Process(100, y.data());
        EXPECT_EQ(y, x);
    }
}

// A two-section cascade and the same filter as one fourth-order direct section measure the
// product of the two designs, at every rate.
TEST(IIRFilter, CascadeAndDirectFormMeasureTheDesignedResponse)
{
    for (const double rate : qel::test::kFilterTestRates)
    {
        const auto c = TwoLowpassSections(rate);
        qel::IIRFilter cascade(2, c.data(), 2);
        // Indices 3 and 9 are skipped because BiquadCoeffs has no a0. The expected response and
        // the multiplied-out section both take a0 as 1.
        qel::BiquadCoeffs first { c[0], c[1], c[2], c[4], c[5] };
        qel::BiquadCoeffs second { c[6], c[7], c[8], c[10], c[11] };
        // The same two sections multiplied out into one fourth-order section.
        const double direct[10] = {
            c[0] * c[6], c[0] * c[7] + c[1] * c[6], c[0] * c[8] + c[1] * c[7] + c[2] * c[6], c[1] * c[8] + c[2] * c[7], c[2] * c[8],
            1.0,         c[4] + c[10],              c[5] + c[4] * c[10] + c[11],             c[4] * c[11] + c[5] * c[10], c[5] * c[11],
        };
        qel::IIRFilter fourth(4, direct, 1);
        for (const double hz : { 200.0, 2000.0, 6000.0 })
        {
            const double f = hz / rate;
            const auto expected = qel::test::Response(first, f) * qel::test::Response(second, f);
            for (qel::IIRFilter* filter : { &cascade, &fourth })
            {
                // The same two filters are measured at three frequencies, so the ringing of the
                // previous cosine is dropped before the next one starts.
                filter->Reset();
                const auto m = qel::test::MeasureResponse([&](float* b, std::uint32_t n) { filter->Process(n, b); }, f);
                EXPECT_NEAR(std::abs(m), std::abs(expected), 1e-5) << rate << " Hz, " << hz;
                // Taking the argument of the ratio avoids the jump at half a turn: phases of 179
                // and -179 degrees differ by 2 degrees here, not by 358.
                EXPECT_NEAR(std::arg(m / expected), 0.0, 1e-4) << rate << " Hz, " << hz;
            }
        }
    }
}

TEST(IIRFilter, BlockSizeAndPlacementDoNotChangeTheOutput)
{
    const auto c = TwoLowpassSections(32000.0);
    const auto x = qel::test::Noise(12000, 6);
    qel::IIRFilter whole(2, c.data(), 2);
    auto reference = x;
    whole.Process(std::uint32_t(x.size()), reference.data());

    qel::IIRFilter inPlace(2, c.data(), 2);
    EXPECT_EQ(qel::test::RenderInBlocks(x, qel::test::BlockPattern(), [&](float* b, std::uint32_t n) { inPlace.Process(n, b); }),
              reference);

    qel::IIRFilter outOfPlace(2, c.data(), 2);
    std::vector<float> out(x.size());
    std::size_t at = 0;
    // Another seed keeps the five fixed sizes at the start but changes the random ones after them,
    // so block edges fall elsewhere than in the in-place run.
    qel::test::RenderInBlocks(x, qel::test::BlockPattern(7), [&](float* b, std::uint32_t n) {
        qel::IIRFilterProcess(outOfPlace, n, b, out.data() + at);
        at += n;
    });
    EXPECT_EQ(out, reference);

    qel::IIRFilter ticked(2, c.data(), 2);
    // Exact equality ties the block kernel to the single-sample path: a change to the arithmetic
    // of one that rounds differently has to be made in the other too.
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(qel::IIRFilterTick(ticked, x[i]), reference[i]) << i;
}

TEST(IIRFilter, CoefficientFlagsDecideWhetherTheStateContinues)
{
    const auto c = TwoLowpassSections(48000.0);
    const auto x = qel::test::Noise(300, 7);
    qel::IIRFilter a(2, c.data(), 2);
    qel::IIRFilter b(2, c.data(), 2);
    auto ya = x;
    auto yb = x;
    a.Process(300, ya.data());
    b.Process(300, yb.data());

    // Both filters get the coefficients they already have, so the flag is the only difference.
    // With kKeepState the tail of the first run leaks into the second; with 0 the filter must
    // behave like the newly built one.
    a.SetCoefficients(c.data(), qel::IIRFilter::kKeepState);
    b.SetCoefficients(c.data(), 0);
    qel::IIRFilter fresh(2, c.data(), 2);
    ya = x;
    yb = x;
    auto yf = x;
    a.Process(300, ya.data());
    b.Process(300, yb.data());
    fresh.Process(300, yf.data());
    EXPECT_EQ(yb, yf);
    EXPECT_NE(ya, yf);
}

TEST(FilterRunners, LargeBlocksNeverAllocate)
{
    const auto c = TwoLowpassSections(44100.0);
    qel::IIRFilter iir(2, c.data(), 2);
    // Preparation for the largest block, like the building of the filters and vectors, comes
    // before the counter exists, so whatever it allocates is not counted.
    iir.PrepareChannels(8192);
    const auto h = qel::test::Noise(64, 8);
    qel::FIRFilter fir(h.data(), 64);
    std::vector<float> x(8192, 0.25f);
    std::vector<float> y(8192);

    const qel::test::ScopedAllocationCounter counter;
    iir.Process(8192, x.data());
    iir.ProcessInto(8192, x.data(), y.data());
    fir.Process(8192, x.data());
    fir.ProcessInto(8192, x.data(), y.data());
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace filter_runner_tests
