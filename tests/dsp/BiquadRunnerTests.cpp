#include "FilterTestSupport.h"

#include "dsp/BasicDesigns.h"
#include "dsp/BiquadBank.h"
#include "dsp/BiquadSection.h"
#include "dsp/SosCascade.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace biquad_runner_tests
{

using qel::BiquadCoeffs;
using qel::BiquadDesign;

BiquadCoeffs Lowpass(double f, double q = 0.7071)
{
    return qel::MakeLowpassCoeffs(f, q);
}

TEST(BiquadSection, StartsAsTheIdentity)
{
    auto x = qel::test::Noise(64, 1);
    auto y = x;
    qel::BiquadSection s;
    s.Process(y.data(), 64);
    EXPECT_EQ(x, y);
    qel::BiquadSectionD d;
    d.Process(y.data(), 64);
    EXPECT_EQ(x, y);
}

// Every section, run in blocks of 1, 31, 32, 33, 512 and random sizes, gives the output of one
// long block.
TEST(BiquadSection, BlockSizeDoesNotChangeTheOutput)
{
    const auto x = qel::test::Noise(20000, 2);
    const BiquadCoeffs c = Lowpass(0.05, 3.0);
    const auto run = [&](auto section, const std::vector<std::uint32_t>& sizes) {
        section.SetCoefficients(c);
        return qel::test::RenderInBlocks(x, sizes, [&](float* b, std::uint32_t n) { section.Process(b, n); });
    };
    EXPECT_EQ(run(qel::BiquadSection {}, { 20000 }), run(qel::BiquadSection {}, qel::test::BlockPattern()));
    EXPECT_EQ(run(qel::BiquadSectionD {}, { 20000 }), run(qel::BiquadSectionD {}, qel::test::BlockPattern()));
}

TEST(BiquadSection, SmoothedSetWithinTheThresholdAppliesAtOnce)
{
    qel::BiquadSection s;
    BiquadCoeffs near;
    near.b0 = 1.0 + 1e-4;
    s.SetCoefficientsSmoothed(near, 0.5f, 1e-3f);
    EXPECT_FALSE(s.IsGliding());
    EXPECT_EQ(s.GetCoefficients().b0, near.b0);
    EXPECT_EQ(s.GetGlideFactor(), 1.0f); // the factor keeps its value
}

TEST(BiquadSection, GlideWithFactorOneLandsAfterOneSampleAndEndsAtTheBlockEnd)
{
    qel::BiquadSection s;
    const BiquadCoeffs target = Lowpass(0.1);
    s.SetCoefficientsSmoothed(target, 1.0f, 1e-6f);
    EXPECT_TRUE(s.IsGliding());

    std::vector<float> impulse(8, 0.0f);
    impulse[1] = 1.0f; // the first sample runs with the old set, the second with the target
    s.Process(impulse.data(), 8);
    EXPECT_FALSE(s.IsGliding());
    EXPECT_EQ(s.GetCoefficients().b0, target.b0);
    EXPECT_NEAR(impulse[1], float(target.b0), 1e-7f);
}

TEST(BiquadSection, GlideContinuesAcrossBlocksAndSetCoefficientsCancelsIt)
{
    for (int precision = 0; precision < 2; ++precision)
    {
        const BiquadCoeffs target = Lowpass(0.02);
        const auto glide = [&](auto& s) {
            s.SetCoefficientsSmoothed(target, 0.01, 1e-3);
            std::vector<float> x(32, 0.0f);
            s.Process(x.data(), 32);
            EXPECT_TRUE(s.IsGliding());
            const double afterOne = s.GetCoefficients().b0;
            EXPECT_LT(afterOne, 1.0);
            EXPECT_GT(afterOne, target.b0);
            s.Process(x.data(), 32);
            EXPECT_LT(s.GetCoefficients().b0, afterOne); // continued from where it stopped
            for (int i = 0; i < 100 && s.IsGliding(); ++i)
                s.Process(x.data(), 32);
            EXPECT_FALSE(s.IsGliding());
            EXPECT_EQ(s.GetCoefficients().b0, target.b0);

            s.SetCoefficientsSmoothed(BiquadCoeffs {}, 0.01, 1e-3);
            EXPECT_TRUE(s.IsGliding());
            s.SetCoefficients(target);
            EXPECT_FALSE(s.IsGliding());
            EXPECT_EQ(s.GetGlideFactor(), 1.0);
        };
        if (precision == 0)
        {
            qel::BiquadSection s;
            glide(s);
        }
        else
        {
            qel::BiquadSectionD s;
            glide(s);
        }
    }
}

// The bank's sections give exactly what each section gives alone, for frame counts below,
// at and beyond the 4-frame vector step, and for section counts that are not whole groups.
TEST(BiquadBank, EqualsEverySectionRunAlone)
{
    for (const std::uint32_t sections : { 4u, 8u, 16u, 5u })
        for (const std::uint32_t frames : { 1u, 3u, 4u, 9u, 31u, 512u })
        {
            SCOPED_TRACE(std::to_string(sections) + " sections, " + std::to_string(frames) + " frames");
            qel::BiquadBank bank(sections);
            bank.Resize(sections);
            std::vector<qel::BiquadSection> alone(sections);
            std::vector<std::vector<float>> viaBank;
            std::vector<std::vector<float>> viaSection;
            std::vector<float*> pointers;
            for (std::uint32_t i = 0; i < sections; ++i)
            {
                const BiquadCoeffs c = qel::MakeBandpassCoeffs(0.01 + 0.02 * i, 1.0 + i);
                bank.SetSection(i, c);
                alone[i].SetCoefficients(c);
                viaBank.push_back(qel::test::Noise(frames, 10 + i));
                viaSection.push_back(viaBank.back());
            }
            for (auto& v : viaBank)
                pointers.push_back(v.data());
            for (int pass = 0; pass < 3; ++pass) // state carries over between calls
            {
                bank.Process(pointers.data(), frames);
                for (std::uint32_t i = 0; i < sections; ++i)
                {
                    alone[i].Process(viaSection[i].data(), frames);
                    ASSERT_EQ(viaBank[i], viaSection[i]) << "section " << i << ", pass " << pass;
                }
            }
        }
}

TEST(BiquadBank, UnsetSectionsOutputSilence)
{
    qel::BiquadBank bank;
    bank.Resize(4);
    bank.SetSection(0, BiquadCoeffs {});
    std::vector<std::vector<float>> buffers(4, qel::test::Noise(16, 3));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    const auto input = buffers[0];
    bank.Process(pointers.data(), 16);
    EXPECT_EQ(buffers[0], input);
    for (int i = 1; i < 4; ++i)
        for (const float v : buffers[std::size_t(i)])
            EXPECT_EQ(v, 0.0f);
}

TEST(SosCascade, ClearedIsSilentAndIdentityDesignsPass)
{
    qel::SosCascade2 cascade;
    cascade.Clear();
    auto x = qel::test::Noise(100, 4);
    auto y = x;
    cascade.Process(y.data(), 100);
    for (const float v : y)
        EXPECT_EQ(v, 0.0f);

    cascade.SetCoefficients({ BiquadDesign {}, BiquadDesign {} });
    EXPECT_EQ(cascade.GetGain(), 1.0);
    y = x;
    cascade.Process(y.data(), 100);
    EXPECT_EQ(y, x);
}

// Ten low-pass sections measure the product of their responses (the pulled-out gain included),
// at every rate.
TEST(SosCascade, MeasuresTheProductOfItsSections)
{
    for (const double rate : qel::test::kFilterTestRates)
    {
        std::array<BiquadDesign, 10> designs;
        for (std::size_t i = 0; i < designs.size(); ++i)
            qel::DesignLowpass(designs[i], rate, 3000.0 + 500.0 * double(i), 0.6);
        qel::SosCascade10 cascade;
        cascade.SetCoefficients(designs);
        for (const double hz : { 100.0, 2000.0, 5000.0 })
        {
            const double f = hz / rate;
            qel::test::Complex expected = 1.0;
            for (const auto& d : designs)
                expected *= qel::test::Response(d, f);
            cascade.Reset();
            const auto measured =
                qel::test::MeasureResponse([&](float* x, std::uint32_t n) { cascade.Process(x, n); }, f);
            EXPECT_NEAR(std::abs(measured), std::abs(expected), 2e-4) << rate << " Hz, " << hz;
            EXPECT_NEAR(std::arg(measured / expected), 0.0, 2e-3) << rate << " Hz, " << hz;
        }
    }
}

// A new design carries the signal on: DC through a 20 Hz low pass, then through a 2 kHz one (both
// of unit gain at DC), stays near 1, where the low cut-off's tiny pulled-out gain would leave a
// state ten thousand times too loud for the next design.
TEST(SosCascade, NewDesignCarriesTheSignalOn)
{
    constexpr double rate = 8000.0;
    const auto design = [](double hz) {
        std::array<BiquadDesign, 2> d;
        for (auto& section : d)
            qel::DesignLowpass(section, rate, hz, 0.7071);
        return d;
    };
    qel::SosCascade2 cascade;
    cascade.SetCoefficients(design(20.0));
    std::vector<float> x(8000, 1.0f);
    cascade.Process(x.data(), 8000);
    EXPECT_NEAR(x.back(), 1.0f, 1e-3f);
    cascade.SetCoefficients(design(2000.0));
    x.assign(64, 1.0f);
    cascade.Process(x.data(), 64);
    for (const float v : x)
        ASSERT_LT(std::abs(v), 4.0f); // the jump's own ringing, no more
    cascade.SetCoefficients(design(2000.0)); // the same design again changes nothing
    x.assign(64, 1.0f);
    cascade.Process(x.data(), 64);
    EXPECT_NEAR(x.back(), 1.0f, 1e-4f);
}

// A design that passes less keeps the memories as they are, their signal falling with its gain:
// noise through a 1 kHz high pass at 8 kHz, then the high pass moved to 3.9 kHz, whose pulled-out
// gain is hundreds of times smaller, stays below the input's peak (the new design alone reaches a
// quarter of it). Carried at their old level the memories rang out at five times the input.
TEST(SosCascade, NewDesignThatPassesLessDoesNotAmplifyTheMemories)
{
    constexpr double rate = 8000.0;
    const auto design = [](double hz) {
        std::array<BiquadDesign, 2> d;
        qel::DesignHighpass(d[0], rate, hz, 0.5412);
        qel::DesignHighpass(d[1], rate, hz, 1.3066);
        return d;
    };
    qel::SosCascade2 cascade;
    cascade.SetCoefficients(design(1000.0));
    auto x = qel::test::Noise(4096, 3);
    cascade.Process(x.data(), 4096);
    cascade.SetCoefficients(design(3920.0));
    x = qel::test::Noise(512, 4);
    cascade.Process(x.data(), 512);
    float peak = 0.0f;
    for (const float v : x)
        peak = std::max(peak, std::abs(v));
    EXPECT_LT(peak, 1.0f);
}

TEST(BiquadRunners, ProcessWithoutAllocating)
{
    qel::BiquadSection s;
    qel::BiquadSectionD d;
    qel::BiquadBank bank;
    bank.Resize(8);
    qel::SosCascade2 cascade;
    cascade.SetCoefficients({ BiquadDesign {}, BiquadDesign {} });
    std::vector<std::vector<float>> buffers(8, std::vector<float>(512, 0.5f));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());

    const qel::test::ScopedAllocationCounter counter;
    s.SetCoefficientsSmoothed(Lowpass(0.1), 0.1f, 1e-4f);
    s.Process(pointers[0], 512);
    d.Process(pointers[1], 512);
    bank.Process(pointers.data(), 512);
    cascade.Process(pointers[2], 512);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace biquad_runner_tests
