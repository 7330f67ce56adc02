// The state energy of a stable linear recursion, and the carry that keeps a recursion switched
// between designs from pumping its states up.

#include "dsp/StateEnergy.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace qel::state_energy_tests
{

using Energy2 = StateEnergy<2>;

/** Two stable designs (both poles at 0.5) whose product grows 4.5 times a step pair. */
constexpr Energy2::Matrix kUpper { 0.5, 2.0, 0.0, 0.5 };
constexpr Energy2::Matrix kLower { 0.5, 0.0, 2.0, 0.5 };

std::array<double, 2> Step(const Energy2::Matrix& a, const std::array<double, 2>& s)
{
    return { a[0] * s[0] + a[1] * s[1], a[2] * s[0] + a[3] * s[1] };
}

double Length(const std::array<double, 2>& s)
{
    return std::hypot(s[0], s[1]);
}

// With zero input a design's energy falls at every step, whatever the state.
TEST(StateEnergy, FallsAtEveryStepOfItsDesign)
{
    std::mt19937 generator(3);
    std::normal_distribution<double> normal;
    for (const auto& a : { kUpper, kLower, Energy2::Matrix { 0.99, -0.1, 0.1, 0.99 } })
    {
        const auto energy = Energy2::Of(a);
        ASSERT_TRUE(energy.IsValid());
        for (int trial = 0; trial < 100; ++trial)
        {
            const std::array<double, 2> s { normal(generator), normal(generator) };
            const auto next = Step(a, s);
            EXPECT_LT(energy.Measure(next.data()), energy.Measure(s.data()));
            EXPECT_GT(energy.Measure(next.data()), 0.0);
        }
    }
}

// Two designs alternated every step: kept as they are, the states grow without end; carried
// through CarryFactor their energy under the design that runs never grows, and they stay small.
TEST(StateEnergy, AlternatedDesignsCarriedThroughTheFactorNeverGainEnergy)
{
    const Energy2 energies[2] { Energy2::Of(kUpper), Energy2::Of(kLower) };
    const Energy2::Matrix* designs[2] { &kUpper, &kLower };
    std::array<double, 2> kept { 1.0, 1.0 };
    std::array<double, 2> carried = kept;
    double energy = energies[0].Measure(carried.data());
    for (int step = 0; step < 40; ++step)
    {
        const int now = step % 2;
        if (step > 0)
        {
            const double factor = energies[now].CarryFactor(energies[1 - now], carried.data());
            ASSERT_GT(factor, 0.0);
            ASSERT_LE(factor, 1.0);
            carried = { carried[0] * factor, carried[1] * factor };
            EXPECT_LE(energies[now].Measure(carried.data()), energy * (1.0 + 1e-12)) << step;
        }
        kept = Step(*designs[now], kept);
        carried = Step(*designs[now], carried);
        energy = energies[now].Measure(carried.data());
    }
    EXPECT_GT(Length(kept), 1.0e10);
    EXPECT_LT(Length(carried), 1.0);
}

// A state the new design gives no more energy than the old is kept exactly; one design to
// itself always is.
TEST(StateEnergy, AStateThatLosesNoEnergyIsKeptAsItIs)
{
    const auto upper = Energy2::Of(kUpper);
    const auto lower = Energy2::Of(kLower);
    for (const std::array<double, 2> s : { std::array<double, 2> { 1.0, 0.0 }, { 0.0, 1.0 }, { 0.3, -0.7 } })
    {
        EXPECT_EQ(upper.CarryFactor(upper, s.data()), 1.0);
        const double factor = lower.CarryFactor(upper, s.data());
        if (lower.Measure(s.data()) <= upper.Measure(s.data()))
            EXPECT_EQ(factor, 1.0);
        else
            EXPECT_NEAR(lower.Measure(s.data()) * factor * factor, upper.Measure(s.data()), 1e-12);
    }
}

// A design with a pole on or outside the unit circle has no energy: states carried into or out
// of it are kept as they are (nothing measures them); a state that is not finite starts at rest.
TEST(StateEnergy, AnUnstableDesignHasNoneAndItsStatesAreKept)
{
    const std::array<double, 2> s { 1.0, 1.0 };
    const auto stable = Energy2::Of(kUpper);
    for (const auto& a : { Energy2::Matrix { 1.01, 0.0, 0.0, 0.5 }, Energy2::Matrix { 1.0, 0.0, 0.0, 1.0 },
                           Energy2::Matrix { 2.0, 0.0, 0.0, 3.0 }, Energy2::Matrix { NAN, 0.0, 0.0, 0.5 } })
    {
        const auto none = Energy2::Of(a);
        EXPECT_FALSE(none.IsValid());
        EXPECT_EQ(none.CarryFactor(stable, s.data()), 1.0);
        EXPECT_EQ(stable.CarryFactor(none, s.data()), 1.0);
    }
    const std::array<double, 2> infinite { INFINITY, 0.0 };
    EXPECT_EQ(stable.CarryFactor(stable, infinite.data()), 0.0);
}

} // namespace qel::state_energy_tests
