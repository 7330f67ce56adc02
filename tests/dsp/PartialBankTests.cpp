#include "dsp/PartialBank.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace partial_bank_tests
{

constexpr double kPi = std::numbers::pi;

TEST(PartialBank, QuarterRatePartialRendersOneZeroMinusOneZero)
{
    qel::PartialBank bank;
    bank.SetPartialCount(1);
    bank.SetPartialFrequency(0, 0.25, 0.5, -kPi / 2.0);
    std::vector<float> out(8);
    bank.Render(out.data(), 8);
    const float expected[] = { 0.5f, 0.0f, -0.5f, 0.0f, 0.5f, 0.0f, -0.5f, 0.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(out[std::size_t(i)], expected[i], 1e-6f) << i;
}

TEST(PartialBank, NoPartialsRenderSilence)
{
    qel::PartialBank bank;
    std::vector<float> out(64, 3.0f);
    bank.Render(out.data(), 64);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
}

TEST(PartialBank, GlideOf32SamplesReachesItsTargetAndStays)
{
    qel::PartialBank bank;
    bank.SetPartialCount(1);
    // Frequency 0 from phase 0: the recursion outputs 1 (a new frequency restarts it).
    bank.SetPartialFrequency(0, 1e-12, 0.0, 0.0);
    bank.SetPartialFrequency(0, 0.0, 0.0, 0.0);
    bank.SetGlideSamples(32);
    bank.SetPartial(0, 1.0, 0.0);
    std::vector<float> out(40);
    bank.Render(out.data(), 20);
    bank.Render(out.data() + 20, 20);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[16], 0.5f, 1e-5f);
    EXPECT_EQ(bank.GetAmplitude(0), 1.0f);
    for (int i = 32; i < 40; ++i)
        EXPECT_NEAR(out[std::size_t(i)], 1.0f, 1e-5f);
}

TEST(PartialBank, ResettingTheSameFrequencyKeepsTheRecursionRunning)
{
    qel::PartialBank a;
    qel::PartialBank b;
    for (qel::PartialBank* bank : { &a, &b })
    {
        bank->SetPartialCount(1);
        bank->SetPartialFrequency(0, 0.01, 1.0, 0.0);
    }
    std::vector<float> x(100);
    std::vector<float> y(100);
    a.Render(x.data(), 50);
    b.Render(y.data(), 50);
    b.SetPartial(0, 1.0, 0.01);
    a.Render(x.data() + 50, 50);
    b.Render(y.data() + 50, 50);
    EXPECT_EQ(x, y);
}

// Long blocks cover many cycles: the phase stays within one turn, and a resync continues the
// sine exactly where the rendered one stands.
TEST(PartialBank, PhaseStaysWrappedOverLongBlocks)
{
    qel::PartialBank bank;
    bank.SetPartialCount(2);
    bank.SetPartialFrequency(0, 0.3, 1.0, 0.0);
    bank.SetPartialFrequency(1, 0.001, 0.0, 0.0);
    std::vector<float> out(4096);
    double phase = 0.0;
    for (int block = 0; block < 8; ++block)
    {
        bank.Render(out.data(), 4096);
        phase += 2.0 * kPi * 4096.0 * 0.3;
        EXPECT_GE(bank.GetPhase(0), 0.0);
        EXPECT_LT(bank.GetPhase(0), 2.0 * kPi);
        EXPECT_NEAR(std::remainder(bank.GetPhase(0) - phase, 2.0 * kPi), 0.0, 1e-6);
        bank.Resync();
    }
    bank.Render(out.data(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(out[std::size_t(i)], std::cos(phase + 2.0 * kPi * 0.3 * (i + 1)), 1e-4) << i;
}

// The render runs partials in groups and frames in tiles: every count, including those that end a
// group early after partials were dropped, and lengths past a tile sum exactly the active partials,
// with the processor's own kernel and with the four-wide one.
TEST(PartialBank, RendersTheSumOfTheActivePartialsForAnyCountAndLength)
{
    for (const std::uint32_t count : { 1u, 5u, 16u, 17u, 200u, 256u })
        for (const std::uint32_t frames : { 3u, 150u })
        {
            for (const auto kernel : { qel::PartialBank::Kernel::Automatic, qel::PartialBank::Kernel::FourWide })
            {
                qel::PartialBank bank;
                bank.SetKernel(kernel);
                bank.SetPartialCount(256);
                for (std::uint32_t k = 0; k < 256; ++k)
                    bank.SetPartialFrequency(k, 0.0017 * (k + 1), 1.0 / (k + 2), 0.1 * k);
                bank.SetPartialCount(count);
                std::vector<float> out(frames + 1, 9.0f);
                bank.Render(out.data() + 1, frames);
                for (std::uint32_t i = 0; i < frames; ++i)
                {
                    double expected = 0.0;
                    for (std::uint32_t k = 0; k < count; ++k)
                        expected += std::cos(0.1 * k + 2.0 * kPi * 0.0017 * (k + 1) * (i + 1)) / (k + 2);
                    ASSERT_NEAR(out[i + 1], expected, 1e-4)
                        << count << " partials, frame " << i << ", kernel " << int(kernel);
                }
                EXPECT_EQ(out[0], 9.0f);
            }
        }
}

// The eight-wide kernel differs from the four-wide one by rounding only, gliding or not, over a
// long render that crosses tiles and a glide's end.
TEST(PartialBank, EightAndFourWideKernelsAgree)
{
    if (! qel::PartialBank::HasEightWideKernel())
        GTEST_SKIP() << "no AVX2 and FMA here";
    qel::PartialBank wide;
    qel::PartialBank four;
    four.SetKernel(qel::PartialBank::Kernel::FourWide);
    std::vector<float> x(301);
    std::vector<float> y(301);
    for (qel::PartialBank* bank : { &wide, &four })
    {
        bank->SetPartialCount(77);
        for (std::uint32_t k = 0; k < 77; ++k)
            bank->SetPartialFrequency(k, 0.0061 * (k + 1), 0.01, 0.3 * k);
        bank->SetGlideSamples(100);
        for (std::uint32_t k = 0; k < 77; k += 2)
            bank->SetPartial(k, 0.02, 0.0061 * (k + 1));
        bank->Render(bank == &wide ? x.data() : y.data(), 301);
    }
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], y[i], 1e-5) << i;
    for (std::uint32_t k = 0; k < 77; ++k)
        EXPECT_EQ(wide.GetAmplitude(k), four.GetAmplitude(k)) << k;
}

// The owner's rhythm, 512 samples then a resync: the phases brought forward and the start values
// re-derived (four to a register where the processor allows) are those of the plain path, and
// every piece after a resync starts on the exact cosines again.
TEST(PartialBank, ResyncsRestartOnTheExactPhasesWithEitherKernel)
{
    constexpr std::uint32_t partials = 255; // ends on a partial past the last group of four
    std::vector<std::vector<double>> phases;
    for (const auto kernel : { qel::PartialBank::Kernel::Automatic, qel::PartialBank::Kernel::FourWide })
    {
        qel::PartialBank bank;
        bank.SetKernel(kernel);
        bank.SetPartialCount(partials);
        for (std::uint32_t k = 0; k < partials; ++k)
            bank.SetPartialFrequency(k, 0.00173 * (k + 1), 1.0 / (k + 2), 0.37 * k);
        std::vector<float> out(512);
        for (int piece = 0; piece < 4; ++piece)
        {
            bank.Render(out.data(), 512);
            bank.Resync();
        }
        std::vector<double> start(partials);
        for (std::uint32_t k = 0; k < partials; ++k)
            start[k] = bank.GetPhase(k);
        phases.push_back(start);

        bank.Render(out.data(), 64);
        for (std::uint32_t i = 0; i < 64; ++i)
        {
            double expected = 0.0;
            for (std::uint32_t k = 0; k < partials; ++k)
                expected += std::cos(0.37 * k + 2.0 * kPi * 0.00173 * (k + 1) * (2048 + i + 1)) / (k + 2);
            ASSERT_NEAR(out[i], expected, 1e-4) << "frame " << i << ", kernel " << int(kernel);
        }
    }
    for (std::uint32_t k = 0; k < partials; ++k)
        EXPECT_EQ(phases[0][k], phases[1][k]) << k;
}

TEST(PartialBank, RendersWithoutAllocating)
{
    qel::PartialBank bank;
    bank.SetPartialCount(256);
    for (std::uint32_t k = 0; k < 256; ++k)
        bank.SetPartialFrequency(k, 0.001 * (k + 1), 1.0 / 256.0, 0.0);
    std::vector<float> out(512);
    const qel::test::ScopedAllocationCounter counter;
    bank.SetGlideSamples(100);
    bank.SetPartial(3, 0.5, 0.2);
    bank.Render(out.data(), 512);
    bank.Resync();
    EXPECT_EQ(counter.GetCount(), 0u);
    for (const float v : out)
        ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 2.0f);
}

} // namespace partial_bank_tests
