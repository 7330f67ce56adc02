// The continuous-time Butterworth bank: the eighth-order magnitude law, unity gain at 0 Hz,
// split advances equal to whole samples, reads that change nothing, and designs that stay stable
// for every cut-off asked for.

#include "EffectTestKit.h"

#include "effects/drive/ButterworthPoleBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel::butterworth_pole_bank_tests
{

using namespace effect_test;

ButterworthPoleBank Designed(double cutoff)
{
    ButterworthPoleBank bank;
    bank.SetDesign(ButterworthPoleBank::Design(cutoff));
    return bank;
}

/** The answer to one impulse at instant 0, read once per sample. */
std::vector<float> ImpulseAnswer(double cutoff, std::size_t frames)
{
    auto bank = Designed(cutoff);
    std::vector<float> out(frames);
    for (std::size_t n = 0; n < frames; ++n)
    {
        out[n] = bank.Output();
        bank.ImpulseSample(n == 0 ? 1.0 : 0.0);
    }
    return out;
}

TEST(ButterworthPoleBank, MagnitudeFollowsTheEighthOrderLaw)
{
    for (const double cutoff : {0.01, 0.05, 0.2})
    {
        const auto h = ImpulseAnswer(cutoff, 1u << 15);
        for (const double ratio : {0.25, 0.5, 0.9, 1.0, 1.1, 1.5})
        {
            SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << " f/fc " << ratio);
            const double expected = -10.0 * std::log10(1.0 + std::pow(ratio, 16.0));
            EXPECT_NEAR(MagnitudeDb(h, ratio * cutoff, 1.0), expected, 0.05);
        }
    }
}

TEST(ButterworthPoleBank, HeldInputSettlesAtItsValue)
{
    for (const double cutoff : {0.001, 0.05, 0.3, 0.49})
        for (const double v : {1.0, -0.25})
        {
            auto bank = Designed(cutoff);
            for (int n = 0; n < 200000 && n < static_cast<int>(40.0 / cutoff); ++n)
                bank.StepSample(v);
            EXPECT_NEAR(bank.Output(), v, 1.0e-5 * std::fabs(v)) << "cutoff " << cutoff;
        }
}

TEST(ButterworthPoleBank, SplitAdvancesEqualOneSample)
{
    for (const double a : {0.0, 0.1, 0.5, 0.93})
    {
        auto whole = Designed(0.1);
        auto split = Designed(0.1);
        auto shared = Designed(0.1);
        ButterworthPoleBank::Durations factors;
        shared.FactorsFor(a, factors);
        const auto input = WhiteNoise(64, 3);
        for (const float x : input)
        {
            whole.StepSample(x);
            split.AdvanceStep(x, a);
            split.AdvanceStep(x, 1.0 - a);
            ASSERT_NEAR(shared.OutputAtPart(x, factors), shared.OutputAt(x, a), 1.0e-6) << "a " << a;
            shared.AdvanceStepPart(x, factors);
            shared.AdvanceStepRest(x, factors);
            ASSERT_NEAR(split.Output(), whole.Output(), 1.0e-6) << "a " << a;
            ASSERT_NEAR(shared.Output(), whole.Output(), 1.0e-6) << "a " << a;
        }
        auto impulse = Designed(0.1);
        auto decayed = Designed(0.1);
        auto parts = Designed(0.1);
        impulse.ImpulseSample(1.0);
        decayed.AdvanceImpulse(1.0, a);
        decayed.AdvanceImpulse(0.0, 1.0 - a);
        parts.AdvanceImpulsePart(1.0, factors);
        parts.AdvanceImpulseRest(0.0, factors);
        EXPECT_NEAR(decayed.Output(), impulse.Output(), 1.0e-6) << "a " << a;
        EXPECT_NEAR(parts.Output(), impulse.Output(), 1.0e-6) << "a " << a;
    }
}

TEST(ButterworthPoleBank, ReadsLeaveTheStatesAlone)
{
    auto bank = Designed(0.07);
    for (const float x : WhiteNoise(40, 8))
        bank.StepSample(x);
    const float now = bank.Output();
    EXPECT_NEAR(bank.OutputAt(0.3, 0.0), now, 1.0e-6);
    const float later = bank.OutputAt(0.3, 0.6);
    auto copy = bank;
    copy.AdvanceStep(0.3, 0.6);
    EXPECT_NEAR(copy.Output(), later, 1.0e-6);
    EXPECT_EQ(bank.Output(), now);
}

TEST(ButterworthPoleBank, UnpreparedBankStaysSilent)
{
    ButterworthPoleBank bank;
    bank.StepSample(1.0);
    bank.AdvanceImpulse(1.0, 0.5);
    EXPECT_EQ(bank.Output(), 0.0f);
}

TEST(ButterworthPoleBank, EveryCutoffGivesAStableFilter)
{
    // Zero, negative and NaN cut-offs are held to the lowest one; those past 0.49 to 0.49.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double cutoff : {0.0, -0.1, -1.0e-9, nan, 0.5, 2.0})
    {
        SCOPED_TRACE(testing::Message() << "cutoff " << cutoff);
        const auto set = ButterworthPoleBank::Design(cutoff);
        for (std::size_t k = 0; k < set.poles.size(); ++k)
        {
            EXPECT_LT(set.poles[k].real(), 0.0);
            EXPECT_TRUE(std::isfinite(set.residues[k].real()) && std::isfinite(set.residues[k].imag()));
        }
        auto bank = Designed(cutoff);
        for (int n = 0; n < 1000; ++n)
            bank.StepSample(1.0);
        EXPECT_TRUE(bank.IsFinite());
        EXPECT_TRUE(std::isfinite(bank.Output()));
    }
}

} // namespace qel::butterworth_pole_bank_tests
